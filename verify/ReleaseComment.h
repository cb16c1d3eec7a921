#pragma once

#include <optional>
#include <string>
#include <string_view>

// The release an update folder holds, stated in its signature's trusted comment as
// "kv-release VERSION": signed with the manifest, so that an updater can tell an older folder,
// replayed to it with its own valid signature, from the release it expects. Further words after
// the version state facts of the folder's layout, each after one blank ("kv-release 1.2 by-hash");
// a word an updater does not know is passed over.
namespace verify {

inline constexpr char kReleaseWord[] = "kv-release";
// The folder holds every file its manifest names, the list and the executable too, as
// by-hash/sha256/<hex digest> beside the named files: a copy that no later release changes.
inline constexpr char kByHashWord[] = "by-hash";
inline constexpr char kByHashFolder[] = "by-hash/sha256/";

// "kv-release VERSION", for a version that ReleaseVersionProblem accepts, and " by-hash" after it
// for a folder that has the copies by hash.
std::string ReleaseComment(const std::string& version, bool byHash = false);

// The version that a trusted comment beginning with the word "kv-release" names: the word after it,
// up to the next blank or the end (empty when none follows). nullopt when the comment does not
// begin with that word (a folder signed without it).
std::optional<std::string> ReleaseVersion(std::string_view trustedComment);

// Whether a "kv-release" comment states `word` among the words after the version.
bool ReleaseStates(std::string_view trustedComment, std::string_view word);

// Why `version` cannot stand as the comment's one word (empty, or holding a blank or control byte);
// empty when it can.
std::string ReleaseVersionProblem(std::string_view version);

}  // namespace verify
