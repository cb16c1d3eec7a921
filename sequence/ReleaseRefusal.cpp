/*
 * Words the refusals for a release that must not replace the installed one. Each of the two checks
 * handles a missing version itself, then leaves the comparison to OlderReleaseRefusal.
 */
#include "sequence/ReleaseRefusal.h"

#include "core/FileList.h"
#include "verify/ReleaseComment.h"

namespace {

std::string OlderReleaseRefusal(const std::string& release, const std::string& installed,
                                const std::string& statedBy) {
    if (!VersionIsNewer(installed, release)) return {};
    return "the signed folder holds release \"" + release + "\" (" + statedBy +
           "), older than the installed \"" + installed + "\": an older release is not installed";
}

}  // namespace

std::string StatedReleaseRefusal(const std::optional<std::string>& release, const std::string& installed) {
    // None and empty differ: none passes here, and TUpdateSequence then asks ListedReleaseRefusal
    // once the list arrives, while an empty version is refused at once.
    if (!release) return {};
    if (release->empty())
        return std::string("the signature's trusted comment has ") + verify::kReleaseWord + " but no version";
    return OlderReleaseRefusal(*release, installed, "as its signature's trusted comment states");
}

std::string ListedReleaseRefusal(const std::string& release, const std::string& installed) {
    // The list is the last place to state a release, so an empty one is refused here.
    if (release.empty())
        return std::string("the signed folder states no release: its signature's trusted comment has no ") +
               verify::kReleaseWord + " and its list no entry for " + kVersionFilePath;
    return OlderReleaseRefusal(release, installed,
                               std::string("as its list's entry for ") + kVersionFilePath + " says");
}
