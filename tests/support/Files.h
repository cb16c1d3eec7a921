#pragma once

#include <string>

namespace testsupport {

// Writes `bytes` to `path`, creating missing folders on the way; replaces what was there.
void WriteFile(const std::string& path, const std::string& bytes);
// The file's bytes, or "<missing>" when it cannot be read (so a failure shows it).
std::string ReadFile(const std::string& path);
// True when anything stands at `path`, a dangling link included.
bool FileExists(const std::string& path);

// Linux alone: these fork or read /proc.
#ifndef _WIN32
// Makes the temporary file that a writer of `target` (platform::TSaveFile) leaves when it is killed
// while writing, with the writer gone; its full path, or "" when it could not be made.
std::string LeftoverOfKilledWriter(const std::string& target);

// How many descriptors this process holds open.
int OpenDescriptorCount();
// The descriptor this process holds open on `path`; -1 if none.
int FindOpenDescriptor(const std::string& path);
#endif

}  // namespace testsupport
