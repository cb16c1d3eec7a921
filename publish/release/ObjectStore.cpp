#include "publish/release/ObjectStore.h"

#include <cerrno>
#include <cstring>

#include "platform/SaveFile.h"
#include "publish/common/ByHash.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/Text.h"
#include "verify/ReleaseComment.h"
#include "verify/Sha256.h"

namespace publish {
namespace {

// Beside the objects, under names that are no digest: a copy whose digest is learnt only as it is
// made, a second name of an object on its way to a named file, and a file another writer makes (a
// patch). One release at a time holds the folder, so fixed names do; a stopped release's leftovers
// go in Prepare.
constexpr char kStagedCopy[] = ".kv-publish-copy";
constexpr char kStagedLink[] = ".kv-publish-link";
constexpr char kStaged[] = ".kv-publish-staged";

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    throw ECannotRun("cannot " + what + " " + path + ": " + std::strerror(errno));
}

void Remove(const std::string& path) {
    if (!RemoveFile(path)) Fail("remove", path);
}

}  // namespace

bool IsStagedCopyName(const std::string& name) {
    return name == std::string(verify::kByHashFolder) + kStagedCopy ||
           name == std::string(verify::kByHashFolder) + kStaged;
}

TObjectStore::TObjectStore(const std::string& server, const std::function<void(const std::string&)>& announce)
    : server_(WithSlash(server)), folder_(server_ + verify::kByHashFolder), announce_(announce) {}

void TObjectStore::Prepare() {
    for (const std::string& folder : {server_ + kByHashTop, folder_})
        if (!MakeServedFolder(folder)) Fail("create", folder);
    platform::TSaveFile::RemoveStale(folder_);
    Remove(folder_ + kStagedCopy);
    Remove(folder_ + kStagedLink);
    Remove(folder_ + kStaged);
}

std::string TObjectStore::PathOf(const std::string& hex) const {
    return folder_ + hex;
}

bool TObjectStore::Exists(const std::string& hex) const {
    const TPathInfo info = InfoOf(PathOf(hex));
    if (info.Kind == TPathKind::Unknown) throw ECannotRun(PathOf(hex) + ": " + info.Error);
    return info.Kind != TPathKind::Missing;
}

void TObjectStore::StoreNamed(const std::string& name, const std::string& hex) {
    if (Exists(hex)) return;
    if (announce_) announce_(ObjectName(hex));
    if (MakeHardLink(server_ + name, PathOf(hex))) {
        ++linked_;
        return;
    }
    if (errno == EEXIST) return;
    // Beside the object first, so that a stop never leaves a part of a file under a digest.
    CopyFile(server_ + name, folder_ + kStagedCopy, nullptr);
    if (Adopt(folder_ + kStagedCopy, hex)) ++copied_;
}

std::string TObjectStore::StoreText(const std::string& bytes) {
    std::string hex = verify::Sha256Hex(bytes);
    if (Exists(hex)) return hex;
    if (announce_) announce_(ObjectName(hex));
    platform::TSaveFile file(PathOf(hex),
                             {.RemoveStaleOnOpen = false, .FlushOnCommit = false, .Mode = kServedFileMode});
    if (!file.Open() || !file.Write(bytes.data(), bytes.size()) || !file.Commit())
        throw ECannotRun(file.Error());
    ++copied_;
    return hex;
}

std::string TObjectStore::StoreCopy(const std::string& source,
                                    const std::function<void(std::uint64_t)>& advance) {
    if (announce_) announce_(std::string(verify::kByHashFolder) + kStagedCopy);
    verify::TSha256 hash;
    CopyFile(source, folder_ + kStagedCopy, advance, &hash);
    std::string hex = hash.FinalHex();
    // Its name is known only now: told as well, so that whoever follows the changes knows it.
    if (announce_ && !Exists(hex)) announce_(ObjectName(hex));
    if (Adopt(folder_ + kStagedCopy, hex)) ++copied_;
    return hex;
}

bool TObjectStore::Adopt(const std::string& staged, const std::string& hex) {
    if (Exists(hex)) {
        Remove(staged);
        return false;
    }
    if (!RenameOver(staged, PathOf(hex))) Fail("rename " + staged + " to", PathOf(hex));
    return true;
}

std::string TObjectStore::BeginStaged() {
    if (announce_) announce_(std::string(verify::kByHashFolder) + kStaged);
    Remove(folder_ + kStaged);
    return folder_ + kStaged;
}

std::string TObjectStore::AdoptStaged() {
    const std::string staged = folder_ + kStaged;
    MakeServedFileMode(staged);
    std::string hex = FileSha256(staged);
    if (announce_ && !Exists(hex)) announce_(ObjectName(hex));
    Adopt(staged, hex);
    return hex;
}

void TObjectStore::DropStaged() {
    Remove(folder_ + kStaged);
}

void TObjectStore::PlaceNamed(const std::string& hex, const std::string& name) {
    if (announce_) announce_(name);
    const std::string link = folder_ + kStagedLink;
    if (!MakeHardLink(PathOf(hex), link)) {
        CopyFile(PathOf(hex), server_ + name, nullptr);
        return;
    }
    if (!RenameOver(link, server_ + name)) Fail("rename " + link + " to", server_ + name);
    // Renaming a name onto another name of the same file leaves both.
    Remove(link);
}

}  // namespace publish
