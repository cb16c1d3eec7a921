/*
 * Prompts on the console, reads one line as UTF-16 with echo off, restores the console mode and
 * returns the line as UTF-8. TConsole closes both handles on every way out, the throw included.
 */
#include <windows.h>

#include "platform/windows/WideText.h"
#include "publish/common/CannotRun.h"
#include "publish/signing/TerminalPassword.h"

namespace publish {
namespace {

// A console handle closed when it goes.
struct TConsole {
    HANDLE Handle;
    ~TConsole() {
        if (Handle != INVALID_HANDLE_VALUE) ::CloseHandle(Handle);
    }
};

HANDLE OpenConsole(const wchar_t* name) {
    return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// The console, as a terminal is on Linux: asked only when the program's input is one too.
std::string PasswordFromTerminal() {
    const TConsole in{OpenConsole(L"CONIN$")};
    const TConsole out{OpenConsole(L"CONOUT$")};
    DWORD mode = 0;
    // The first GetConsoleMode only tests that standard input is a console; the second overwrites
    // mode with that of CONIN$, which is the value put back after reading.
    if (in.Handle == INVALID_HANDLE_VALUE || out.Handle == INVALID_HANDLE_VALUE ||
        !::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) || !::GetConsoleMode(in.Handle, &mode))
        throw ECannotRun("the secret key is encrypted: give its password with --password-file FILE");
    ::SetConsoleMode(in.Handle, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    const wchar_t prompt[] = L"Password for the secret key: ";
    DWORD count = 0;
    ::WriteConsoleW(out.Handle, prompt, static_cast<DWORD>(std::size(prompt) - 1), &count, nullptr);
    std::wstring password;
    wchar_t c = 0;
    // Line input ends in CR LF: CR is dropped and LF ends the loop, as does a failed or empty
    // read.
    while (::ReadConsoleW(in.Handle, &c, 1, &count, nullptr) && count == 1 && c != L'\n')
        if (c != L'\r') password += c;
    ::SetConsoleMode(in.Handle, mode);
    ::WriteConsoleW(out.Handle, L"\r\n", 2, &count, nullptr);
    // Converted before the wide buffer is overwritten with zeros.
    std::string utf8 = platform::Utf8(password);
    ::SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    return utf8;
}

}  // namespace publish
