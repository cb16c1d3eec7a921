#pragma once

#include <functional>
#include <string>

namespace platform {

// The default error box: stop icon, the application title as caption, the message and a full stop.
void ShowDefaultError(const std::string& message);

// A modal message with no icon and one "OK" button, captioned with the application title and
// centred on the screen. Timers and downloads go on behind it.
void ShowMessageDialog(const std::string& text);

// Runs a click or timer handler; a failure that escapes from it is shown in the default error box,
// so that none ever reaches the event loop.
void RunGuarded(const std::function<void()>& handler);

}  // namespace platform
