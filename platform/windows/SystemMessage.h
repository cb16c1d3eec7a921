#pragma once

#include <windows.h>

#include <string>

namespace platform {

// The system's own text for a Win32 error code, in UTF-8 and without the closing period and line
// end, so that it reads well inside a sentence; "error N" when the system has none.
std::string SystemMessage(DWORD error);

}  // namespace platform
