#pragma once

#include <sys/types.h>

#include <string>

// The publisher's own files that options name: keys and passwords. They are read only when they
// are plain files, and the secret key is kept out of what a server folder serves.
namespace publish {

// Which file a path named when it was read: its device and inode.
struct TFileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
};

// Reads the file that `option` names into `text` (no copy is left elsewhere in memory, for a
// secret). Anything but a regular file of at most 64 KiB is refused without waiting on it: a FIFO
// or a device would hold the command for ever. Throws ECannotRun.
TFileIdentity ReadOptionFile(const std::string& option, const std::string& path, std::string& text);

}  // namespace publish
