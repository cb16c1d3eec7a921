#pragma once

#include <chrono>

namespace net {

// How long a download may wait for the network before it fails.
struct TNetTimeouts {
    std::chrono::milliseconds Connect{30'000};  // to establish the connection
    std::chrono::milliseconds NoData{60'000};   // without receiving a single byte
    // Slower than MinSpeed bytes a second for MinSpeedTime: a link that slow never finishes a
    // file of the game's size, while a modem-speed one still passes.
    long MinSpeed = 1024;
    std::chrono::seconds MinSpeedTime{60};
};

// The values that downloads started from now on use. Tests shorten them; the program never does.
TNetTimeouts CurrentNetTimeouts();
void SetNetTimeouts(const TNetTimeouts& timeouts);

}  // namespace net
