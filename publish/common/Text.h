#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ShownText.h"

namespace publish {

// Quoted values are cut to this many bytes: a message names a value, it need not copy it (a
// version file of 60 MB, a file that is no list at all).
inline constexpr std::size_t kQuotedBytes = 48;

// Shown(bytes) in double quotes; past kQuotedBytes, its start in quotes, "..." and its size.
std::string Quoted(std::string_view bytes);

// `text` with the user name and password of every URL in it ("http://user:pass@host/") as "***":
// messages name the server, never the credentials that reach it.
std::string WithoutUserinfo(std::string_view text);

// `folder` ending in "/", ready for a name to be appended; an empty one stays empty.
std::string WithSlash(const std::string& folder);

}  // namespace publish
