#include "publish/check/PatchChecks.h"

#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FileList.h"
#include "patch/Patch.h"
#include "publish/common/ByHash.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/Progress.h"
#include "publish/common/Text.h"
#include "verify/Manifest.h"
#include "verify/PatchIndex.h"
#include "verify/Sha256.h"
#include "verify/Sodium.h"

namespace publish {
namespace {

// The patch index as served: its text and the name it was read under, or why it could not be read.
struct TServedIndex {
    std::optional<std::string> Text;
    std::string Name;
    std::string Failure;
};

// Signed updaters fetch the index by hash, so its object is read first, then the file by name.
TServedIndex ReadIndex(TServerFolder& folder, const std::string& digest) {
    for (const std::string& name : {ObjectName(digest), std::string(verify::kPatchIndexName)}) {
        try {
            if (std::optional<std::string> text = folder.SmallFile(name, kPatchIndexSizeLimit))
                return {std::move(text), name, {}};
        } catch (const ECannotRun& failure) {
            return {std::nullopt, name, failure.what()};
        }
    }
    return {};
}

// The digest the manifest gives the index; empty when it names none, or is missing or malformed,
// which the manifest rules report.
std::string IndexDigest(TServerFolder& folder) {
    try {
        const std::optional<std::string> manifest =
            folder.SmallFile(verify::kManifestName, static_cast<std::uint64_t>(kManifestSizeLimit));
        return manifest ? PatchIndexDigest(*manifest) : std::string();
    } catch (const ECannotRun&) {
        return {};
    } catch (const verify::EVerifyError&) {
        return {};
    }
}

// The index's entries, once it is found to be what the manifest names; nullopt after a finding.
std::optional<std::vector<verify::TPatchEntry>> IndexEntries(TServerFolder& folder, const std::string& digest,
                                                             TFindings& findings) {
    const std::string index = verify::kPatchIndexName;
    const TServedIndex served = ReadIndex(folder, digest);
    const std::string why = ": updaters that apply patches fetch every file whole";
    if (!served.Failure.empty()) {
        findings.Error(0, "patch-index",
                       index + " (" + served.Name + ") cannot be read: " + served.Failure + why);
        return std::nullopt;
    }
    if (!served.Text) {
        findings.Error(0, "patch-index",
                       index + ", which " + verify::kManifestName +
                           " names, is not on the server, nor its copy " + ObjectName(digest) + why);
        return std::nullopt;
    }
    // On this machine the file by name is looked at too, when the object was read: both are served.
    const std::optional<std::string> byName = folder.Sha256Of(index);
    if (verify::Sha256Hex(*served.Text) != digest || (byName && *byName != digest)) {
        findings.Error(
            0, "patch-index",
            index + " does not have the SHA-256 that " + verify::kManifestName + " gives it" + why);
        return std::nullopt;
    }
    try {
        return verify::ParsePatchIndex(*served.Text);
    } catch (const verify::EVerifyError& failure) {
        findings.Error(0, "patch-index", index + " is malformed: " + std::string(failure.what()) + why);
        return std::nullopt;
    }
}

class TPatchLineCheck final {
public:
    TPatchLineCheck(TServerFolder& folder, TFindings& findings) : folder_(folder), findings_(findings) {}

    void Check(const verify::TPatchEntry& entry, std::size_t line) {
        const std::string object = ObjectName(entry.PatchSHA256);
        const std::string where =
            std::string(verify::kPatchIndexName) + " line " + std::to_string(line) + ": the patch " + object;
        TServedFile served;
        try {
            served = folder_.Probe(object);
        } catch (const ETransferFailed& failure) {
            served = {TServedFile::TState::Unusable, 0, failure.Reason()};
        }
        if (served.State != TServedFile::TState::Present) {
            findings_.Warning(0, "patch-missing",
                              where +
                                  (served.State == TServedFile::TState::Missing
                                       ? " is not on the server"
                                       : " cannot be downloaded: " + served.Problem) +
                                  ": players fetch the whole file instead");
            return;
        }
        if (served.Size != entry.PatchSize) {
            Mismatch(where + " has " + Grouped(served.Size) + " bytes, not the " + Grouped(entry.PatchSize) +
                     " the line gives");
            return;
        }
        // Over http(s) that is all: applying it would mean downloading the patch and its base.
        if (folder_.IsRemote()) return;
        if (folder_.Sha256Of(object) != entry.PatchSHA256) {
            Mismatch(where + " does not hold the bytes its name says");
            return;
        }
        Apply(entry, where);
    }

private:
    // Applies the patch to its base's object, when the folder still holds it, in a scratch folder
    // away from the served one.
    void Apply(const verify::TPatchEntry& entry, const std::string& where) {
        const std::string base = folder_.Location() + ObjectName(entry.OldSHA256);
        if (InfoOf(base).Kind != TPathKind::File) return;
        const std::string made = Scratch() + "/made";
        std::string digest;
        try {
            patch::ApplyPatch(base, folder_.Location() + ObjectName(entry.PatchSHA256), made);
            digest = FileSha256(made);
        } catch (const patch::EPatchError& failure) {
            RemoveFile(made);
            Mismatch(where + " cannot be applied to " + ObjectName(entry.OldSHA256) + ": " + failure.what());
            return;
        }
        RemoveFile(made);
        if (digest != entry.NewSHA256)
            Mismatch(where + " applied to " + ObjectName(entry.OldSHA256) +
                     " makes a file whose SHA-256 is " + digest + ", not " + entry.NewSHA256);
    }

    void Mismatch(const std::string& what) {
        findings_.Error(0, "patch-mismatch", what + ": updaters that apply it get no file from it");
    }

    std::string Scratch() {
        if (!scratch_) {
            scratch_ = std::make_unique<QTemporaryDir>();
            if (!scratch_->isValid())
                throw ECannotRun("cannot create a temporary folder: " +
                                 scratch_->errorString().toStdString());
        }
        return scratch_->path().toStdString();
    }

    TServerFolder& folder_;
    TFindings& findings_;
    std::unique_ptr<QTemporaryDir> scratch_;
};

}  // namespace

void CheckPatches(TServerFolder& folder, const TOutput& output, TFindings& findings) {
    const std::string digest = IndexDigest(folder);
    if (digest.empty()) return;
    const std::optional<std::vector<verify::TPatchEntry>> entries = IndexEntries(folder, digest, findings);
    if (!entries) return;
    TProgress progress(output.Err, output.Progress, "checking patches", entries->size());
    TPatchLineCheck check(folder, findings);
    for (std::size_t i = 0; i < entries->size(); ++i) {
        check.Check((*entries)[i], i + 1);
        progress.Advance();
    }
}

}  // namespace publish
