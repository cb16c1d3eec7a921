/*
 * Converts names between UTF-8 strings and file system paths through char8_t, which the library
 * takes as UTF-8 everywhere.
 */
#include "core/Utf8Path.h"

std::filesystem::path Utf8Path(std::string_view name) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

std::string Utf8Name(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(reinterpret_cast<const char*>(name.data()), name.size());
}
