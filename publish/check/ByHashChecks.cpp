#include "publish/check/ByHashChecks.h"

#include <optional>
#include <string>

#include "core/FileList.h"
#include "publish/common/ByHash.h"
#include "publish/common/CannotRun.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/Text.h"
#include "verify/Manifest.h"
#include "verify/Minisign.h"
#include "verify/ReleaseComment.h"
#include "verify/Sodium.h"

namespace publish {
namespace {

// A small file of the folder, or nullopt when it is missing, malformed in transfer or too large:
// the manifest and signature rules report those.
std::optional<std::string> Served(TServerFolder& folder, const std::string& name, std::uint64_t limit) {
    try {
        return folder.SmallFile(name, limit);
    } catch (const ECannotRun&) {
        return std::nullopt;
    }
}

// Whether the signature's trusted comment states by-hash; read, not verified: the signature rule
// verifies it, and this only decides where to look.
bool SignatureStatesByHash(TServerFolder& folder) {
    const std::optional<std::string> text =
        Served(folder, verify::kSignatureName, static_cast<std::uint64_t>(kSignatureSizeLimit));
    if (!text) return false;
    try {
        return verify::ReleaseStates(verify::ParseSignature(*text).TrustedComment, verify::kByHashWord);
    } catch (const verify::EVerifyError&) {
        return false;
    }
}

void CheckNamedObjects(const verify::TManifest& manifest, TServerFolder& folder, bool stated,
                       TFindings& findings) {
    const std::string why = stated
                                ? ": the signature states by-hash, and updaters built with the key stop there"
                                : ": updaters that fetch by hash stop there once the folder is signed so";
    for (const auto& [name, digest] : manifest.Entries()) {
        const std::string object = ObjectName(digest);
        TServedFile served;
        try {
            served = folder.Probe(object);
        } catch (const ETransferFailed& failure) {
            served = {TServedFile::TState::Unusable, 0, failure.Reason()};
        }
        if (served.State == TServedFile::TState::Missing)
            findings.Error(0, "by-hash-missing", Quoted(name) + " has no copy " + object + why);
        else if (served.State == TServedFile::TState::Unusable)
            findings.Error(0, "by-hash-unusable",
                           object + " (" + Quoted(name) + ") cannot be downloaded: " + served.Problem + why);
    }
}

// Every object on this machine against its name: a copy changed in place would be served for ever.
void CheckObjectBytes(TServerFolder& folder, TFindings& findings) {
    for (const std::string& digest : StoredObjects(folder.Location())) {
        const std::string object = ObjectName(digest);
        if (InfoOf(folder.Location() + object).Kind != TPathKind::File) continue;
        if (folder.Sha256Of(object) != digest)
            findings.Error(0, "by-hash-mismatch",
                           object +
                               " does not hold the bytes its name says: every updater that fetches it "
                               "by hash refuses it");
    }
}

}  // namespace

void CheckByHash(TServerFolder& folder, TFindings& findings) {
    const bool stated = SignatureStatesByHash(folder);
    const bool hasFolder =
        !folder.IsRemote() && InfoOf(folder.Location() + kByHashTop).Kind == TPathKind::Folder;
    if (!stated && !hasFolder) return;
    if (const std::optional<std::string> text =
            Served(folder, verify::kManifestName, static_cast<std::uint64_t>(kManifestSizeLimit))) {
        try {
            CheckNamedObjects(verify::TManifest::Parse(*text), folder, stated, findings);
        } catch (const verify::EVerifyError&) {
            // The manifest rule reports it.
        }
    }
    if (hasFolder) CheckObjectBytes(folder, findings);
}

}  // namespace publish
