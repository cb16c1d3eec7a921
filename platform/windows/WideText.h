#pragma once

#include <string>

namespace platform {

// Our interfaces carry UTF-8; the wide-character Win32 calls take UTF-16. Invalid sequences
// become U+FFFD rather than failing: a name that cannot be converted is refused by the call
// that uses it.
std::wstring Wide(const std::string& utf8);

// As Wide, but empty when `utf8` is not valid UTF-8, so that a name nobody can spell on Windows
// opens nothing rather than a file whose name merely looks like it.
std::wstring WideExact(const std::string& utf8);

std::string Utf8(const std::wstring& utf16);

}  // namespace platform
