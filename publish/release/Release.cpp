/*
 * Carries a release from the decision to the final report. RunRelease locks the folder, has the
 * release decided, reads the signing key, and only then lets ApplyRelease write, with signing
 * called back in the middle of it; pruning and the reports follow. Changes are announced through
 * one wrapped BeforeChange, which fills the change log that the upload list is made from. A dry
 * run takes the same path without the lock and stops before the first write. Once the release is
 * out, a failed signing or a refused prune changes the exit code but does not undo anything.
 */
#include "publish/release/Release.h"

#include <algorithm>
#include <optional>

#include "platform/SaveFile.h"
#include "publish/common/ByHash.h"
#include "publish/common/CannotRun.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/ServerLock.h"
#include "publish/common/Text.h"
#include "publish/release/ObjectStore.h"
#include "publish/release/Patches.h"
#include "publish/release/Prune.h"
#include "publish/signing/Signing.h"
#include "verify/Manifest.h"
#include "verify/Sodium.h"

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

// The counts come from the decision and not from what was written, so a dry run and the real
// release print the same ones. Only the dry run gives bytes here; after a real release
// TChangeLog::Report adds up the sizes found on the disk.
void PrintSummary(std::ostream& out, const TReleaseOptions& options, const TReleaseDecision& decision) {
    out << (options.DryRun ? "Would release " : "Released ") << Quoted(options.Version) << " into "
        << Shown(options.ServerDir) << ": " << decision.Added.size() << " added, " << decision.Changed.size()
        << " changed, " << decision.Unchanged << " unchanged, " << decision.Removed.size() << " removed";
    if (options.DryRun)
        out << "; at least " << Grouped(decision.UploadBytes) << " bytes to upload in "
            << decision.Uploads.size()
            << " files, and the objects, list, manifest and record of releases with them";
    out << '\n';
}

// What a release changed in the server folder, in the order it changed it: each name once.
class TChangeLog final {
public:
    // The first mention fixes a name's place: A, B, A gives A, B.
    void Note(const std::string& name) {
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
    }

    // The files to upload, in order, then the names to remove from a copy of the folder; what was
    // there only for a moment (the mark of a release under way, a staged copy) is neither.
    void Report(const TReleaseOptions& options, const TOutput& output) const {
        const std::string server = WithSlash(options.ServerDir);
        std::vector<std::string> uploads, removed;
        std::uint64_t bytes = 0;
        for (const std::string& name : names_) {
            // What counts is the folder as it stands now, not what was announced. An object that
            // was added and then pruned is listed for removal and not for upload, so Report has to
            // run after the last change.
            const TPathInfo info = InfoOf(server + name);
            if (info.Kind == TPathKind::File) {
                uploads.push_back(name);
                bytes += info.Size;
            } else if (name != kUnfinishedReleaseName && !IsStagedCopyName(name)) {
                removed.push_back(name);
            }
        }
        for (const std::string& name : removed)
            output.Out << "to remove from copies of the folder: " << name << '\n';
        output.Out << Grouped(bytes) << " bytes to upload in " << uploads.size() << " files";
        if (!options.ChangesFile.empty()) {
            // Only the uploads go into this file; the names to remove are printed and nothing
            // more.
            WriteLines(options.ChangesFile, uploads);
            output.Out << ", in the order " << Shown(options.ChangesFile) << " lists them";
        }
        output.Out << '\n';
    }

private:
    static void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + '\n';
        platform::TSaveFile file(path);
        // The chain stops at the first step that fails, and Error is read for the message.
        if (!file.Open() || !file.Write(text.data(), text.size()) || !file.Commit())
            throw ECannotRun(file.Error());
    }

    std::vector<std::string> names_;
};

// The objects a dry run would add: one per copied file (unless another file has its bytes), one per
// unchanged file that has none yet (a folder released before objects), the list's and the manifest's.
void PrintObjectsToAdd(std::ostream& out, const TReleaseOptions& options, const TReleaseDecision& decision) {
    // The decision holds digests just for files that are not uploaded, so the two counts do not
    // overlap. With 4 uploads and 1 unchanged file lacking its object, the line says up to 7: 4 +
    // 1 + 2.
    std::size_t unchangedWithout = 0;
    for (const auto& [name, digest] : decision.Sha256)
        if (InfoOf(WithSlash(options.ServerDir) + ObjectName(digest)).Kind == TPathKind::Missing)
            ++unchangedWithout;
    out << "by-hash: would add up to " << decision.Uploads.size() + unchangedWithout + 2
        << " objects: " << decision.Uploads.size() << " for copied files, " << unchangedWithout
        << " for files on the server that have none yet, the list's and the manifest's\n";
    if (options.Patches)
        out << "patches: would consider up to " << PatchPairsToConsider(options, decision)
            << " pairs of versions, from the releases the folder keeps\n";
}

void PrintObjectsAdded(std::ostream& out, const TReleaseWritten& written) {
    out << "by-hash: " << written.ObjectsLinked + written.ObjectsCopied << " objects added ("
        << written.ObjectsLinked << " as second names of the files, " << written.ObjectsCopied
        << " as copies)\n";
}

// How to finish a release whose signing failed.
std::string HowToSign(const TReleaseOptions& options) {
    return "kv-publish: the folder is released but not signed: updaters built with the key refuse it until "
           "'kv-publish sign " +
           Shown(options.ServerDir) + " --secret-key " + Shown(options.SecretKeyFile) + "' signs it\n";
}

// Signs the manifest once it is in place; a failure is reported, and the release goes on to its end.
class TReleaseSigner final {
public:
    // Both references are kept, so the options and the output must outlive the signer.
    TReleaseSigner(const TReleaseOptions& options, const TOutput& output)
        : options_(options), output_(output) {}

    // Before anything is written: a key that cannot sign stops the release untouched.
    void ReadKey() {
        // Without a key file key_ stays empty, which turns Sign into a no-op and leaves the exit
        // code at success. Failures are thrown to RunRelease, since at this point the release can
        // still be refused.
        if (!options_.SecretKeyFile.empty())
            key_.emplace(ReadSigningKey(options_.ServerDir, options_.SecretKeyFile, options_.PasswordFile,
                                        options_.ReleaseDir));
    }
    void Sign() {
        if (!key_) return;
        // This runs inside ApplyRelease, with the new manifest in place but the release not
        // finished. An exception let through would cut off the steps after it, so the failure is
        // stored for Report instead.
        try {
            // Inside the try, so an ECannotRun thrown by the caller's callback counts as a failed
            // signing and does not stop the release.
            if (options_.BeforeChange) options_.BeforeChange(verify::kSignatureName);
            message_ =
                SignedMessage(options_.ServerDir, *key_, SignFolder(options_.ServerDir, *key_, output_));
        } catch (const ESignRefused& refusal) {
            // A refusal and a failure to run keep the separate exit codes that the command uses
            // elsewhere.
            Failed(std::string("signing refused: ") + refusal.what(), kExitProblems);
        } catch (const ECannotRun& failure) {
            Failed(std::string("signing failed: ") + failure.what(), kExitCannotRun);
        } catch (const verify::EVerifyError& failure) {
            Failed(std::string("signing failed: ") + failure.what(), kExitCannotRun);
        }
    }
    // 0 when signed or not asked to; the exit code of the failure else, with its message.
    int Report() const {
        if (exit_ != kExitSuccess)
            output_.Err << "kv-publish: " << failure_ << '\n' << HowToSign(options_);
        else if (!message_.empty())
            output_.Out << message_ << '\n';
        return exit_;
    }

private:
    void Failed(std::string why, int exit) {
        failure_ = std::move(why);
        exit_ = exit;
    }

    const TReleaseOptions& options_;
    const TOutput& output_;
    std::optional<verify::TSecretKey> key_;
    std::string message_, failure_;
    int exit_ = kExitSuccess;
};

}  // namespace

int RunRelease(const TReleaseOptions& given, const TOutput& output) {
    // Every change to the folder is noted on its way to the caller's BeforeChange.
    TChangeLog changes;
    // A copy, so that its callback can be replaced while the caller's own stays reachable through
    // given.
    TReleaseOptions options = given;
    options.BeforeChange = [&changes, &given](const std::string& name) {
        // Noted before the caller is asked, so the name is in the log even if the callback throws.
        changes.Note(name);
        if (given.BeforeChange) given.BeforeChange(name);
    };
    try {
        // Held from the first look at the folder to the last write: what is decided stays true.
        std::optional<TServerLock> lock;
        // An empty lock marks a dry run from here on; the test after the key is read relies on it.
        if (!options.DryRun) lock.emplace(options.ServerDir);
        const TReleaseDecision decision = DecideRelease(options, output);
        if (!decision.Refusals.empty()) {
            PrintRefusals(output.Err, decision.Refusals);
            return kExitProblems;
        }
        TReleaseSigner signer(options, output);
        try {
            signer.ReadKey();
        } catch (const ESignRefused& refusal) {
            output.Err << "kv-publish: release refused, nothing was written: " << refusal.what() << '\n';
            return kExitProblems;
        } catch (const verify::EVerifyError& failure) {
            // Rethrown as ECannotRun so that the outer handler prints it and picks the exit code.
            throw ECannotRun(Shown(options.SecretKeyFile) + ": " + failure.what() + "; nothing was written");
        }
        // A dry run ends only here, so it has already reported the refusals and key problems that
        // would stop the real release.
        if (!lock) {
            PrintChanges(output.Out, decision);
            PrintObjectsToAdd(output.Out, options, decision);
            PrintSummary(output.Out, options, decision);
            return kExitSuccess;
        }
        lock->Keep();
        // Sign leaves its outcome in the signer, and signer.Report reads it further down, after
        // the changes are printed.
        const TReleaseWritten written = ApplyRelease(options, decision, output, [&] { signer.Sign(); });
        PrintChanges(output.Out, decision);
        PrintObjectsAdded(output.Out, written);
        if (options.Patches) PrintPatches(output.Out, written.Patches);
        PrintSummary(output.Out, options, decision);
        int exit = signer.Report();
        // Pruning waits until ApplyRelease has recorded the new release, which then counts among
        // those kept. The lock taken above covers it, and passing BeforeChange puts the pruned
        // names into the change log.
        if (options.Keep > 0) {
            try {
                PrintPrune(output.Out, options.ServerDir,
                           PruneObjects(options.ServerDir, options.Keep, options.BeforeChange));
            } catch (const EPruneRefused& refusal) {
                output.Err << "kv-publish: released, but prune refused, nothing was removed: "
                           << refusal.what() << '\n';
                // An earlier signing failure keeps its exit code; a refused prune sets one only
                // when all went well until then.
                if (exit == kExitSuccess) exit = kExitProblems;
            }
        }
        changes.Report(options, output);
        return exit;
    } catch (const ECannotRun& failure) {
        output.Err << "kv-publish: " << failure.what() << '\n';
        return kExitCannotRun;
    }
}

}  // namespace publish
