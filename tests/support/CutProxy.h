#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace testsupport {

// A TCP relay for tests on 127.0.0.1 and an ephemeral port, in front of a server on 127.0.0.1:
// forwards every connection byte for byte, and can cut one response short, the way a connection
// lost in the middle of a download ends.
class TCutProxy final {
public:
    explicit TCutProxy(int upstreamPort);
    ~TCutProxy();  // stops: closes every connection, joins every thread
    TCutProxy(const TCutProxy&) = delete;
    TCutProxy& operator=(const TCutProxy&) = delete;

    // The next connection accepted is closed on both sides, with nothing more sent, once `bodyBytes`
    // bytes of the upstream's answer after its head (the first "\r\n\r\n") reached the client.
    // Later connections are forwarded whole.
    void CutNextResponse(std::size_t bodyBytes);
    // The same for the next request whose target (as in its request line) is `target`, on whichever
    // connection it comes.
    void CutResponseTo(const std::string& target, std::size_t bodyBytes);

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>/"
    std::string BaseUrl() const;

    std::size_t Connections() const;
    // Everything forwarded to clients so far, heads included.
    std::uint64_t BytesToClients() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
    int port_ = 0;
};

}  // namespace testsupport
