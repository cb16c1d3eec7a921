/*
 * Serves prepared HTTP answers over loopback sockets, one thread per connection. The accept thread
 * hands each socket to Serve, which reads one request, lets Answer pick the response, logs the
 * request, works out which part of the body to send, then writes head and body and closes. The
 * test's thread and the connection threads share routes, folders and the request log under one
 * mutex, which is not held while sending or receiving. Waits also watch the stop signal, so the
 * destructor can join the threads whatever the clients do.
 */
#include "support/TestHttpServer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/Utf8Path.h"
#include "support/Sockets.h"

namespace testsupport {
namespace {

// Changes ASCII letters alone, so the result does not depend on the locale and other bytes pass
// untouched.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // Blank text has no last character to keep either; returning here keeps npos out of the
    // arithmetic below.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        // The status line stays well formed for a test's unusual code, such as 418.
        default:
            return "Status";
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%xx" decoded, as a real server does before it looks for a file.
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present: "%41" becomes "A" (4 * 16 + 1 = 65), while "%4" and "%zz"
        // stay as they stand. The decoded digits are skipped and the result is not decoded again,
        // so "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Names match in any case, and the first match wins when a header is repeated.
std::optional<std::string> HeaderOf(const THeaders& headers, const std::string& name) {
    for (const auto& [key, value] : headers)
        if (Lower(key) == Lower(name)) return value;
    return std::nullopt;
}

// Decimal digits alone, as header values spell numbers.
std::optional<std::size_t> Number(const std::string& text) {
    std::size_t n = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, n);
    // from_chars takes no sign or leading space for an unsigned number and reports overflow;
    // comparing stop with end refuses trailing text. So "12" is a number, while "", "-1", "12x"
    // and a value too big for size_t are not.
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return n;
}

struct TByteRange {
    std::size_t First;
    std::optional<std::size_t> Last;  // none: to the end
};

// "bytes=N-" or "bytes=N-M"; nothing for any other form, which a server ignores.
std::optional<TByteRange> ParsedRange(const std::string& value) {
    const std::string unit = "bytes=";
    const auto dash = value.find('-');
    // Once the prefix matches, the first dash must lie behind it, so the subtraction below cannot
    // wrap.
    if (value.compare(0, unit.size(), unit) != 0 || dash == std::string::npos) return std::nullopt;
    const auto first = Number(value.substr(unit.size(), dash - unit.size()));
    const std::string lastText = value.substr(dash + 1);
    // The suffix form "bytes=-500" ends here, as nothing stands before its dash.
    if (!first) return std::nullopt;
    if (lastText.empty()) return TByteRange{*first, std::nullopt};
    const auto last = Number(lastText);
    // A list such as "bytes=0-1,5-6" fails because "1,5-6" is not a number, and "bytes=5-3"
    // because it runs backwards.
    if (!last || *last < *first) return std::nullopt;
    return TByteRange{*first, last};
}

// The start a Content-Range claims: 100 in "bytes 100-999/1000"; 0 when it names none.
std::size_t ClaimedStart(const std::string& contentRange) {
    const std::string unit = "bytes ";
    if (contentRange.compare(0, unit.size(), unit) != 0) return 0;
    const auto dash = contentRange.find('-', unit.size());
    return Number(contentRange.substr(unit.size(), dash - unit.size())).value_or(0);
}

// A part is sent only of the very content the client holds part of: the same strong ETag or the
// same date, byte for byte.
bool IfRangeHolds(const TRequest& request, const TResponse& r) {
    const auto validator = request.Header("If-Range");
    // Without If-Range the client sets no condition, so the range stands.
    if (!validator) return true;
    const auto etag = HeaderOf(r.Headers, "ETag");
    const auto modified = HeaderOf(r.Headers, "Last-Modified");
    // A weak ETag, marked by W/, does not promise identical bytes, so it cannot vouch for a part
    // even when the texts are equal.
    return (etag && *validator == *etag && etag->rfind("W/", 0) != 0) ||
           (modified && *validator == *modified);
}

// What of the body goes out, and how it is announced.
struct TPart {
    int Status = 200;
    std::size_t Offset = 0;
    std::size_t Size = 0;
    std::string ContentRange;  // no header when empty
};

// Decides between the whole body, a part and a 416. A forced Content-Range comes first and
// bypasses the checks on Ranges, status and If-Range, but it too needs a Range header in the
// request. A range that cannot be honoured falls back to the whole body with the response's own
// status.
TPart ChosenPart(const TRequest& request, const TResponse& r, std::size_t size) {
    TPart whole{r.Status, 0, size, {}};  // not const: returned by moving
    const auto range = request.Header("Range");
    if (!range) return whole;
    if (r.ForcedContentRange) {
        // Clamped so that a claimed start past the end gives an empty body instead of a wrapped
        // size.
        const std::size_t start = std::min(ClaimedStart(*r.ForcedContentRange), size);
        return {206, start, size - start, *r.ForcedContentRange};
    }
    const auto asked = ParsedRange(*range);
    if (!r.Ranges || r.Status != 200 || !asked || !IfRangeHolds(request, r)) return whole;
    // An empty body has no valid start, so even "bytes=0-" gets 416. Past this line size is at
    // least 1, which keeps size - 1 below from wrapping.
    if (asked->First >= size) return {416, 0, 0, "bytes */" + std::to_string(size)};
    // An end past the body is cut back: "bytes=100-4999" of 1000 bytes gives last 999, a size of
    // 900 and "bytes 100-999/1000".
    const std::size_t last = std::min(asked->Last.value_or(size - 1), size - 1);
    return {
        206, asked->First, last - asked->First + 1,
        "bytes " + std::to_string(asked->First) + "-" + std::to_string(last) + "/" + std::to_string(size)};
}

std::string Hex(long long n) {
    // Room for a sign and the 16 digits of a 64-bit number; to_chars writes no terminator, so the
    // string is built from the end pointer.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, n, 16).ptr;
    return std::string(text, end);
}

// As in HTTP headers: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    // Own tables rather than strftime, whose names follow the locale. Sunday is first because
    // c_encoding counts from 0 at Sunday; months count from 1, hence the - 1 below.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Splits the time into whole days, which give the date and weekday, and the rest of the day,
    // which gives the clock.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday{day}.c_encoding()],
                  static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text;
}

// A file as a server that resumes serves it, with validators made as nginx makes them.
TResponse ResumableFile(const std::string& path) {
    TResponse r = TResponse::File(path);
    r.Ranges = true;
    std::error_code sizeError, timeError;
    const auto size = std::filesystem::file_size(Utf8Path(path), sizeError);
    const auto time = std::filesystem::last_write_time(Utf8Path(path), timeError);
    if (sizeError || timeError) return r;  // gone meanwhile: answered as it is found
    const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(time));
    r.Headers.emplace_back("ETag", "\"" + Hex(seconds.time_since_epoch().count()) + "-" +
                                       Hex(static_cast<long long>(size)) + "\"");
    r.Headers.emplace_back("Last-Modified", HttpDate(seconds));
    return r;
}

}  // namespace

TResponse TResponse::Ok(std::string body) {
    TResponse r;
    r.Body = std::move(body);
    return r;
}

TResponse TResponse::Error(int status, std::string body) {
    TResponse r;
    r.Status = status;
    r.Body = std::move(body);
    return r;
}

TResponse TResponse::Redirect(int status, std::string location) {
    TResponse r;
    r.Status = status;
    r.Headers.emplace_back("Location", std::move(location));
    r.Body = "moved";
    return r;
}

TResponse TResponse::File(std::string path) {
    TResponse r;
    r.BodyFile = std::move(path);
    return r;
}

std::optional<std::string> TRequest::Header(const std::string& name) const {
    return HeaderOf(Headers, name);
}

std::size_t TRequest::HeaderCount(const std::string& name) const {
    return static_cast<std::size_t>(std::count_if(
        Headers.begin(), Headers.end(), [&](const auto& h) { return Lower(h.first) == Lower(name); }));
}

struct TTestHttpServer::TImpl {
    TSocket listener = kNoSocket;
    TServiceStop stop;  // every wait watches it
    std::thread acceptThread;

    // Guards routes, folders and requests, which the test may change or read while connections are
    // being served.
    mutable std::mutex mutex;
    struct TRoute {
        std::vector<TResponse> responses;
        // Requests answered so far; Answer uses it as the index of the next response.
        std::size_t answered = 0;
    };
    struct TFolder {
        std::string prefix;
        std::string folder;
        bool ranges;
    };
    std::map<std::string, TRoute> routes;
    std::vector<TFolder> folders;
    std::vector<TRequest> requests;
    // Finished threads stay here too, until the destructor joins them.
    std::list<std::thread> connections;

    void AcceptLoop();
    void Serve(TSocket socket);
    bool ReadRequest(TSocket socket, TRequest& request);
    bool Receive(TSocket socket, std::string& data);
    TResponse Answer(const TRequest& request);
    bool SendBody(TSocket socket, const TResponse& r, const TPart& part);
    void WaitForCloseOrStop(TSocket socket);
    bool Pause(std::chrono::milliseconds ms);
};

TTestHttpServer::TTestHttpServer() : impl_(std::make_unique<TImpl>()) {
    // The listener and its port must exist before the accept thread starts, as that thread uses
    // the listener at once.
    impl_->listener = ListenOnLoopback("test server");
    port_ = BoundPort(impl_->listener);
    impl_->acceptThread = std::thread([this] { impl_->AcceptLoop(); });
}

// Connections are non-blocking and every wait watches the wake signal, so that raising it ends
// them all, on any system.
TTestHttpServer::~TTestHttpServer() {
    // The order matters: after the stop, joining the accept thread first means that no thread can
    // be added to connections while they are joined. The listener closes last, when nobody waits
    // on it any more.
    impl_->stop.Stop();
    impl_->acceptThread.join();
    for (auto& t : impl_->connections) t.join();
    CloseSocket(impl_->listener);
}

void TTestHttpServer::Route(const std::string& path, TResponse response) {
    RouteSequence(path, {std::move(response)});
}

void TTestHttpServer::RouteSequence(const std::string& path, std::vector<TResponse> responses) {
    // Answer clamps its index to size() - 1, which would wrap for an empty list.
    if (responses.empty()) throw std::invalid_argument("a route needs a response: " + path);
    std::lock_guard lock(impl_->mutex);
    impl_->routes[path] = {std::move(responses), 0};
}

void TTestHttpServer::ServeFolder(const std::string& prefix, const std::string& folder, bool ranges) {
    std::lock_guard lock(impl_->mutex);
    impl_->folders.push_back({prefix, folder, ranges});
}

std::string TTestHttpServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<TRequest> TTestHttpServer::Requests() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, as connection threads may append to the log once the lock is released.
    return impl_->requests;
}

std::size_t TTestHttpServer::RequestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

void TTestHttpServer::ClearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

void TTestHttpServer::TImpl::AcceptLoop() {
    while (stop.WaitUntilReady(listener, POLLIN)) {
        const TSocket socket = AcceptConnection(listener);
        // The connection may be gone again by the time it is accepted; go back to waiting.
        if (socket == kNoSocket) continue;
        std::lock_guard lock(mutex);
        connections.emplace_back([this, socket] { Serve(socket); });
    }
}

void TTestHttpServer::TImpl::Serve(TSocket socket) {
    TRequest request;
    if (ReadRequest(socket, request)) {
        // The request is logged after Answer has released the mutex, which cannot be locked twice
        // by one thread, and before the first byte goes out. A client that has seen any of the
        // answer therefore finds its request in Requests().
        TResponse r = Answer(request);
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        std::size_t size = r.Body.size();
        if (!r.BodyFile.empty()) {
            // Opened at its end, so the position is the size. A file that cannot be opened counts
            // as empty.
            std::ifstream in(r.BodyFile, std::ios::binary | std::ios::ate);
            size = in ? static_cast<std::size_t>(in.tellg()) : 0;
        }
        const TPart part = ChosenPart(request, r, size);
        std::string head =
            "HTTP/1.0 " + std::to_string(part.Status) + " " + ReasonPhrase(part.Status) + "\r\n";
        // Announces the size of the part, not what CloseAfter or StallAfter let through: a
        // 1000-byte body cut at 100 still says 1000, so the client can notice the loss.
        if (r.Length == TResponse::TLength::Actual)
            head += "Content-Length: " + std::to_string(part.Size) + "\r\n";
        if (r.Length == TResponse::TLength::Custom) head += "Content-Length: " + r.CustomLength + "\r\n";
        if (!part.ContentRange.empty()) head += "Content-Range: " + part.ContentRange + "\r\n";
        for (const auto& [key, value] : r.Headers) head += key + ": " + value + "\r\n";
        // As every server with a clock: a Last-Modified is a validator only beside a later Date.
        if (!HeaderOf(r.Headers, "Date"))
            head += "Date: " +
                    HttpDate(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())) +
                    "\r\n";
        head += "\r\n";
        const bool withBody = request.Method != "HEAD";  // a HEAD is answered by the head alone
        // A stall begins only after everything due was sent; a failed send or a stop goes straight
        // to closing. For a HEAD the stall follows the head.
        if (stop.SendAll(socket, head.data(), head.size()) && (!withBody || SendBody(socket, r, part)) &&
            r.StallAfter)
            WaitForCloseOrStop(socket);
    }
    // Reached on every normal path, also after an unreadable request, which gets no answer. With
    // Length Omit this close is what ends the body.
    CloseSocket(socket);
}

bool TTestHttpServer::TImpl::ReadRequest(TSocket socket, TRequest& request) {
    std::string data;
    std::size_t headEnd;
    // The head may arrive in any number of pieces, so the search is repeated after each one until
    // the blank line is there.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!Receive(socket, data)) return false;
    std::size_t lineEnd = data.find("\r\n");
    const std::string line = data.substr(0, lineEnd);
    const auto sp1 = line.find(' ');
    // Splitting at the first and the last space keeps a target with stray spaces whole: "GET /a b
    // HTTP/1.0" has the target "/a b". With a single space both positions are equal and the
    // request is refused.
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    request.Method = line.substr(0, sp1);
    request.Target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    request.Version = line.substr(sp2 + 1);
    request.Path = request.Target;
    if (Lower(request.Path.substr(0, 7)) == "http://") {
        const auto slash = request.Path.find('/', 7);
        request.Path = slash == std::string::npos ? "/" : request.Path.substr(slash);
    }
    // headEnd is where the last header line's own line break starts, so find always succeeds
    // inside the loop. Without headers pos starts beyond headEnd and the loop is skipped.
    for (std::size_t pos = lineEnd + 2; pos < headEnd;) {
        const auto end = data.find("\r\n", pos);
        const std::string h = data.substr(pos, end - pos);
        const auto colon = h.find(':');
        if (colon != std::string::npos)
            request.Headers.emplace_back(h.substr(0, colon), Trim(h.substr(colon + 1)));
        pos = end + 2;
    }
    // Bytes that came in together with the head already belong to the body; only what is still
    // lacking is read below.
    request.Body = data.substr(headEnd + 4);
    const std::size_t want = std::stoul(request.Header("Content-Length").value_or("0"));
    while (request.Body.size() < want)
        if (!Receive(socket, request.Body)) return false;
    return true;
}

// Appends what the client sent next; false when it closed, failed or the server stops.
bool TTestHttpServer::TImpl::Receive(TSocket socket, std::string& data) {
    char buf[4096];
    for (;;) {
        const std::ptrdiff_t n = ReceiveSome(socket, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        // The order counts: SocketWouldBlock judges the last socket call, so it is asked before
        // the wait makes another. Only a socket that is merely not ready is waited for and read
        // again.
        if (n == 0 || !SocketWouldBlock() || !stop.WaitUntilReady(socket, POLLIN)) return false;
    }
}

TResponse TTestHttpServer::TImpl::Answer(const TRequest& request) {
    std::lock_guard lock(mutex);
    // An exact route goes before any folder, even when a folder's prefix matches the path too.
    if (auto it = routes.find(request.Path); it != routes.end()) {
        TRoute& route = it->second;
        // The index stops at the last response: with two responses, successive requests get 0, 1,
        // 1 and so on. The response is copied out under the lock, so a later change of the route
        // does not touch an answer under way.
        return route.responses[std::min(route.answered++, route.responses.size() - 1)];
    }
    for (const auto& [prefix, folder, ranges] : folders) {
        if (request.Path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string path = folder + "/" + PercentDecoded(request.Path.substr(prefix.size()));
        // Folders are tried in the order they were added; one whose file cannot be opened leaves
        // the path to the next matching folder.
        if (std::ifstream(path, std::ios::binary))
            return ranges ? ResumableFile(path) : TResponse::File(path);
    }
    return TResponse::Error(404, "not found");
}

bool TTestHttpServer::TImpl::SendBody(TSocket socket, const TResponse& r, const TPart& part) {
    // An unset fault counts as no limit; with both set the smaller one cuts the body.
    std::size_t limit = std::min(r.CloseAfter.value_or(SIZE_MAX), r.StallAfter.value_or(SIZE_MAX));
    std::size_t sent = 0;
    const auto push = [&](const char* data, std::size_t size) {
        // sent never exceeds limit, so the difference cannot wrap; at the limit it is 0 and
        // nothing more is sent.
        size = std::min(size, limit - sent);
        while (size > 0) {
            std::size_t piece = size;
            // Pieces end on multiples of SlowChunk counted over the whole part, not over each file
            // buffer. With SlowChunk 1000 and 262144 bytes sent, 144 of the current chunk are out,
            // so the next piece is at most 856.
            if (r.SlowChunk > 0) piece = std::min(piece, r.SlowChunk - sent % r.SlowChunk);
            if (!stop.SendAll(socket, data, piece)) return false;
            sent += piece;
            data += piece;
            size -= piece;
            if (r.SlowChunk > 0 && sent % r.SlowChunk == 0 && !Pause(r.SlowPause)) return false;
        }
        return true;
    };
    if (r.BodyFile.empty()) return push(r.Body.data() + part.Offset, part.Size);
    std::ifstream file(r.BodyFile, std::ios::binary);
    // Failing here also makes Serve skip the stall, as the body never started.
    if (!file || !file.seekg(static_cast<std::streamoff>(part.Offset))) return false;
    std::vector<char> buf(std::size_t{256} * 1024);
    std::size_t left = part.Size;
    bool ok = true;
    // Checking the limit avoids reading the rest of a big file only to drop it. A file that has
    // become shorter ends the loop through its stream state, with fewer bytes sent than announced.
    while (ok && left > 0 && sent < limit && file) {
        file.read(buf.data(), static_cast<std::streamsize>(std::min(buf.size(), left)));
        const auto got = static_cast<std::size_t>(file.gcount());
        ok = push(buf.data(), got);
        left -= got;
    }
    return ok;
}

// Sleeps, but wakes at once when the server stops. False if it stopped.
bool TTestHttpServer::TImpl::Pause(std::chrono::milliseconds ms) {
    pollfd fds[1] = {{stop.WakeSocket(), POLLIN, 0}};
    // Only the wake signal is watched, so a client that closes does not shorten the pause; the
    // next send finds out.
    PollSockets(fds, 1, static_cast<int>(ms.count()));
    return !stop.Stopped();
}

void TTestHttpServer::TImpl::WaitForCloseOrStop(TSocket socket) {
    char buf[256];
    // Input is read and thrown away because unread bytes would keep the socket ready and turn the
    // wait into a busy loop. A result of 0 means that the client closed.
    while (stop.WaitUntilReady(socket, POLLIN)) {
        const std::ptrdiff_t n = ReceiveSome(socket, buf, sizeof buf);
        if (n == 0 || (n < 0 && !SocketWouldBlock())) return;
    }
}

}  // namespace testsupport
