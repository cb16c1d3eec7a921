#include <cerrno>
#include <cstring>

#include "core/FileList.h"
#include "platform/SaveFile.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/NameRules.h"
#include "publish/common/Progress.h"
#include "publish/common/Text.h"
#include "publish/release/Release.h"
#include "verify/Manifest.h"
#include "verify/Sha256.h"

namespace publish {
namespace {

std::string ListText(const TListEntries& list) {
    std::string text;
    for (const TListGroup& entry : list)
        text.append(entry.Version)
            .append("\r\n")
            .append(entry.Name)
            .append("\r\n")
            .append(entry.Directory)
            .append("\r\n");
    return text;
}

void WriteText(const std::string& path, const std::string& text) {
    platform::TSaveFile file(path, {.Mode = kServedFileMode});
    if (!file.Open() || !file.Write(text.data(), text.size()) || !file.Commit())
        throw ECannotRun(file.Error());
}

void RemoveServedFile(const std::string& path) {
    if (!RemoveFile(path)) throw ECannotRun("cannot remove " + path + ": " + std::strerror(errno));
}

// The manifest in sha256sum's format, by name: the list, every file it names and the executable,
// which is every file of the release on the server.
std::string ManifestText(const std::string& listText, std::map<std::string, std::string> digests) {
    digests[kFileListName] = verify::Sha256Hex(listText);
    std::string text;
    for (const auto& [name, digest] : digests) text += verify::ManifestLine(digest, name);
    return text;
}

// One release's writes into the server folder, each announced to the options' BeforeChange.
class TWriter final {
public:
    TWriter(const TReleaseOptions& options, const TReleaseDecision& decision, const TOutput& output)
        : options_(options),
          server_(WithSlash(options.ServerDir)),
          progress_(output.Err, output.Progress, "copying bytes", decision.UploadBytes),
          digests_(decision.Sha256) {}

    void Copy(const TUpload& upload) {
        Announce(upload.Name);
        verify::TSha256 hash;
        CopyFile(
            upload.Source, server_ + upload.Name, [this](std::uint64_t bytes) { progress_.Advance(bytes); },
            &hash);
        digests_[upload.Name] = hash.FinalHex();
    }
    void Write(const std::string& name, const std::string& text) {
        Announce(name);
        WriteText(server_ + name, text);
    }
    void Remove(const std::string& name) {
        Announce(name);
        RemoveServedFile(server_ + name);
    }
    // What is written so far reaches the disk before what comes next.
    void Flush() {
        if (options_.Flush) FlushFolder(server_);
    }
    std::map<std::string, std::string>& Digests() { return digests_; }

private:
    void Announce(const std::string& name) {
        if (options_.BeforeChange) options_.BeforeChange(name);
    }

    const TReleaseOptions& options_;
    const std::string server_;
    TProgress progress_;
    std::map<std::string, std::string> digests_;
};

// Copied after the list: the version file moves installations to the new version, and the
// executable is fetched by every update whatever the list says.
bool FollowsTheList(const TUpload& upload) {
    return upload.Name == kExecutableName || upload.Name == kVersionFileName;
}

}  // namespace

// The order keeps the folder one that players can update from at every moment, whenever the
// release stops: the files the new list names are in place before it, so a player who reads it
// finds them; files the old list names may change under it, but a player who fetches them keeps
// the old version, since data/cver.txt changes only after the new list is in place and names them
// all. The manifest comes last and the mark goes: the release is done.
void ApplyRelease(const TReleaseOptions& options, const TReleaseDecision& decision, const TOutput& output) {
    const std::string server = WithSlash(options.ServerDir);
    // Copies skip the search for what killed writers left; it is done once here instead.
    platform::TSaveFile::RemoveStale(server);
    TWriter writer(options, decision, output);
    writer.Write(kUnfinishedReleaseName, options.Version + "\n");
    for (const TUpload& upload : decision.Uploads)
        if (!FollowsTheList(upload)) writer.Copy(upload);
    writer.Flush();
    const std::string list = ListText(decision.List);
    writer.Write(kFileListName, list);
    for (const TUpload& upload : decision.Uploads)
        if (upload.Name == kExecutableName) writer.Copy(upload);
    writer.Flush();
    for (const TUpload& upload : decision.Uploads)
        if (upload.Name == kVersionFileName) writer.Copy(upload);
    writer.Write(verify::kManifestName, ManifestText(list, std::move(writer.Digests())));
    writer.Remove(kUnfinishedReleaseName);
}

}  // namespace publish
