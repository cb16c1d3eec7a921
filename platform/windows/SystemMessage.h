#pragma once

#include <windows.h>

#include <string>

namespace platform {

// The system's own text for a Win32 error code, in UTF-8 and without the trailing line end;
// "error N" when the system has none.
std::string SystemMessage(DWORD error);

}  // namespace platform
