#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "net/ResponseHead.h"

typedef void CURL;
class QFileDevice;

namespace publish {

// The final answer to one request: its status and what its headers say about the body.
struct THttpAnswer {
    long Status = 0;
    net::TResponseHead Head;
    std::uint64_t BodyBytes = 0;  // received and stored (Get only)
    bool OverLimit = false;       // the body ran past the limit (Get only)
};

// How long one request may take in all, from its connection to its last byte: Base, plus a second
// for every LeastSpeed bytes that it may fetch. The updater's low-speed limit alone lets a server
// that keeps sending just above it hold the check for hours.
struct TRequestDeadline {
    std::chrono::milliseconds Base{90'000};  // the updater's connect time-out and low-speed time
    std::uint64_t LeastSpeed =
        std::uint64_t{64} * 1024;  // bytes a second: a 64 MiB list gets about 18 minutes
};

// Requests to one server over libcurl, one at a time, reusing the connection. URLs are sent as the
// updater sends them (net::RequestURL); http and https only. A server that cannot be reached throws
// ECannotRun; a transfer that fails once it is (a redirect loop, a reset, the deadline) throws
// ETransferFailed; an answer of any status is returned. Tests shorten the deadline; the program
// keeps the default.
class THttpSession final {
public:
    explicit THttpSession(const TRequestDeadline& deadline = {});
    ~THttpSession();
    THttpSession(const THttpSession&) = delete;
    THttpSession& operator=(const THttpSession&) = delete;

    // The headers of `url` (HEAD; a GET cut after the headers when the server refuses HEAD).
    THttpAnswer Head(const std::string& url);
    // The body of `url` into the open file `body`, at most `limit` bytes.
    THttpAnswer Get(const std::string& url, QFileDevice& body, std::uint64_t limit);

private:
    // Without a `body`, a GET stops once the headers are in.
    THttpAnswer Perform(const std::string& url, bool headOnly, QFileDevice* body, std::uint64_t limit);

    TRequestDeadline deadline_;
    CURL* curl_ = nullptr;
};

}  // namespace publish
