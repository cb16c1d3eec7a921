#pragma once

#include <QTemporaryDir>
#include <map>
#include <string>
#include <vector>

#include "publish/check/Check.h"

namespace publishtest {

// Every file under `root` by relative path, with its bytes (folders only through their files).
using TTree = std::map<std::string, std::string>;
TTree Snapshot(const std::string& root);
// Writes each file of `tree` under `root`, creating folders on the way.
void WriteTree(const std::string& root, const TTree& tree);

// Why symbolic links cannot be made in `folder`; empty when they can. Windows makes them only in
// developer mode or with the privilege, and Wine's CreateSymbolicLinkW says it made one but makes none.
std::string WhyNoLinksIn(const std::string& folder);
// Makes a symbolic link at `path` to `target`, a file or a folder; throws std::filesystem::filesystem_error.
void MakeLink(const std::string& target, const std::string& path);

// A list's text from groups of version, name and folder, lines ended with CR LF.
struct TGroup {
    std::string Version, Name, Folder;
};
std::string ListText(const std::vector<TGroup>& groups);

// Puts the whole game's archive beside the list, as the publisher does once a release is out:
// release does not make it, and check warns without it.
void PutGameArchive(const std::string& server);

// What one run of the program gave.
struct TRun {
    int Code = -1;
    std::string Out;
    std::string Err;
};
// Runs kv-publish in this process with these arguments (the program name is added).
TRun RunKvPublish(const std::vector<std::string>& arguments);

// Brings `installation` up to date from the update folder `server` on this machine by the
// updater's rule: the list's entries whose version sorts above the installed version (the first
// line of data/cver.txt), in order, then the executable. A file the folder lacks stops the update
// there, as a failed download does.
void UpdateFromFolder(TTree& installation, const std::string& server);
// Release `n`'s version: 1.0 for 0, 1.1 for 1 ...
std::string VersionOf(int n);

// The installed version: the first line of data/cver.txt.
std::string InstalledVersion(const TTree& installation);

// A finding reduced to what tests compare: line, severity and rule.
struct TFound {
    std::size_t Line;
    std::string Severity;
    std::string Code;
    bool operator==(const TFound&) const = default;
};
std::vector<TFound> Found(const publish::TFindings& findings);
std::ostream& operator<<(std::ostream& out, const TFound& found);

// A scratch folder for a test, removed afterwards.
class TScratch {
public:
    TScratch();
    std::string Path(const std::string& relative = "") const;

private:
    QTemporaryDir dir_;
};

}  // namespace publishtest
