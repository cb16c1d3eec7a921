/*
 * Converts between UTF-8 and UTF-16 in two passes: a first call measures, a second fills a string
 * of that size. Wide and WideExact share one helper and differ in the flag that makes invalid
 * input fail.
 */
#include "platform/windows/WideText.h"

#include <windows.h>

namespace platform {
namespace {

std::wstring ToWide(const std::string& utf8, DWORD flags) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, nullptr, 0);
    // With MB_ERR_INVALID_CHARS invalid input gives 0 here, which is how WideExact comes to return
    // an empty string.
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, wide.data(), length);
    return wide;
}

}  // namespace

std::wstring Wide(const std::string& utf8) {
    return ToWide(utf8, 0);
}

std::wstring WideExact(const std::string& utf8) {
    return ToWide(utf8, MB_ERR_INVALID_CHARS);
}

std::string Utf8(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    const int size = static_cast<int>(utf16.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

}  // namespace platform
