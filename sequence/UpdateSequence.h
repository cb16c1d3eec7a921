#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/FileList.h"
#include "net/DownloadRequest.h"
#include "verify/Manifest.h"
#include "verify/PatchIndex.h"

class TUpdateFrontEnd;

// What the update is told once, when it is made.
struct TUpdateSettings {
    std::string BaseURL;  // the server folder, ending in "/"
    // Further server folders with the same files (mirrors), each ending in "/": a download that
    // fails at one address is tried at the next before the update fails.
    std::vector<std::string> MirrorURLs;
    std::string PublicKey;         // minisign public key the folder must be signed with; empty: none
    std::string InstalledVersion;  // compared byte by byte with the list's versions
    std::string ProgramName;       // begins the stderr line of a failed download
    // Fetch and read the list, but ask only for the heads of the files: what would be fetched,
    // with sizes, and nothing written in the installation.
    bool DryRun = false;
    // Signed folders only: every file the list names, whatever its version, and the executable
    // are checked against the manifest, and only those missing or different are fetched.
    bool Repair = false;
    // Where the list is stored while it is read; removed afterwards.
    std::string ListPath = kFileListName;
    // The waits before each further try of a download that failed for a passing reason.
    std::vector<std::chrono::milliseconds> RetryWaits = net::kUpdateRetryWaits;
    // The cap on every download's speed, in bytes a second; 0 for none (see sequence/RateLimit.h).
    std::int64_t MaxBytesPerSecond = 0;
};

// The update: the list, each chosen file in list order, then the game's executable. Each step
// begins on a tick of the front-end: a completion only records that the next download may
// start, because the download component is still busy while its completion handler runs.
//
// With a public key, the signature file and the manifest it signs come before the list, to
// memory: the first started by Start, the manifest by a file tick once the signature has arrived,
// the list by the next tick once the manifest is verified. From then on every download must match
// its SHA-256 in the manifest before it replaces anything; one that does not, or that the manifest
// does not name, fails as any failed download does. A signed folder of an older release fails
// too, before anything is installed: the release that the signature's trusted comment states
// ("kv-release V") is checked with the signature, or, for a folder signed without it, the version
// of the list's entry for the version file once the list has come. A listed file whose bytes on
// the disk already match the manifest is not fetched: a run after an interruption fetches only
// what is missing. When the comment states "by-hash", the list, the files and the executable are
// fetched by their digests (by-hash/sha256/<hex>), which caches cannot serve stale: only the
// signature and the manifest need be fresh. Such a folder may offer patches: when its manifest names
// a patch index, the index comes next, by its digest, and a file whose bytes on the disk are a
// patch's base is made by that patch rather than fetched whole. A signature that does not match its manifest
// (the publisher may be replacing the two) has both fetched again once, after the first retry wait, before it
// fails.
//
// A download that fails for a passing reason is tried again a few times before the update fails,
// each file resumed from the bytes that arrived before (see net::TDownloadRequest::Resumable).
class TUpdateSequence final {
public:
    enum class TStage {
        NotStarted,
        Signature,   // the signature file is fetched
        Manifest,    // the manifest it signs is fetched
        PatchIndex,  // the patch index the manifest names is fetched (by-hash folders)
        FileList,    // the list is fetched and read
        Files,       // the chosen files are fetched, one a tick
        Executable,  // the game's executable is fetched
        Completed,
    };

    TUpdateSequence(TUpdateSettings settings, TUpdateFrontEnd& frontEnd);
    TUpdateSequence(const TUpdateSequence&) = delete;
    TUpdateSequence& operator=(const TUpdateSequence&) = delete;

    // The player asked for the update.
    void Start();
    void FileTick();
    void ExecutableTick();
    void DownloadDoneFile();
    void DownloadDoneString(const std::string& result);
    void DownloadFailed(const std::string& reason);
    // A try of the download under way failed; the next follows as the notice says.
    void DownloadRetrying(const net::TRetryNotice& notice);
    // The program is ending: the list is released and nothing happens any more.
    void Close();

    TStage Stage() const { return stage_; }
    // The files this update fetches, in list order, once the list has been read.
    const TFileList& Files() const { return files_; }

private:
    void StartDownload(const std::string& name, const std::string& localPath);
    void StartToMemory(const char* name, std::int64_t sizeLimit,
                       std::chrono::milliseconds startAfter = std::chrono::milliseconds(0));
    void StartPatchIndex();
    void Address(net::TDownloadRequest& request, const std::string& path);
    void FetchSignedFilesAgain(const std::string& reason);
    void Fail(const std::string& name, const std::string& reason);
    void AcceptSignature(const std::string& text);
    void AcceptManifest(const std::string& text);
    void AcceptPatchIndex(const std::string& text);
    void OfferPatches(net::TDownloadRequest& request, const std::string& expected);
    bool ReadList();
    void Advance();
    void RemoveLeftovers() const;

    const TUpdateSettings settings_;
    TUpdateFrontEnd& frontEnd_;
    TStage stage_ = TStage::NotStarted;
    bool closed_ = false;
    bool readyForNext_ = false;  // the last download completed; a tick may start the next
    std::size_t fileIndex_ = 0;  // entry of the list to fetch next, or being fetched
    TFileList files_;
    std::string requestedURL_;                   // of the download under way, or the last
    std::string signature_;                      // the signature file, until the manifest has come
    std::optional<verify::TManifest> manifest_;  // verified; every download must match it
    // The signature states no release (signed before it did): the verified list's entry for the
    // version file tells it, before anything is installed.
    bool releaseFromList_ = false;
    bool byHash_ = false;                       // the signed folder has its files by digest too
    std::vector<verify::TPatchEntry> patches_;  // the verified patch index's
    bool signedFilesAgain_ = false;             // the signature and manifest have been fetched a second time
};
