/*
 * Reads, compares, copies and writes whole files. Copying, hashing and reading into memory share
 * one loop that hands over a buffer at a time, while the comparison runs its own loop over two
 * files in step. A hash passed in is fed from the bytes already read, and failures leave as
 * ECannotRun.
 */
#include "publish/common/FileBytes.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/SaveFile.h"
#include "publish/common/CannotRun.h"
#include "publish/common/LocalFiles.h"
#include "verify/Sha256.h"

namespace publish {
namespace {

constexpr std::size_t kPiece = std::size_t{256} * 1024;

// Takes the reason from errno, so call it straight after the read or open that failed.
[[noreturn]] void CannotRead(const std::string& path) {
    throw ECannotRun("cannot read " + path + ": " + std::strerror(errno));
}

// Hands the file's bytes to `piece` in order, a buffer at a time.
void ForEachPiece(const std::string& path, const std::function<void(const char*, std::size_t)>& piece) {
    TReadFile in(path);
    if (!in.IsOpen()) CannotRead(path);
    const auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
    for (;;) {
        // A negative count is a failure and zero the end of the file, so an empty file never
        // reaches `piece`.
        const std::int64_t n = in.ReadFull(buffer.get(), kPiece);
        if (n < 0) CannotRead(path);
        if (n == 0) return;
        piece(buffer.get(), static_cast<std::size_t>(n));
    }
}

}  // namespace

bool SameBytes(const std::string& file, std::uint64_t size, const std::string& other, verify::TSha256* hash) {
    const TPathInfo info = InfoOf(other);
    if (info.Kind != TPathKind::File || info.Size != size) return false;
    TReadFile a(file);
    if (!a.IsOpen()) CannotRead(file);
    TReadFile b(other);
    if (!b.IsOpen()) return false;
    const auto bufferA = std::make_unique_for_overwrite<char[]>(kPiece);
    const auto bufferB = std::make_unique_for_overwrite<char[]>(kPiece);
    for (;;) {
        const std::int64_t n = a.ReadFull(bufferA.get(), kPiece);
        if (n < 0) CannotRead(file);
        const std::int64_t m = b.ReadFull(bufferB.get(), kPiece);
        // Comparing the counts relies on ReadFull filling the buffer until the file ends: 600 KiB
        // comes as 256, 256 and 88 from both files. A failed read of `other` gives a negative
        // count, which differs from `n` and so means "not the same" without throwing.
        if (m != n) return false;
        if (n == 0) return true;
        // The hash is fed before the bytes are compared, so after a false result it may hold part
        // of `file`: start a new one then.
        if (hash) hash->Update(bufferA.get(), static_cast<std::size_t>(n));
        if (std::memcmp(bufferA.get(), bufferB.get(), static_cast<std::size_t>(n)) != 0) return false;
    }
}
void CopyFile(const std::string& source, const std::string& target,
              const std::function<void(std::uint64_t)>& advance, verify::TSha256* hash) {
    platform::TSaveFile out(target,
                            {.RemoveStaleOnOpen = false, .FlushOnCommit = false, .Mode = kServedFileMode});
    if (!out.Open()) throw ECannotRun(out.Error());
    // A failed read or write throws out of the loop, so Commit is not reached and `target` is not
    // replaced.
    ForEachPiece(source, [&](const char* bytes, std::size_t size) {
        if (!out.Write(bytes, size)) throw ECannotRun(out.Error());
        if (hash) hash->Update(bytes, size);
        if (advance) advance(size);
    });
    if (!out.Commit()) throw ECannotRun(out.Error());
}

std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    ForEachPiece(path, [&](const char* piece, std::size_t size) { bytes.append(piece, size); });
    return bytes;
}

std::string FileSha256(const std::string& path) {
    verify::TSha256 hash;
    ForEachPiece(path, [&](const char* piece, std::size_t size) { hash.Update(piece, size); });
    return hash.FinalHex();
}

void WriteServedText(const std::string& path, const std::string& text) {
    platform::TSaveFile file(path, {.Mode = kServedFileMode});
    if (!file.Open() || !file.Write(text.data(), text.size()) || !file.Commit())
        throw ECannotRun(file.Error());
}

}  // namespace publish
