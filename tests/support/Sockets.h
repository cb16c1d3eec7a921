#pragma once

// The few socket calls the test servers and probes need, the same on Linux and on Windows.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

#ifdef _WIN32
using TSocket = SOCKET;
inline constexpr TSocket kNoSocket = INVALID_SOCKET;
#else
using TSocket = int;
inline constexpr TSocket kNoSocket = -1;
#endif

// A socket that child processes do not inherit; kNoSocket when it cannot be made (see
// LastSocketError). On Windows the first call starts Winsock for the process.
TSocket OpenSocket(int type);
void CloseSocket(TSocket socket);

// 127.0.0.1:port.
sockaddr_in LoopbackAddress(std::uint16_t port);
bool BindSocket(TSocket socket, const sockaddr_in& address);
bool ConnectSocket(TSocket socket, const sockaddr_in& address);
// The port the socket is bound to; 0 when it has none.
std::uint16_t BoundPort(TSocket socket);

// A connection waiting on a listening socket, not inherited and non-blocking; kNoSocket if none.
TSocket AcceptConnection(TSocket listener);
bool SetNonBlocking(TSocket socket);

// Bytes sent or received; 0 from Receive when the peer closed; -1 on an error, which
// SocketWouldBlock tells apart from a socket that is merely not ready. Sending never raises SIGPIPE.
std::ptrdiff_t SendSome(TSocket socket, const char* data, std::size_t size);
std::ptrdiff_t ReceiveSome(TSocket socket, char* data, std::size_t size);
bool SocketWouldBlock();

// poll() on Linux, WSAPoll() on Windows. -1 on an error; an interrupted wait returns 0 with no
// events, so callers check their state and wait again.
int PollSockets(pollfd* sockets, std::size_t count, int timeoutMs);

// The last socket call's error, in words.
std::string LastSocketError();

// Makes every wait on Socket() return once Raise() was called: a datagram socket on the loopback
// that sends itself one byte, which nobody reads.
class TWakeSignal final {
public:
    TWakeSignal();
    ~TWakeSignal();
    TWakeSignal(const TWakeSignal&) = delete;
    TWakeSignal& operator=(const TWakeSignal&) = delete;

    TSocket Socket() const { return socket_; }
    void Raise();

private:
    TSocket socket_;
};

// A listening socket on an ephemeral port of 127.0.0.1, non-blocking; throws std::runtime_error
// beginning with `who` when none can be had.
TSocket ListenOnLoopback(const std::string& who);

// What the threads of a loopback service share so that they all end at once: a stop flag, and a
// wake signal that every wait of theirs watches.
class TServiceStop final {
public:
    void Stop();
    bool Stopped() const { return stopping_; }
    TSocket WakeSocket() const { return wake_.Socket(); }
    // Waits until `socket` is ready for `events` (or closed, or failed); false when the stop comes
    // first or the wait fails.
    bool WaitUntilReady(TSocket socket, short events);
    // Sends all of `data`, waiting while the socket is full; false when sending fails or the stop
    // comes first.
    bool SendAll(TSocket socket, const char* data, std::size_t size);

private:
    std::atomic<bool> stopping_{false};
    TWakeSignal wake_;
};

}  // namespace testsupport
