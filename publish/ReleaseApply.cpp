/*
 * Carries out a release that has already been decided, writing it into the server folder. The
 * order is what matters: a marker file goes in first, then the copies, the manifest and the list,
 * and the marker is removed last. A step that throws ECannotRun ends the run there, so the marker
 * stays behind to show that the folder is only partly updated. Digests gathered during the copying
 * feed the manifest, so it can be written only after the last copy.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/FileList.h"
#include "platform/SaveFile.h"
#include "publish/CannotRun.h"
#include "publish/FileBytes.h"
#include "publish/Progress.h"
#include "publish/Release.h"
#include "publish/Text.h"
#include "verify/Manifest.h"
#include "verify/Sha256.h"

namespace publish {
namespace {

// Three lines for each entry, version, name and directory, each ended by CR LF, the last one too.
// The manifest's digest is taken over this exact text.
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

// A folder that already exists is not an error, so releasing into the same place again works.
void MakeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw ECannotRun("cannot create " + folder + ": " + error.message());
}

void WriteText(const std::string& path, const std::string& text) {
    // The chain stops at the first step that fails, so Commit is reached only after the whole text
    // was written.
    platform::TSaveFile file(path);
    if (!file.Open() || !file.Write(text.data(), text.size()) || !file.Commit())
        throw ECannotRun(file.Error());
}

// A file that is already gone counts as removed; any other failure throws.
void RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw ECannotRun("cannot remove " + path + ": " + std::strerror(errno));
}

// The manifest in sha256sum's format, by name: the list, every file it names and the executable,
// which is every file of the release on the server.
std::string ManifestText(const std::string& listText, std::map<std::string, std::string> digests) {
    // The list is not on the server yet, so its digest comes from the text about to be written.
    // `digests` is a copy, and being a map it yields the lines sorted by name.
    digests[kFileListName] = verify::Sha256Hex(listText);
    std::string text;
    for (const auto& [name, digest] : digests) text += verify::ManifestLine(digest, name);
    return text;
}

}  // namespace

void ApplyRelease(const TReleaseOptions& options, const TReleaseDecision& decision, const TOutput& output) {
    const std::string server = WithSlash(options.ServerDir);
    // Announces each name just before its file is touched, when the caller set a hook. The marker
    // is announced twice: when written and when removed.
    const auto change = [&options](const std::string& name) {
        if (options.BeforeChange) options.BeforeChange(name);
    };
    MakeFolder(server);
    // Copies skip the search for what killed writers left; it is done once here instead.
    platform::TSaveFile::RemoveStale(server);
    change(kUnfinishedReleaseName);
    WriteText(server + kUnfinishedReleaseName, options.Version + "\n");
    TProgress progress(output.Err, output.Progress, "copying bytes", decision.UploadBytes);
    // Starts from the digests the decision already holds; each upload then adds its own or
    // replaces the one under its name.
    std::map<std::string, std::string> digests = decision.Sha256;
    for (const TUpload& upload : decision.Uploads) {
        verify::TSha256 hash;
        change(upload.Name);
        CopyFile(
            upload.Source, server + upload.Name,
            [&progress](std::uint64_t bytes) { progress.Advance(bytes); }, &hash);
        digests[upload.Name] = hash.FinalHex();
    }
    // Every copy is on the disk before the list that names it.
    if (options.Flush) FlushFolder(server);
    // The same string goes into the manifest's digest and into the list file, so the two cannot
    // differ.
    const std::string list = ListText(decision.List);
    change(verify::kManifestName);
    WriteText(server + verify::kManifestName, ManifestText(list, std::move(digests)));
    change(kFileListName);
    WriteText(server + kFileListName, list);
    change(kUnfinishedReleaseName);
    RemoveFile(server + kUnfinishedReleaseName);
}

}  // namespace publish
