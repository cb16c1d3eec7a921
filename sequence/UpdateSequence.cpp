#include "sequence/UpdateSequence.h"

#include <cstdio>
#include <exception>

#include "net/PartialDownload.h"
#include "sequence/ReleaseRefusal.h"
#include "sequence/UpdateFrontEnd.h"
#include "verify/Minisign.h"
#include "verify/ReleaseComment.h"
#include "verify/Sodium.h"

TUpdateSequence::TUpdateSequence(TUpdateSettings settings, TUpdateFrontEnd& frontEnd)
    : settings_(std::move(settings)), frontEnd_(frontEnd) {}

void TUpdateSequence::Start() {
    if (closed_ || stage_ != TStage::NotStarted) return;
    frontEnd_.ShowStatus("Loading file list...");
    if (!settings_.PublicKey.empty()) {
        stage_ = TStage::Signature;
        StartToMemory(verify::kSignatureName, kSignatureSizeLimit);
        return;
    }
    stage_ = TStage::FileList;
    StartDownload(kFileListName, settings_.ListPath);
}

void TUpdateSequence::FileTick() {
    if (closed_ || !readyForNext_) return;
    readyForNext_ = false;
    switch (stage_) {
        case TStage::Signature:  // fetched again: a moment later, when the publisher is done
            StartToMemory(
                verify::kSignatureName, kSignatureSizeLimit,
                settings_.RetryWaits.empty() ? std::chrono::milliseconds(0) : settings_.RetryWaits.front());
            break;
        case TStage::Manifest:
            StartToMemory(verify::kManifestName, kManifestSizeLimit);
            break;
        case TStage::PatchIndex:
            StartPatchIndex();
            break;
        case TStage::FileList:
            // The tick stays off until the list has been read, as it does without a key.
            frontEnd_.EnableFileTick(false);
            StartDownload(kFileListName, settings_.ListPath);
            break;
        case TStage::Files:
            if (fileIndex_ < files_.size()) {
                const TTiedosto& entry = files_[fileIndex_];
                frontEnd_.ShowStatus("Loading " + entry.Name + "...");
                StartDownload(entry.Name, LocalPath(entry));
            }
            break;
        default:
            break;
    }
}

void TUpdateSequence::ExecutableTick() {
    if (closed_ || !readyForNext_) return;
    readyForNext_ = false;
    if (stage_ != TStage::Executable) return;
    frontEnd_.ShowStatus("Loading Kickvale2.exe...");
    StartDownload(kExecutableName, kExecutableName);
}

void TUpdateSequence::DownloadDoneFile() {
    if (closed_) return;
    switch (stage_) {
        case TStage::FileList:
            if (!ReadList()) return;
            stage_ = TStage::Files;
            fileIndex_ = 0;
            frontEnd_.EnableFileTick(true);
            break;
        case TStage::Files:
            ++fileIndex_;
            break;
        case TStage::Executable:
            break;
        default:
            return;  // no file was asked for
    }
    Advance();
}

// A download has completed: the next may start on a tick, and after the last file the executable.
void TUpdateSequence::Advance() {
    frontEnd_.ResetProgress();
    readyForNext_ = true;
    if (stage_ == TStage::Files && fileIndex_ >= files_.size()) {
        stage_ = TStage::Executable;
        frontEnd_.EnableExecutableTick(true);
        frontEnd_.EnableFileTick(false);
    } else if (stage_ == TStage::Executable) {
        stage_ = TStage::Completed;
        RemoveLeftovers();
        frontEnd_.ShowStatus("Update completed");
        frontEnd_.EnableExecutableTick(false);
        frontEnd_.HideProgress();
        frontEnd_.Completed();
    }
}

// Partial downloads that an earlier, interrupted run left beside the files of this update are
// wanted no more: those files are whole now.
void TUpdateSequence::RemoveLeftovers() const {
    if (settings_.DryRun) return;  // a dry run writes nothing in the installation
    std::vector<std::string> targets{kExecutableName};
    for (const TTiedosto& entry : files_) targets.push_back(LocalPath(entry));
    net::RemovePartialDownloadsBeside(targets);
}

void TUpdateSequence::DownloadDoneString(const std::string& result) {
    if (closed_) return;
    if (stage_ == TStage::Signature) {
        AcceptSignature(result);
    } else if (stage_ == TStage::Manifest) {
        AcceptManifest(result);
    } else if (stage_ == TStage::PatchIndex) {
        AcceptPatchIndex(result);
    } else if (settings_.DryRun && (stage_ == TStage::Files || stage_ == TStage::Executable)) {
        DownloadDoneFile();  // a file's head: what a dry run asks of each file
    }
}

void TUpdateSequence::AcceptSignature(const std::string& text) {
    try {
        verify::ParseSignature(text);  // a malformed one fails before the manifest is fetched
    } catch (const verify::EVerifyError& failure) {
        Fail(verify::kSignatureName, std::string("unreadable signature: ") + failure.what());
        return;
    }
    signature_ = text;
    stage_ = TStage::Manifest;
    frontEnd_.ResetProgress();
    readyForNext_ = true;
    frontEnd_.EnableFileTick(true);
}

void TUpdateSequence::AcceptManifest(const std::string& text) {
    const std::string kSignatureCheck = "signature check failed: ";
    std::string check = "built-in public key unusable: ";
    std::optional<std::string> release;
    try {
        const verify::TPublicKey key = verify::ParsePublicKey(settings_.PublicKey);
        check = kSignatureCheck;
        const verify::TSignature signature = verify::ParseSignature(signature_);
        verify::VerifySignature(key, signature, text);
        check = "unreadable manifest: ";
        manifest_ = verify::TManifest::Parse(text);
        release = verify::ReleaseVersion(signature.TrustedComment);
        byHash_ = verify::ReleaseStates(signature.TrustedComment, verify::kByHashWord);
    } catch (const verify::EVerifyError& failure) {
        if (check == kSignatureCheck && !signedFilesAgain_) {
            FetchSignedFilesAgain(check + failure.what());
            return;
        }
        Fail(verify::kManifestName, check + failure.what());
        return;
    }
    signature_.clear();
    releaseFromList_ = !release;
    if (const std::string refusal = StatedReleaseRefusal(release, settings_.InstalledVersion);
        !refusal.empty()) {
        Fail(verify::kManifestName, refusal);
        return;
    }
    stage_ = byHash_ && manifest_->Find(verify::kPatchIndexName) ? TStage::PatchIndex : TStage::FileList;
    frontEnd_.ResetProgress();
    readyForNext_ = true;
    frontEnd_.EnableFileTick(true);
}

// The index comes by its digest, which the manifest states, like every file of a by-hash folder.
void TUpdateSequence::StartPatchIndex() {
    const std::string& digest = *manifest_->Find(verify::kPatchIndexName);
    net::TDownloadRequest request;
    request.Target = net::TTarget::Memory;
    request.SizeLimit = kManifestSizeLimit;
    request.ExpectedSHA256 = verify::ParseSha256Hex(digest);
    request.Retry.Waits = settings_.RetryWaits;
    request.MaxBytesPerSecond = settings_.MaxBytesPerSecond;
    Address(request, verify::kByHashFolder + digest);
    frontEnd_.StartDownload(request);
}

void TUpdateSequence::AcceptPatchIndex(const std::string& text) {
    try {
        patches_ = verify::ParsePatchIndex(text);
    } catch (const verify::EVerifyError& failure) {
        Fail(verify::kPatchIndexName, std::string("unreadable patch index: ") + failure.what());
        return;
    }
    stage_ = TStage::FileList;
    frontEnd_.ResetProgress();
    readyForNext_ = true;
    frontEnd_.EnableFileTick(true);
}

// The patches that make the file with the digest `expected`, at the server and at each mirror.
void TUpdateSequence::OfferPatches(net::TDownloadRequest& request, const std::string& expected) {
    for (const verify::TPatchEntry& entry : patches_) {
        if (entry.NewSHA256 != expected) continue;
        net::TPatchOffer offer;
        offer.Base = *verify::ParseSha256Hex(entry.OldSHA256);  // the index holds digests alone
        offer.SHA256 = *verify::ParseSha256Hex(entry.PatchSHA256);
        offer.Size = static_cast<std::int64_t>(entry.PatchSize);
        const std::string path = verify::kByHashFolder + entry.PatchSHA256;
        offer.URL = settings_.BaseURL + path;
        for (const std::string& mirror : settings_.MirrorURLs) offer.MirrorURLs.push_back(mirror + path);
        request.Patches.push_back(std::move(offer));
    }
}

// The signature may have been fetched just before the publisher replaced both files, and the
// manifest just after: a moment later, both are fetched again, once.
void TUpdateSequence::FetchSignedFilesAgain(const std::string& reason) {
    signedFilesAgain_ = true;
    std::fprintf(stderr, "%s: download of %s failed: %s; fetching %s and %s again\n",
                 settings_.ProgramName.c_str(), requestedURL_.c_str(), reason.c_str(), verify::kSignatureName,
                 verify::kManifestName);
    signature_.clear();
    stage_ = TStage::Signature;
    frontEnd_.ResetProgress();
    readyForNext_ = true;
    frontEnd_.EnableFileTick(true);
}

// The list has arrived: what it names is read, and its folders made, before any file is fetched.
bool TUpdateSequence::ReadList() {
    const std::string& path = settings_.ListPath;
    try {
        if (releaseFromList_) {
            const std::string refusal =
                ListedReleaseRefusal(ReadVersionFileEntryVersion(path), settings_.InstalledVersion);
            if (!refusal.empty()) {
                std::remove(path.c_str());
                Fail(kFileListName, refusal);
                return false;
            }
        }
        // A repair takes every entry that the manifest names: any version sorts above none.
        ReadFileList(path, settings_.Repair ? std::string() : settings_.InstalledVersion, files_);
        if (settings_.Repair && manifest_)
            std::erase_if(files_, [this](const TTiedosto& entry) { return !manifest_->Find(entry.Name); });
    } catch (const std::exception& failure) {
        // The update cannot go on without its list; it stops here.
        frontEnd_.ShowListError(failure.what());
        return false;
    }
    if (!settings_.DryRun) CreateDirectoriesFor(files_);
    std::remove(path.c_str());
    return true;
}

void TUpdateSequence::StartDownload(const std::string& name, const std::string& localPath) {
    net::TDownloadRequest request;
    std::string path = name;
    const bool headOnly = settings_.DryRun && stage_ != TStage::FileList;
    request.Target = headOnly ? net::TTarget::Head : net::TTarget::File;
    request.FileName = localPath;
    request.Resumable = true;
    request.Retry.Waits = settings_.RetryWaits;
    request.MaxBytesPerSecond = settings_.MaxBytesPerSecond;
    // The list is read whole on the main thread: one far beyond any real list would freeze it.
    request.SizeLimit = stage_ == TStage::FileList ? kFileListSizeLimit : 0;
    if (manifest_) {
        const std::string* expected = manifest_->Find(name);
        if (expected == nullptr) {
            Fail(name, std::string("not named in the signed manifest ") + verify::kManifestName);
            return;
        }
        request.ExpectedSHA256 = verify::ParseSha256Hex(*expected);
        if (byHash_) path = verify::kByHashFolder + *expected;
        if (stage_ == TStage::Files || stage_ == TStage::Executable) OfferPatches(request, *expected);
        // The executable is always fetched, but by a repair.
        request.SkipIfTargetMatches =
            stage_ == TStage::Files || (settings_.Repair && stage_ == TStage::Executable);
    }
    Address(request, path);
    frontEnd_.StartDownload(request);
}

// `path` on the server and on each mirror, in that order.
void TUpdateSequence::Address(net::TDownloadRequest& request, const std::string& path) {
    request.URL = settings_.BaseURL + path;
    request.MirrorURLs.clear();
    for (const std::string& mirror : settings_.MirrorURLs) request.MirrorURLs.push_back(mirror + path);
    requestedURL_ = request.URL;
}

// The signature and the manifest go to memory: they are small, and nothing of theirs is installed.
void TUpdateSequence::StartToMemory(const char* name, std::int64_t sizeLimit,
                                    std::chrono::milliseconds startAfter) {
    net::TDownloadRequest request;
    request.StartAfter = startAfter;
    request.Target = net::TTarget::Memory;
    request.SizeLimit = sizeLimit;
    request.Retry.Waits = settings_.RetryWaits;
    request.MaxBytesPerSecond = settings_.MaxBytesPerSecond;
    Address(request, name);
    frontEnd_.StartDownload(request);
}

// A check of ours failed: reported as a failed download is, and the update stops as it does then.
void TUpdateSequence::Fail(const std::string& name, const std::string& reason) {
    requestedURL_ = settings_.BaseURL + name;
    DownloadFailed(reason);
}

// The one place where a failed download is written down.
void TUpdateSequence::DownloadFailed(const std::string& reason) {
    if (closed_) return;
    std::fprintf(stderr, "%s: download of %s failed: %s\n", settings_.ProgramName.c_str(),
                 requestedURL_.c_str(), reason.c_str());
    frontEnd_.ShowError();
}

void TUpdateSequence::DownloadRetrying(const net::TRetryNotice& notice) {
    if (closed_) return;
    const auto ms = notice.Wait.count();
    const std::string after = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    std::string next;
    if (notice.WholeFile)
        next = "fetching the whole file from " + notice.NextURL;
    else if (notice.NextURL == notice.FailedURL)
        next = "trying again in " + after;
    else
        next = "trying " + notice.NextURL + (ms == 0 ? "" : " in " + after);
    std::fprintf(stderr, "%s: download of %s failed: %s; %s\n", settings_.ProgramName.c_str(),
                 notice.FailedURL.c_str(), notice.Reason.c_str(), next.c_str());
    requestedURL_ = notice.NextURL;  // where a final failure will have happened
}

void TUpdateSequence::Close() {
    closed_ = true;
    files_ = TFileList();
    manifest_.reset();
    patches_.clear();
}
