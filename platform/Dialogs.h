#pragma once

#include <functional>
#include <string>

namespace platform {

// Both boxes are modal and have their outer frame, the window manager's included, centred on the
// screen.

// The default error box: stop icon, the application title as caption, the message and a full stop.
void ShowDefaultError(const std::string& message);

// A message with no icon and one "OK" button, captioned with the application title. Timers and
// downloads go on behind it.
void ShowMessageDialog(const std::string& text);

// Runs a click or timer handler; a failure that escapes from it is shown in the default error box,
// so that none ever reaches the event loop.
void RunGuarded(const std::function<void()>& handler);

}  // namespace platform
