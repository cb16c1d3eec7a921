#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace verify {
class TSha256;
}

namespace publish {

// What the server folder's files and folders get, whatever the publisher's umask: a web server
// running as another user must read them.
inline constexpr unsigned kServedFileMode = 0644;
inline constexpr unsigned kServedFolderMode = 0755;

// True when both files hold the same bytes; false when `other` is missing or differs in size.
// Throws ECannotRun when `file` cannot be read. When true, `hash` (if given) has been fed all of `file`.
bool SameBytes(const std::string& file, std::uint64_t size, const std::string& other,
               verify::TSha256* hash = nullptr);

// Copies `source` to `target`, readable by all (kServedFileMode): beside it first, then in its place in one
// step, so that a player downloading meanwhile gets the old file or the new one, whole. Not flushed to the
// disk: the caller flushes the folder once (LocalFiles.h's FlushFolder) before writing the list that names
// the copies. Calls `advance` with the bytes of each piece copied, and feeds them to `hash` if given: the
// manifest's digests cost no second read. Throws ECannotRun.
void CopyFile(const std::string& source, const std::string& target,
              const std::function<void(std::uint64_t)>& advance, verify::TSha256* hash = nullptr);

// Replaces the file at `path` with `text` in one step, readable by all. Throws ECannotRun.
void WriteServedText(const std::string& path, const std::string& text);

// The file's bytes, and its SHA-256 in hex. Throw ECannotRun.
std::string ReadWholeFile(const std::string& path);
std::string FileSha256(const std::string& path);

}  // namespace publish
