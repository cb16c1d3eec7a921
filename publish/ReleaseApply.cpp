#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/FileList.h"
#include "platform/SaveFile.h"
#include "publish/CannotRun.h"
#include "publish/FileBytes.h"
#include "publish/Progress.h"
#include "publish/Release.h"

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

void MakeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw ECannotRun("cannot create " + folder + ": " + error.message());
}

void WriteList(const std::string& path, const TListEntries& list) {
    platform::TSaveFile file(path);
    const std::string text = ListText(list);
    if (!file.Open() || !file.Write(text.data(), text.size()) || !file.Commit())
        throw ECannotRun(file.Error());
}

}  // namespace

void ApplyRelease(const TReleaseOptions& options, const TReleaseDecision& decision, const TOutput& output) {
    const std::string server = options.ServerDir.back() == '/' ? options.ServerDir : options.ServerDir + "/";
    MakeFolder(server);
    // Copies skip the search for what killed writers left; it is done once here instead.
    platform::TSaveFile::RemoveStale(server);
    TProgress progress(output.Err, output.Progress, "copying bytes", decision.UploadBytes);
    for (const TUpload& upload : decision.Uploads)
        CopyFile(upload.Source, server + upload.Name,
                 [&progress](std::uint64_t bytes) { progress.Advance(bytes); });
    // Every copy is on the disk before the list that names it.
    if (options.Flush) FlushFolder(server);
    WriteList(server + kFileListName, decision.List);
}

}  // namespace publish
