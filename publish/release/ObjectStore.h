#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace publish {

// True for the name (from the server folder) of a file an object is staged in for a moment.
bool IsStagedCopyName(const std::string& name);

// Writes a server folder's objects (by-hash/sha256/<hex>, see ByHash.h) during a release, which
// holds the folder's lock. An object that is there already is left alone: its name is its content,
// so a release run again after a stop finds its work done. Objects are hard links to the named
// files where the file system allows, else copies; neither is flushed here.
class TObjectStore final {
public:
    // `announce` is called with each object's name before it is written (TReleaseOptions::BeforeChange);
    // it is kept by reference, so that one callback counts every change of the release.
    TObjectStore(const std::string& server, const std::function<void(const std::string&)>& announce);

    // Creates by-hash/sha256/ where missing and removes what a stopped release left half made.
    // Throws ECannotRun, as do all below.
    void Prepare();
    // The object of the folder's file `name`, whose SHA-256 is `hex`.
    void StoreNamed(const std::string& name, const std::string& hex);
    // The object holding `bytes`; returns its digest.
    std::string StoreText(const std::string& bytes);
    // The object holding a copy of `source` (a release file); returns its digest. `advance` gets
    // the bytes copied.
    std::string StoreCopy(const std::string& source, const std::function<void(std::uint64_t)>& advance);
    // Replaces the folder's file `name` with the object `hex` in one step: a second name of it where
    // the file system allows, else a copy.
    void PlaceNamed(const std::string& hex, const std::string& name);

    // The object `hex`'s path, and whether the store holds it.
    std::string PathOf(const std::string& hex) const;
    bool Exists(const std::string& hex) const;
    // Where another writer makes a file that becomes an object once it is finished (a patch), beside
    // the objects; announced, and emptied of what an earlier one left.
    std::string BeginStaged();
    // Makes the finished file at BeginStaged()'s path the object of its content, readable by all, and
    // returns its digest; an object that is there already stays, and the staged file goes.
    std::string AdoptStaged();
    // Removes the staged file, which is not kept.
    void DropStaged();

    // Objects this run wrote: as links, as copies.
    std::size_t Linked() const { return linked_; }
    std::size_t Copied() const { return copied_; }

private:
    // Puts the finished file `staged` at the object's name, or drops it when the object is there;
    // true when it was put.
    bool Adopt(const std::string& staged, const std::string& hex);

    const std::string server_;  // ending in "/"
    const std::string folder_;  // its by-hash/sha256/
    const std::function<void(const std::string&)>& announce_;
    std::size_t linked_ = 0;
    std::size_t copied_ = 0;
};

}  // namespace publish
