#pragma once

#include <optional>
#include <string>
#include <string_view>

// The release an update folder holds, stated in its signature's trusted comment as
// "kv-release VERSION": signed with the manifest, so that an updater can tell an older folder,
// replayed to it with its own valid signature, from the release it expects. Further words after
// the version may follow, each after a blank; they are not read here.
namespace verify {

inline constexpr char kReleaseWord[] = "kv-release";

// "kv-release VERSION", for a version that ReleaseVersionProblem accepts.
std::string ReleaseComment(const std::string& version);

// The version that a trusted comment beginning with the word "kv-release" names: the word after it,
// up to the next blank or the end (empty when none follows). nullopt when the comment does not
// begin with that word (a folder signed without it).
std::optional<std::string> ReleaseVersion(std::string_view trustedComment);

// Why `version` cannot stand as the comment's one word (empty, or holding a blank or control byte);
// empty when it can.
std::string ReleaseVersionProblem(std::string_view version);

}  // namespace verify
