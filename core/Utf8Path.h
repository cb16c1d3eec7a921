#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Our strings hold file names in UTF-8 on every system. These convert for the file system library,
// which takes them byte for byte on Linux and as wide names on Windows.

// Throws std::filesystem::filesystem_error on Windows when `name` is not UTF-8: no Windows file
// name is spelt that way.
std::filesystem::path Utf8Path(std::string_view name);

std::string Utf8Name(const std::filesystem::path& path);
