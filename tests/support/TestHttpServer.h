#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using THeaders = std::vector<std::pair<std::string, std::string>>;

// How the server answers one request. Build with the helpers, then adjust fields for the fault.
struct TResponse {
    enum class TLength {
        Actual,  // Content-Length is the real body size
        Omit,    // no Content-Length header; the end of the body is the connection's close
        Custom,  // Content-Length is CustomLength, sent as it stands ("12", "abc", "99999")
    };

    int Status = 200;
    THeaders Headers;  // further header lines, in this order
    std::string Body;
    std::string BodyFile;  // when set, the body is this file's content, streamed (for big bodies)
    TLength Length = TLength::Actual;
    std::string CustomLength;
    // Faults in the body: send only this many body bytes, then close.
    std::optional<std::size_t> CloseAfter;
    // Send this many body bytes, then send nothing more and keep the connection open until the
    // client goes away or the server stops.
    std::optional<std::size_t> StallAfter;
    // Slow body: pause this long after every SlowChunk bytes.
    std::size_t SlowChunk = 0;
    std::chrono::milliseconds SlowPause{0};
    // Byte ranges, for a 200 answer: one "Range: bytes=N-" or "bytes=N-M" gets 206 and that part,
    // a start at or past the end 416. An If-Range must equal the strong ETag or the Last-Modified of
    // Headers, or the whole body goes out. Other Range forms are ignored. The faults above then count
    // bytes of the part.
    bool Ranges = false;
    // A wrong answer on purpose: a request with a Range gets 206 with this Content-Range, and the body
    // from the start this text claims ("bytes 100-999/1000": from byte 100) to its end.
    std::optional<std::string> ForcedContentRange;

    static TResponse Ok(std::string body);
    static TResponse Error(int status, std::string body);
    static TResponse Redirect(int status, std::string location);
    static TResponse File(std::string path);
};

// One request as the server received it.
struct TRequest {
    std::string Method;
    std::string Target;  // as in the request line (absolute when sent to a proxy)
    std::string Path;    // Target without "http://host" when absolute
    std::string Version;
    THeaders Headers;
    std::string Body;

    // The value of the first header of that name (any case), if any.
    std::optional<std::string> Header(const std::string& name) const;
    std::size_t HeaderCount(const std::string& name) const;
};

// An HTTP server for tests, in this process, on 127.0.0.1 and an ephemeral port. Each connection
// carries one request and is closed after the answer (HTTP/1.0). Paths without a route get 404;
// a HEAD gets the head of the answer alone.
class TTestHttpServer final {
public:
    TTestHttpServer();
    ~TTestHttpServer();  // stops: ends stalls, closes connections, joins every thread
    TTestHttpServer(const TTestHttpServer&) = delete;
    TTestHttpServer& operator=(const TTestHttpServer&) = delete;

    // Answer requests for exactly this path (query included) with `response`.
    void Route(const std::string& path, TResponse response);
    // The n-th request for this path gets the n-th response, and every one after the last the last.
    // Replaces the path's earlier route and starts counting anew.
    void RouteSequence(const std::string& path, std::vector<TResponse> responses);
    // Answer "<prefix><name>" with the file "<folder>/<name>" (200), or 404 when it does not exist.
    // With `ranges`, as a server that resumes: byte ranges, a strong ETag from the file's time and
    // size, and its Last-Modified.
    void ServeFolder(const std::string& prefix, const std::string& folder, bool ranges = false);

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>/"
    std::string BaseUrl() const;

    std::vector<TRequest> Requests() const;
    std::size_t RequestCount() const;
    void ClearRequests();

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
    int port_ = 0;
};

}  // namespace testsupport
