#include "support/CutProxy.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/Sockets.h"

namespace testsupport {
namespace {

// Ends the sending side alone, so that the server sees the end of the request and still answers.
void ShutDownSending(TSocket socket) {
#ifdef _WIN32
    ::shutdown(socket, SD_SEND);
#else
    ::shutdown(socket, SHUT_WR);
#endif
}

// Follows the upstream's answer to the end of its head and counts the body after it, up to the cut.
class TBodyCounter final {
public:
    explicit TBodyCounter(std::optional<std::size_t> cut) : cut_(cut) {}

    // How many of these next bytes from the upstream may reach the client.
    std::size_t Passing(const char* data, std::size_t size) {
        if (!cut_) return size;
        std::size_t headBytes = 0;
        if (!headEnded_) {
            const std::size_t before = head_.size();
            head_.append(data, size);
            const auto end = head_.find("\r\n\r\n");
            if (end == std::string::npos) return size;
            headEnded_ = true;
            headBytes = end + 4 - before;  // the head's end lies in these bytes
            head_.clear();
        }
        const std::size_t body = std::min(size - headBytes, *cut_ - bodyPassed_);
        bodyPassed_ += body;
        return headBytes + body;
    }

    bool CutReached() const { return cut_ && headEnded_ && bodyPassed_ == *cut_; }

private:
    std::optional<std::size_t> cut_;
    std::string head_;
    bool headEnded_ = false;
    std::size_t bodyPassed_ = 0;
};

}  // namespace

struct TCutProxy::TImpl {
    int upstreamPort = 0;
    TSocket listener = kNoSocket;
    TServiceStop stop;  // every wait watches it
    std::thread acceptThread;
    std::atomic<std::size_t> connectionCount{0};
    std::atomic<std::uint64_t> bytesToClients{0};

    std::mutex mutex;
    std::optional<std::size_t> nextCut;
    std::optional<std::pair<std::string, std::size_t>> targetCut;
    std::list<std::thread> connections;

    void AcceptLoop();
    void Relay(TSocket client, std::optional<std::size_t> cut);
    void Pump(TSocket client, TSocket upstream, TBodyCounter counter);
    std::optional<std::size_t> CutFor(const std::string& requestLine);
};

TCutProxy::TCutProxy(int upstreamPort) : impl_(std::make_unique<TImpl>()) {
    impl_->upstreamPort = upstreamPort;
    impl_->listener = ListenOnLoopback("test proxy");
    port_ = BoundPort(impl_->listener);
    impl_->acceptThread = std::thread([this] { impl_->AcceptLoop(); });
}

// Sockets are non-blocking and every wait watches the wake signal, so that raising it ends them all.
TCutProxy::~TCutProxy() {
    impl_->stop.Stop();
    impl_->acceptThread.join();
    for (auto& t : impl_->connections) t.join();
    CloseSocket(impl_->listener);
}

void TCutProxy::CutNextResponse(std::size_t bodyBytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->nextCut = bodyBytes;
}

void TCutProxy::CutResponseTo(const std::string& target, std::size_t bodyBytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->targetCut.emplace(target, bodyBytes);
}

std::string TCutProxy::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::size_t TCutProxy::Connections() const {
    return impl_->connectionCount;
}

std::uint64_t TCutProxy::BytesToClients() const {
    return impl_->bytesToClients;
}

void TCutProxy::TImpl::AcceptLoop() {
    while (stop.WaitUntilReady(listener, POLLIN)) {
        const TSocket client = AcceptConnection(listener);
        if (client == kNoSocket) continue;
        ++connectionCount;
        std::lock_guard lock(mutex);
        connections.emplace_back(
            [this, client, cut = std::exchange(nextCut, std::nullopt)] { Relay(client, cut); });
    }
}

void TCutProxy::TImpl::Relay(TSocket client, std::optional<std::size_t> cut) {
    const TSocket upstream = OpenSocket(SOCK_STREAM);
    // A refused upstream closes the client's connection at once, as a failed gateway would.
    if (upstream != kNoSocket &&
        ConnectSocket(upstream, LoopbackAddress(static_cast<std::uint16_t>(upstreamPort))) &&
        SetNonBlocking(upstream))
        Pump(client, upstream, TBodyCounter(cut));
    CloseSocket(upstream);
    CloseSocket(client);
}

// Forwards both ways until the upstream ends, either side fails, the cut comes or the proxy stops.
void TCutProxy::TImpl::Pump(TSocket client, TSocket upstream, TBodyCounter counter) {
    bool clientSending = true;
    std::string requestLine;  // until its end has come
    bool requestLineSeen = false;
    char buf[16 * 1024];
    while (!stop.Stopped()) {
        pollfd fds[3] = {{upstream, POLLIN, 0}, {stop.WakeSocket(), POLLIN, 0}, {client, POLLIN, 0}};
        if (PollSockets(fds, clientSending ? 3 : 2, -1) < 0 || stop.Stopped()) return;
        if (clientSending && fds[2].revents != 0) {
            const std::ptrdiff_t n = ReceiveSome(client, buf, sizeof buf);
            if (n < 0 && !SocketWouldBlock()) return;
            if (n > 0 && !requestLineSeen) {
                requestLine.append(buf, static_cast<std::size_t>(n));
                if (const auto end = requestLine.find("\r\n"); end != std::string::npos) {
                    requestLineSeen = true;
                    if (const auto cut = CutFor(requestLine.substr(0, end))) counter = TBodyCounter(cut);
                }
            }
            if (n > 0 && !stop.SendAll(upstream, buf, static_cast<std::size_t>(n))) return;
            if (n == 0) {
                clientSending = false;
                ShutDownSending(upstream);
            }
        }
        if (fds[0].revents != 0) {
            const std::ptrdiff_t n = ReceiveSome(upstream, buf, sizeof buf);
            if (n == 0 || (n < 0 && !SocketWouldBlock())) return;
            if (n < 0) continue;
            const std::size_t passing = counter.Passing(buf, static_cast<std::size_t>(n));
            if (!stop.SendAll(client, buf, passing)) return;
            bytesToClients += passing;
            if (counter.CutReached()) return;
        }
    }
}

// The cut waiting for this request's target, taken.
std::optional<std::size_t> TCutProxy::TImpl::CutFor(const std::string& requestLine) {
    const auto first = requestLine.find(' ');
    const auto second = requestLine.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    std::lock_guard lock(mutex);
    if (!targetCut || requestLine.compare(first + 1, second - first - 1, targetCut->first) != 0)
        return std::nullopt;
    return std::exchange(targetCut, std::nullopt)->second;
}

}  // namespace testsupport
