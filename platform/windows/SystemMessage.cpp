/*
 * Asks Windows for an error code's text, trims its end and converts the rest to UTF-8, falling
 * back to the number when nothing is left.
 */
#include "platform/windows/SystemMessage.h"

#include "platform/windows/WideText.h"

namespace platform {

std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // On failure the length is 0 and text stays null, which std::wstring may not be given.
    std::wstring message(text != nullptr ? text : L"", length);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : Utf8(message);
}

}  // namespace platform
