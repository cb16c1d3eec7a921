#include "publish/common/FolderLevels.h"

#include <unordered_map>

#include "publish/common/NameRules.h"

namespace publish {

namespace {

// The canonical folder of each folder line, remembered for the run of entries that share it.
class TFolderLines {
public:
    const std::string& Canonical(const std::string& line) {
        if (!known_ || line != line_) {
            line_ = line;
            canonical_ = CanonicalFolder(line);
            known_ = true;
        }
        return canonical_;
    }

private:
    std::string line_;
    std::string canonical_;
    bool known_ = false;
};

// The folder the entry's file is saved in; mostly its folder line's.
std::string FileFolder(const TListGroup& entry, TFolderLines& lines) {
    if (FileIsInFolderLine(entry)) return lines.Canonical(entry.Directory);
    return FolderOfPath(entry.Directory + entry.Name);
}

}  // namespace

TFolders FoldersOfEveryInstallation() {
    // The updater reads the installed version from data/cver.txt: its folder is there.
    return {"", kVersionFileFolder};
}

bool MakesFolder(const std::string& folder, TFolders& existing) {
    if (existing.count(folder) || !existing.count(ParentFolder(folder))) return false;
    existing.insert(folder);
    return true;
}

std::vector<TUncreatedFolder> FindUncreatedFolders(const TListEntries& entries) {
    TFolders existing = FoldersOfEveryInstallation();
    TFolderLines lines;
    for (const TListGroup& entry : entries)
        if (IsFetchable(entry)) MakesFolder(lines.Canonical(entry.Directory), existing);
    std::vector<TUncreatedFolder> uncreated;
    std::unordered_map<std::string, std::size_t> reported;  // folder -> index in `uncreated`
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!IsFetchable(entries[i])) continue;
        std::string folder = FileFolder(entries[i], lines);
        if (existing.count(folder)) continue;
        if (auto it = reported.find(folder); it != reported.end()) {
            ++uncreated[it->second].Files;
            continue;
        }
        std::string missing = folder;
        while (!existing.count(ParentFolder(missing))) missing = ParentFolder(missing);
        reported.emplace(folder, uncreated.size());
        uncreated.push_back({i, std::move(folder), std::move(missing), 1});
    }
    return uncreated;
}

}  // namespace publish
