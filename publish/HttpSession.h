#pragma once

#include <cstdint>
#include <string>

#include "net/ResponseHead.h"

typedef void CURL;

namespace publish {

// The final answer to one request: its status and what its headers say about the body.
struct THttpAnswer {
    long Status = 0;
    net::TResponseHead Head;
    std::uint64_t BodyBytes = 0;  // received and stored (Get only)
    bool OverLimit = false;       // the body ran past the limit (Get only)
};

// Requests to one server over libcurl, one at a time, reusing the connection. URLs are sent as the
// updater sends them (net::RequestURL); http and https only. A failed transfer (no connection,
// time-out) throws ECannotRun; an answer of any status is returned.
class THttpSession final {
public:
    THttpSession();
    ~THttpSession();
    THttpSession(const THttpSession&) = delete;
    THttpSession& operator=(const THttpSession&) = delete;

    // The headers of `url` (HEAD; a GET cut after the headers when the server refuses HEAD).
    THttpAnswer Head(const std::string& url);
    // The body of `url` into the open descriptor `fd`, at most `limit` bytes.
    THttpAnswer Get(const std::string& url, int fd, std::uint64_t limit);

private:
    THttpAnswer Perform(const std::string& url, bool headOnly, int fd, std::uint64_t limit);

    CURL* curl_ = nullptr;
};

}  // namespace publish
