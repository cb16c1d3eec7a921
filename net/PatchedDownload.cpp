#include "net/PatchedDownload.h"

#include <filesystem>
#include <system_error>

#include "core/Utf8Path.h"
#include "net/DiskSpace.h"
#include "net/FileDigest.h"
#include "net/PartialDownload.h"
#include "patch/Patch.h"
#include "platform/SaveFile.h"

namespace net {
namespace {

TDownloadResult Failed(std::string reason) {
    TDownloadResult result;
    result.Reason = std::move(reason);
    return result;
}

void RemoveQuietly(const std::string& path) {
    std::error_code ignored;
    try {
        std::filesystem::remove(Utf8Path(path), ignored);
    } catch (const std::exception&) {
    }
}

// The patch is a download of its own, kept in the target's folder; one that a stopped run fetched
// whole is not asked for again.
TDownloadRequest PatchRequest(const TDownloadRequest& file, const TPatchOffer& offer,
                              const std::string& name) {
    TDownloadRequest patch;
    patch.URL = offer.URL;
    patch.MirrorURLs = offer.MirrorURLs;
    patch.Target = TTarget::File;
    patch.FileName = name;
    patch.SizeLimit = offer.Size;
    patch.ExpectedSHA256 = offer.SHA256;
    patch.Resumable = true;
    patch.SkipIfTargetMatches = true;
    patch.Retry = file.Retry;
    patch.Timeouts = file.Timeouts;
    patch.Style = file.Style;
    patch.MaxBytesPerSecond = file.MaxBytesPerSecond;
    patch.FreeSpace = file.FreeSpace;
    return patch;
}

// Applies the fetched patch into the claimed partial download and puts the result in the target's
// place once it has the expected digest; the target's bytes on the disk are what the patch applies to.
// The result is written beside them, so the disk must have room for both until it replaces them.
TDownloadResult Apply(const TDownloadRequest& request, const TPartialDownload& partial, TTransferHost& host) {
    const auto stopped = [&host] { return host.Stopped(); };
    partial.Forget();  // what a whole download kept there is written over
    patch::TApplySettings settings;
    settings.Stopped = stopped;
    std::uint64_t size = 0;
    try {
        size = patch::PatchedSize(partial.PatchName());
        // The partial download's bytes count as free: the result is written over them.
        const std::string refusal =
            RoomRefusal(request.FileName, size, static_cast<std::uint64_t>(partial.DataSize().value_or(0)),
                        FreeSpaceFor(request, request.FileName));
        if (!refusal.empty()) {
            partial.Remove();
            return Failed(refusal);
        }
        patch::ApplyPatch(request.FileName, partial.PatchName(), partial.DataName(), settings);
    } catch (const patch::EPatchError& failure) {
        partial.Remove();
        if (host.Stopped()) return Failed("stopped");
        if (failure.DiskFull())
            return Failed(NoRoomReason(request.FileName, size, FreeSpaceFor(request, request.FileName)));
        return Failed(std::string("the patch cannot be applied: ") + failure.what());
    }
    const std::optional<TFileDigest> made = FileSha256(partial.DataName(), stopped);
    if (!made || made->SHA256 != *request.ExpectedSHA256) {
        partial.Remove();
        if (host.Stopped()) return Failed("stopped");
        return Failed(made ? "the patched file's SHA-256 is " + verify::Sha256DigestHex(made->SHA256) +
                                 ", not the expected " + verify::Sha256DigestHex(*request.ExpectedSHA256)
                           : "cannot read back " + partial.DataName());
    }
    platform::TSaveFile::TOptions options;
    options.KeptName = partial.DataName();
    options.KeepFrom = made->Size;
    platform::TSaveFile target(request.FileName, options);
    if (!target.Open() || !target.Commit()) {
        partial.Remove();
        return Failed(target.Error());
    }
    TDownloadResult result;
    result.Success = true;
    result.FileSize = made->Size;
    return result;
}

}  // namespace

const TPatchOffer* ChoosePatch(const std::vector<TPatchOffer>& offers, const verify::TSha256Digest& local) {
    const TPatchOffer* best = nullptr;
    for (const TPatchOffer& offer : offers)
        if (offer.Base == local && (best == nullptr || offer.Size < best->Size)) best = &offer;
    return best;
}

TDownloadResult RunPatched(const TDownloadRequest& request, const TPatchOffer& offer, TTransferHost& host) {
    // Held from the patch's first byte to the replaced target: a second updater on the same
    // installation fetches that file whole, into a file of its own.
    TPartialDownload partial(request.FileName);
    if (!partial.Claim()) return Failed("another download is writing beside " + request.FileName);
    TDownloadResult fetched = RunTransfer(PatchRequest(request, offer, partial.PatchName()), host);
    if (!fetched.Success) {
        if (partial.DataSize() == 0) partial.Remove();  // made by the claim alone
        return fetched;                                 // a patch cut short stays to be resumed
    }
    TDownloadResult result = Apply(request, partial, host);
    if (result.Success || !host.Stopped()) RemoveQuietly(partial.PatchName());
    if (result.Success) result.PatchSize = offer.Size;
    return result;
}

}  // namespace net
