#pragma once

#include <windows.h>

#include <string>

namespace publish::windows {

// UTF-8 to the wide text that Win32 calls take; empty when `text` is not UTF-8, which no file
// name on Windows is spelt in.
std::wstring Wide(const std::string& text);

// Wide text back to UTF-8.
std::string Utf8(const std::wstring& text);

// The system's words for a Win32 error code, without the closing period.
std::string SystemMessage(DWORD code);

}  // namespace publish::windows
