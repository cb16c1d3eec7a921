/*
 * Hides the differences between Winsock and POSIX sockets behind small IPv4 calls, and builds on
 * them a way to stop threads that wait on sockets. TServiceStop pairs a stop flag with a wake-up
 * socket, and its waits poll that socket beside the caller's, so that Stop() ends a wait that has
 * no timeout. Sockets passed to SendAll must be non-blocking, or a full send buffer would block
 * where the wake-up cannot reach.
 */
#include "support/Sockets.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace testsupport {
namespace {

#ifdef _WIN32
// The static's initializer runs once even when several threads open their first socket together.
void StartWinsockOnce() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;  // a failure shows in the socket call that follows
}

// Windows lets child processes inherit sockets unless told otherwise.
void KeepFromChildren(TSocket socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}
#endif

}  // namespace

TSocket OpenSocket(int type) {
#ifdef _WIN32
    StartWinsockOnce();
    const TSocket socket = ::socket(AF_INET, type, 0);
    if (socket != kNoSocket) KeepFromChildren(socket);
    return socket;
#else
    // Close-on-exec is set in the same call, so a fork and exec on another thread cannot slip in
    // between and inherit the socket.
    return ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
#endif
}

void CloseSocket(TSocket socket) {
    if (socket == kNoSocket) return;
#ifdef _WIN32
    ::closesocket(socket);
#else
    ::close(socket);
#endif
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool BindSocket(TSocket socket, const sockaddr_in& address) {
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool ConnectSocket(TSocket socket, const sockaddr_in& address) {
    return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::uint16_t BoundPort(TSocket socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// kNoSocket also covers a client that left between the poll and the accept: the caller goes back
// to waiting.
TSocket AcceptConnection(TSocket listener) {
#ifdef _WIN32
    const TSocket socket = ::accept(listener, nullptr, nullptr);
    if (socket == kNoSocket) return kNoSocket;
    KeepFromChildren(socket);
#else
    const TSocket socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket == kNoSocket) return kNoSocket;
#endif
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is set
    // here.
    if (!SetNonBlocking(socket)) {
        CloseSocket(socket);
        return kNoSocket;
    }
    return socket;
}

bool SetNonBlocking(TSocket socket) {
#ifdef _WIN32
    u_long on = 1;
    return ::ioctlsocket(socket, FIONBIO, &on) == 0;
#else
    // The other status flags are read first because F_SETFL replaces them together.
    const int flags = ::fcntl(socket, F_GETFL);
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

std::ptrdiff_t SendSome(TSocket socket, const char* data, std::size_t size) {
#ifdef _WIN32
    // Winsock takes an int length; a larger buffer is sent in part, and the returned count tells
    // the caller how much went.
    return ::send(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
#else
    for (;;) {
        // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE and by
        // default end the whole test program; with it the call just fails.
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR) return sent;
    }
#endif
}

std::ptrdiff_t ReceiveSome(TSocket socket, char* data, std::size_t size) {
#ifdef _WIN32
    return ::recv(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
#else
    for (;;) {
        const ssize_t received = ::recv(socket, data, size, 0);
        if (received >= 0 || errno != EINTR) return received;
    }
#endif
}

bool SocketWouldBlock() {
#ifdef _WIN32
    return WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

int PollSockets(pollfd* sockets, std::size_t count, int timeoutMs) {
#ifdef _WIN32
    const int ready = ::WSAPoll(sockets, static_cast<ULONG>(count), timeoutMs);
#else
    const int ready = ::poll(sockets, count, timeoutMs);
    if (ready < 0 && errno == EINTR) {
        // After an interrupted poll the revents are not to be relied on, so they are cleared and
        // the call looks like a timeout: callers find nothing ready and wait again.
        for (std::size_t i = 0; i < count; ++i) sockets[i].revents = 0;
        return 0;
    }
#endif
    return ready;
}

std::string LastSocketError() {
#ifdef _WIN32
    const int code = WSAGetLastError();
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string words(text, length);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
        words.pop_back();
    return (words.empty() ? "socket error" : words) + " (" + std::to_string(code) + ")";
#else
    return std::strerror(errno);
#endif
}

// A UDP socket connected to its own address: what it sends arrives at itself, so one descriptor
// serves both to raise the signal and to be polled for it.
TWakeSignal::TWakeSignal() : socket_(OpenSocket(SOCK_DGRAM)) {
    if (socket_ == kNoSocket || !BindSocket(socket_, LoopbackAddress(0)) ||
        !ConnectSocket(socket_, LoopbackAddress(BoundPort(socket_))) || !SetNonBlocking(socket_)) {
        // The error text is taken before closing, since CloseSocket may overwrite the last error.
        const std::string why = LastSocketError();
        CloseSocket(socket_);
        throw std::runtime_error("cannot make a wake-up socket on 127.0.0.1: " + why);
    }
}

TWakeSignal::~TWakeSignal() {
    CloseSocket(socket_);
}

void TWakeSignal::Raise() {
    // Never read, the byte keeps every later wait ready.
    [[maybe_unused]] const auto sent = SendSome(socket_, "x", 1);
}

TSocket ListenOnLoopback(const std::string& who) {
    const TSocket listener = OpenSocket(SOCK_STREAM);
    if (listener == kNoSocket || !BindSocket(listener, LoopbackAddress(0)) || ::listen(listener, 64) != 0 ||
        !SetNonBlocking(listener)) {
        const std::string why = LastSocketError();
        CloseSocket(listener);
        throw std::runtime_error(who + " cannot listen: " + why);
    }
    return listener;
}

void TServiceStop::Stop() {
    // The flag goes first, so that a thread woken by the byte already finds it set.
    stopping_ = true;
    wake_.Raise();
}

// True means any event on the socket, errors and hang-ups included, so the caller's next send or
// receive reports those. A Stop() that falls between the flag check and the poll is not lost: the
// unread byte makes the poll return at once.
bool TServiceStop::WaitUntilReady(TSocket socket, short events) {
    while (!stopping_) {
        pollfd fds[2] = {{socket, events, 0}, {wake_.Socket(), POLLIN, 0}};
        if (PollSockets(fds, 2, -1) < 0 || stopping_) return false;
        if (fds[0].revents != 0) return true;
    }
    return false;
}

// Sends the whole buffer or returns false; on false, part of it may already have gone out. If 4 of
// 10 bytes are accepted, data moves on by 4 and the loop continues with 6. An empty buffer
// succeeds even after a stop.
bool TServiceStop::SendAll(TSocket socket, const char* data, std::size_t size) {
    while (size > 0) {
        if (stopping_) return false;
        const std::ptrdiff_t n = SendSome(socket, data, size);
        // SocketWouldBlock reads the last error, so it has to come straight after the send. When
        // the wait fails or is stopped, n is still negative and the next line gives up.
        if (n < 0 && SocketWouldBlock() && WaitUntilReady(socket, POLLOUT)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace testsupport
