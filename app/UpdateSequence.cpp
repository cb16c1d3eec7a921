// The update: the list, each chosen file in list order, then the game's executable.
// A completion only records that the next download may start; the component is still busy
// while its completion handler runs, so a later timer tick starts it.
//
// With a public key built in, the signature file and the manifest it signs come before the list,
// to memory, each started like any other download: the first by the click, the manifest by a
// tick of Timer1 once the signature has arrived, the list by the next tick once the manifest is
// verified. From then on every download must match its SHA-256 in the manifest before it
// replaces anything; one that does not, or that the manifest does not name, fails as any failed
// download does. A signed folder of an older release fails too, before anything is installed: the
// release that the signature's trusted comment states ("kv-release V") is checked with the
// signature, or, for a folder signed without it, the version of the list's entry for the version
// file once the list has come.

#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "app/FileList.h"
#include "app/ProgramState.h"
#include "app/Unit1.h"
#include "net/HTTPGet.h"
#include "platform/Dialogs.h"
#include "platform/Timer.h"
#include "verify/Manifest.h"
#include "verify/Minisign.h"
#include "verify/ReleaseComment.h"
#include "verify/Sodium.h"

namespace {

enum : std::uint8_t { kSignatureStep, kManifestStep, kVerified };

// A bar counts in int: sizes beyond its range are shown in units of a power of two bytes, so the
// bar of a file of many GiB still fills in proportion.
int BarShift(std::int64_t largest) {
    int shift = 0;
    while ((largest >> shift) > std::numeric_limits<int>::max()) ++shift;
    return shift;
}

// Why a signed folder of `release` must not be installed; empty when it may. An older release is
// still the publisher's, but installing it over a newer one would bring back its executable, which
// every update fetches: the release may equal the installed version (a repair), not sort below it.
std::string OlderReleaseRefusal(const std::string& release, const std::string& statedBy) {
    if (!VersionIsNewer(CurrentVersion, release)) return {};
    return "the signed folder holds release \"" + release + "\" (" + statedBy +
           "), older than the installed \"" + CurrentVersion + "\": an older release is not installed";
}

// The same for the release that a signature's trusted comment states; empty too when it states
// none, and the list must tell.
std::string StatedReleaseRefusal(const std::optional<std::string>& release) {
    if (!release) return {};
    if (release->empty())
        return std::string("the signature's trusted comment has ") + verify::kReleaseWord + " but no version";
    return OlderReleaseRefusal(*release, "as its signature's trusted comment states");
}

std::string ListedReleaseRefusal(const std::string& release) {
    if (release.empty())
        return std::string("the signed folder states no release: its signature's trusted comment has no ") +
               verify::kReleaseWord + " and its list no entry for " + kVersionFilePath;
    return OlderReleaseRefusal(release, std::string("as its list's entry for ") + kVersionFilePath + " says");
}

}  // namespace

void TForm1::StartDownload(const std::string& name, const std::string& localPath) {
    HTTPGet1->URL = updateBaseURL_ + name;
    HTTPGet1->FileName = localPath;
    // The list is read whole on this thread: one far beyond any real list would freeze the window.
    HTTPGet1->SizeLimit = state_.LoadingFileList ? kFileListSizeLimit : 0;
    HTTPGet1->ExpectedSHA256.clear();
    if (state_.Manifest) {
        const std::string* expected = state_.Manifest->Find(name);
        if (expected == nullptr) {
            FailDownload(name, std::string("not named in the signed manifest ") + verify::kManifestName);
            return;
        }
        HTTPGet1->ExpectedSHA256 = *expected;
    }
    HTTPGet1->DownloadFile();
}

// The signature and the manifest go to memory: they are small, and nothing of theirs is installed.
void TForm1::StartSignedDownload(const char* name, std::int64_t sizeLimit) {
    HTTPGet1->URL = updateBaseURL_ + name;
    HTTPGet1->SizeLimit = sizeLimit;
    HTTPGet1->ExpectedSHA256.clear();
    HTTPGet1->DownloadString();
}

// A check of ours failed: reported as the worker reports a failed download, then handled as one.
void TForm1::FailDownload(const std::string& name, const std::string& reason) {
    std::fprintf(stderr, "kickvale-updater: download of %s failed: %s\n", (updateBaseURL_ + name).c_str(),
                 reason.c_str());
    HTTPGet1Error(HTTPGet1);
}

void TForm1::Button2Click(QObject*) {
    Button2->setEnabled(false);
    state_.LoadingFileList = true;
    ProgressBar1->show();
    SetStatus("Loading file list...");
    if (!updatePublicKey_.empty()) {
        state_.SignedStep = kSignatureStep;
        StartSignedDownload(verify::kSignatureName, kSignatureSizeLimit);
        return;
    }
    StartDownload(kFileListName, kFileListName);
}

void TForm1::HTTPGet1DoneString(QObject*, const std::string& Result) {
    if (!FileList || !state_.LoadingFileList || state_.SignedStep == kVerified) return;
    const bool signature = state_.SignedStep == kSignatureStep;
    const char* name = signature ? verify::kSignatureName : verify::kManifestName;
    std::string check = signature ? "unreadable signature: " : "signature check failed: ";
    try {
        if (signature) {
            verify::ParseSignature(Result);  // a malformed one fails before the manifest is fetched
            state_.Signature = Result;
        } else {
            check = "built-in public key unusable: ";
            const verify::TPublicKey key = verify::ParsePublicKey(updatePublicKey_);
            check = "signature check failed: ";
            const verify::TSignature signed_ = verify::ParseSignature(state_.Signature);
            verify::VerifySignature(key, signed_, Result);
            check = "unreadable manifest: ";
            state_.Manifest = std::make_shared<const verify::TManifest>(verify::TManifest::Parse(Result));
            state_.Signature.clear();
            const std::optional<std::string> release = verify::ReleaseVersion(signed_.TrustedComment);
            state_.ReleaseFromList = !release;
            if (const std::string refusal = StatedReleaseRefusal(release); !refusal.empty()) {
                FailDownload(name, refusal);
                return;
            }
        }
    } catch (const verify::EVerifyError& failure) {
        FailDownload(name, check + failure.what());
        return;
    }
    ++state_.SignedStep;
    ProgressBar1->setValue(0);
    state_.ReadyForNext = true;
    Timer1->SetEnabled(true);
}

void TForm1::HTTPGet1DoneFile(QObject*, const std::string&, std::int64_t) {
    if (!FileList) return;  // the window has closed and released the list: the run is over
    if (state_.LoadingFileList) {
        try {
            if (state_.ReleaseFromList) {
                if (const std::string refusal = ListedReleaseRefusal(ReadVersionFileEntryVersion());
                    !refusal.empty()) {
                    std::remove(kFileListName);
                    FailDownload(kFileListName, refusal);
                    return;
                }
            }
            ReadFileList();
        } catch (const std::exception& failure) {
            // The update cannot go on without its list; it stalls here, with the window open.
            platform::ShowDefaultError(failure.what());
            return;
        }
        CreateDirectories();
        std::remove(kFileListName);
        state_.LoadingFileList = false;
        state_.FileIndex = -1;
        Timer1->SetEnabled(true);
    }
    ProgressBar1->setValue(0);
    state_.ReadyForNext = true;
    ++state_.FileIndex;
    if (state_.FileIndex > static_cast<std::int32_t>(FileList->size()) - 1) {
        ++state_.Stage;
        Timer2->SetEnabled(true);
        Timer1->SetEnabled(false);
    }
    if (state_.Stage == 2) {
        SetStatus("Update completed");
        Timer2->SetEnabled(false);
        ProgressBar1->hide();
    }
}

void TForm1::Timer1Timer(QObject*) {
    if (!FileList || !state_.ReadyForNext) return;
    state_.ReadyForNext = false;
    if (state_.LoadingFileList) {
        if (state_.SignedStep == kManifestStep) {
            StartSignedDownload(verify::kManifestName, kManifestSizeLimit);
            return;
        }
        // Verified: the list, with Timer1 off until the list has been read, as without a key.
        Timer1->SetEnabled(false);
        StartDownload(kFileListName, kFileListName);
        return;
    }
    const TTiedosto& entry = FileList->at(state_.FileIndex);
    SetStatus("Loading " + entry.Name + "...");
    StartDownload(entry.Name, LocalPath(entry));
}

void TForm1::Timer2Timer(QObject*) {
    if (!FileList || !state_.ReadyForNext) return;
    state_.ReadyForNext = false;
    if (state_.Stage == 1) {
        SetStatus("Loading Kickvale2.exe...");
        StartDownload(kExecutableName, kExecutableName);
    }
}

void TForm1::HTTPGet1Progress(QObject*, std::int64_t TotalSize, std::int64_t Readed) {
    const int shift = BarShift(std::max(TotalSize, Readed));
    if (TotalSize >= ProgressBar1->minimum())  // no valid range below 0
        ProgressBar1->setMaximum(static_cast<int>(TotalSize >> shift));
    ProgressBar1->setValue(static_cast<int>(Readed >> shift));
}

void TForm1::HTTPGet1Error(QObject*) {
    platform::ShowMessageDialog("Error");
}
