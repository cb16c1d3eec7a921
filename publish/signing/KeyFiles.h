#pragma once

#include <string>

#include "publish/common/LocalFiles.h"

// The publisher's own files that options name: keys and passwords. They are read only when they
// are plain files, and the secret key is kept out of what a server folder serves.
namespace publish {

// Reads the file that `option` names into `text` (no copy is left elsewhere in memory, for a
// secret), and says which file it was. Anything but a regular file of at most 64 KiB is refused
// without waiting on it: a FIFO or a device would hold the command for ever. Throws ECannotRun.
TFileIdentity ReadOptionFile(const std::string& option, const std::string& path, std::string& text);

// Where the folder `served` reaches the file `key` under any name: the file itself, a hard link,
// a symbolic link or a bind mount of it, in the folder or any folder below (links to folders
// followed, as a web server may follow them). Empty when it does not.
std::string ServedAlias(const std::string& served, const TFileIdentity& key);

// The server folder (one that holds a list) that a new file at `path` would lie in, at any depth,
// by the path as given or by its real location; empty when there is none.
std::string ServerFolderAround(const std::string& path);

// True when two paths name one file, made already or not: the same file, or the same name in the
// same folder however the paths reach it.
bool NameOneFile(const std::string& a, const std::string& b);

}  // namespace publish
