#pragma once

#include <string>
#include <string_view>

// Path components that Windows does not store as the file they name: a device name (CON, PRN, AUX,
// NUL, COM1-COM9, LPT1-LPT9, in any case and with any extension: "nul.txt", "Com1.tar.gz") opens
// the device; a trailing dot or blank is dropped, so "maps." is "maps"; a ":" names a stream of
// another file. Components are separated by "/" or "\".

// Why `component` is not stored under its own name on Windows; empty when it is. "." and ".."
// are the usual folder references, not names.
std::string WindowsComponentProblem(std::string_view component);

// The first component of `path` with a WindowsComponentProblem, as a part of `path`; empty when
// there is none.
std::string_view WindowsUnsafeComponent(std::string_view path);

// `path` as Windows compares names: each character in its simple upper case. Two paths whose
// forms are equal name one file on a Windows disk. Bytes that are not UTF-8 are compared as they are.
std::string WindowsCaseFolded(std::string_view path);
