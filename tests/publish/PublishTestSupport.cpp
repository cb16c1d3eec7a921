/*
 * Lets tests treat folders as maps from relative path to bytes, so that a release can be written
 * to disk, published in this process, read back and compared with ==. A player is such a map too:
 * the update helper reads the list on disk, picks entries by the map's own version file and copies
 * bytes into it. Linking this code in also sets the umask for the whole test program.
 */
#include "PublishTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QStringList>
#include <filesystem>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/FileList.h"
#include "core/Utf8Path.h"
#include "platform/TextFile.h"
#include "publish/Commands.h"
#include "support/Files.h"

namespace publishtest {
namespace {

// The tests' files are readable by others, as a publisher's must be, whatever umask the tests run
// under: the check warns about those that are not.
class TPublisherUmask final : public ::testing::Environment {
public:
    // Runs once before the first test; a file created with mode 0666 then gets 0644.
    void SetUp() override { ::umask(022); }
};
// The variable exists only so that its initialiser registers the environment before main runs the
// tests. GoogleTest owns the object and deletes it.
[[maybe_unused]] const auto* const kPublisherUmask = ::testing::AddGlobalTestEnvironment(new TPublisherUmask);

}  // namespace

// A missing root gives an empty tree, just as a folder without files does, so comparing snapshots
// cannot tell the two apart.
TTree Snapshot(const std::string& root) {
    TTree tree;
    const std::filesystem::path top = Utf8Path(root);
    if (!std::filesystem::exists(top)) return tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
        if (entry.is_directory()) continue;
        // The generic form keeps "/" in the keys on Windows too, so they match the paths written
        // in the tests.
        const std::u8string relative = std::filesystem::relative(entry.path(), top).generic_u8string();
        tree[std::string(relative.begin(), relative.end())] = testsupport::ReadFile(Utf8Name(entry.path()));
    }
    return tree;
}

void WriteTree(const std::string& root, const TTree& tree) {
    for (const auto& [path, bytes] : tree) testsupport::WriteFile(root + "/" + path, bytes);
}

void PutGameArchive(const std::string& server) {
    testsupport::WriteFile(server + "/" + kGameArchiveName, "PK");
}

#ifdef _WIN32

// libstdc++ makes no links on Windows: CreateSymbolicLinkW does, asked for a folder's when the target
// is one. A relative target is taken from the link's folder, with the separators Windows reads.
void MakeLink(const std::string& target, const std::string& path) {
    const std::filesystem::path link = Utf8Path(path);
    std::filesystem::path to = Utf8Path(target);
    // Joining an absolute target drops the link's folder, so one expression serves both kinds. A
    // target that does not exist yet gets a file link.
    const bool toFolder = std::filesystem::is_directory(link.parent_path() / to);
    to.make_preferred();
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (toFolder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!::CreateSymbolicLinkW(link.c_str(), to.c_str(), flags))
        throw std::filesystem::filesystem_error(
            "cannot create symlink", to, link,
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        throw std::filesystem::filesystem_error("CreateSymbolicLinkW succeeded but no link is there", to,
                                                link,
                                                std::make_error_code(std::errc::function_not_supported));
}

#else

void MakeLink(const std::string& target, const std::string& path) {
    std::filesystem::create_symlink(Utf8Path(target), Utf8Path(path));
}

#endif

std::string WhyNoLinksIn(const std::string& folder) {
    const std::string probe = folder + "/link-probe";
    testsupport::WriteFile(probe + "-target", "x");
    std::string why;
    try {
        MakeLink(probe + "-target", probe);
    } catch (const std::filesystem::filesystem_error& failure) {
        why = failure.what();
    }
    // The link may never have been made, so failures to remove are ignored. A probe left behind
    // would become one of the release's files when `folder` is a release.
    std::error_code ignored;
    std::filesystem::remove(Utf8Path(probe), ignored);
    std::filesystem::remove(Utf8Path(probe + "-target"), ignored);
    return why;
}

std::string ListText(const std::vector<TGroup>& groups) {
    std::string text;
    for (const TGroup& g : groups) text += g.Version + "\r\n" + g.Name + "\r\n" + g.Folder + "\r\n";
    return text;
}

// Versions sort byte by byte, so "1.10" falls below "1.9": successive releases rise only for `n`
// from 0 to 9.
std::string VersionOf(int n) {
    return "1." + std::to_string(n);
}

std::string InstalledVersion(const TTree& installation) {
    const auto file = installation.find(kVersionFilePath);
    if (file == installation.end()) return {};
    // Without a line end the search gives npos, and the whole text is the version.
    return file->second.substr(0, file->second.find_first_of("\r\n"));
}

void UpdateFromFolder(TTree& installation, const std::string& server) {
    const std::string folder = server + "/";
    if (!testsupport::FileExists(folder + kFileListName)) return;
    TFileList downloads;
    platform::TextFileReader reader(folder + kFileListName);
    // The installed version is read here, before the loop can replace data/cver.txt.
    ReadFileListGroups(reader, InstalledVersion(installation), downloads);
    downloads.emplace_back(kExecutableName, "");
    for (const TTiedosto& entry : downloads) {
        // Files already copied stay. With the version file last in the list, a stop before it
        // leaves the old version installed, so the next update takes the same entries again.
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

// GoogleTest prints a TFound through this when a comparison fails, with line, severity and rule
// joined by colons.
std::ostream& operator<<(std::ostream& out, const TFound& found) {
    return out << found.Line << ":" << found.Severity << ":" << found.Code;
}

// EXPECT, because a fatal ASSERT returns from its function in a way a constructor does not allow.
TScratch::TScratch() {
    EXPECT_TRUE(dir_.isValid());
}

std::string TScratch::Path(const std::string& relative) const {
    return relative.empty() ? dir_.path().toStdString()
                            : dir_.filePath(QString::fromStdString(relative)).toStdString();
}

}  // namespace publishtest
