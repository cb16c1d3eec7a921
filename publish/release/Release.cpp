#include "publish/release/Release.h"

#include <optional>

#include "publish/common/CannotRun.h"
#include "publish/common/Text.h"
#include "publish/release/ServerLock.h"

namespace publish {
namespace {

void PrintRefusals(std::ostream& err, const TRefusals& refusals) {
    err << "kv-publish: release refused, nothing was written:\n";
    for (const std::string& refusal : refusals) err << "kv-publish:   " << refusal << '\n';
}

void PrintChanges(std::ostream& out, const TReleaseDecision& decision) {
    for (const std::string& path : decision.Added) out << "added: " << Shown(path) << '\n';
    for (const std::string& path : decision.Changed) out << "changed: " << Shown(path) << '\n';
    for (const std::string& path : decision.Removed) out << "removed: " << Shown(path) << '\n';
    if (!decision.Removed.empty())
        out << "note: removed files are only dropped from the list: the list cannot delete files on players' "
               "disks, "
               "and they stay on the server for players who update from the previous list meanwhile\n";
    for (const std::string& note : decision.Notes) out << "note: " << note << '\n';
}

void PrintSummary(std::ostream& out, const TReleaseOptions& options, const TReleaseDecision& decision) {
    out << (options.DryRun ? "Would release " : "Released ") << Quoted(options.Version) << " into "
        << Shown(options.ServerDir) << ": " << decision.Added.size() << " added, " << decision.Changed.size()
        << " changed, " << decision.Unchanged << " unchanged, " << decision.Removed.size() << " removed; "
        << Grouped(decision.UploadBytes) << " bytes to upload in " << decision.Uploads.size() << " files\n";
}

}  // namespace

int RunRelease(const TReleaseOptions& options, const TOutput& output) {
    try {
        // Held from the first look at the folder to the last write: what is decided stays true.
        std::optional<TServerLock> lock;
        if (!options.DryRun) lock.emplace(options.ServerDir);
        const TReleaseDecision decision = DecideRelease(options, output);
        if (!decision.Refusals.empty()) {
            PrintRefusals(output.Err, decision.Refusals);
            return kExitProblems;
        }
        if (lock) {
            lock->Keep();
            ApplyRelease(options, decision, output);
        }
        PrintChanges(output.Out, decision);
        PrintSummary(output.Out, options, decision);
        return kExitSuccess;
    } catch (const ECannotRun& failure) {
        output.Err << "kv-publish: " << failure.what() << '\n';
        return kExitCannotRun;
    }
}

}  // namespace publish
