#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace publish {

// A list value as a message can show it: valid UTF-8 and printable ASCII as they are, every other
// byte as \xNN (a tab as \t), so that blanks, control bytes and broken encodings become visible.
std::string Shown(std::string_view bytes);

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

// 1234567 as "1,234,567".
std::string Grouped(std::uint64_t number);

}  // namespace publish
