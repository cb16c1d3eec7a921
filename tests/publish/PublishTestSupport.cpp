#include "PublishTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QStringList>
#include <filesystem>
#include <sstream>

#include "core/FileList.h"
#include "platform/TextFile.h"
#include "publish/Commands.h"
#include "support/Files.h"

namespace publishtest {
namespace {

// The tests' files are readable by others, as a publisher's must be, whatever umask the tests run
// under: the check warns about those that are not.
class TPublisherUmask final : public ::testing::Environment {
public:
    void SetUp() override { ::umask(022); }
};
[[maybe_unused]] const auto* const kPublisherUmask = ::testing::AddGlobalTestEnvironment(new TPublisherUmask);

}  // namespace

TTree Snapshot(const std::string& root) {
    TTree tree;
    if (!std::filesystem::exists(root)) return tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_directory()) continue;
        tree[std::filesystem::relative(entry.path(), root).string()] =
            testsupport::ReadFile(entry.path().string());
    }
    return tree;
}

void WriteTree(const std::string& root, const TTree& tree) {
    for (const auto& [path, bytes] : tree) testsupport::WriteFile(root + "/" + path, bytes);
}

std::string ListText(const std::vector<TGroup>& groups) {
    std::string text;
    for (const TGroup& g : groups) text += g.Version + "\r\n" + g.Name + "\r\n" + g.Folder + "\r\n";
    return text;
}

std::string InstalledVersion(const TTree& installation) {
    const auto file = installation.find(kVersionFilePath);
    if (file == installation.end()) return {};
    return file->second.substr(0, file->second.find_first_of("\r\n"));
}

void UpdateFromFolder(TTree& installation, const std::string& server) {
    const std::string folder = server + "/";
    if (!testsupport::FileExists(folder + kFileListName)) return;
    TFileList downloads;
    platform::TextFileReader reader(folder + kFileListName);
    ReadFileListGroups(reader, InstalledVersion(installation), downloads);
    downloads.emplace_back(kExecutableName, "");
    for (const TTiedosto& entry : downloads) {
        if (!testsupport::FileExists(folder + entry.Name)) return;
        installation[LocalPath(entry)] = testsupport::ReadFile(folder + entry.Name);
    }
}

TRun RunKvPublish(const std::vector<std::string>& arguments) {
    QStringList list{"kv-publish"};
    for (const std::string& argument : arguments) list << QString::fromStdString(argument);
    std::ostringstream out;
    std::ostringstream err;
    TRun run;
    run.Code = publish::RunKvPublish(list, out, err, false);
    run.Out = out.str();
    run.Err = err.str();
    return run;
}

std::vector<TFound> Found(const publish::TFindings& findings) {
    std::vector<TFound> found;
    for (const publish::TFinding& f : findings.Sorted())
        found.push_back({f.Line, f.Severity == publish::TSeverity::Error ? "error" : "warning", f.Code});
    return found;
}

std::ostream& operator<<(std::ostream& out, const TFound& found) {
    return out << found.Line << ":" << found.Severity << ":" << found.Code;
}

TScratch::TScratch() {
    EXPECT_TRUE(dir_.isValid());
}

std::string TScratch::Path(const std::string& relative) const {
    return relative.empty() ? dir_.path().toStdString()
                            : dir_.filePath(QString::fromStdString(relative)).toStdString();
}

}  // namespace publishtest
