#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/WriterLock.h"
#include "verify/Sha256.h"

namespace net {

// What a file download has kept of its body so far, as its record beside the target says.
struct TPartialRecord {
    std::string URL;
    std::int64_t Total = 0;      // the whole file's length, as the first response announced it
    std::string Validator;       // the first response's strong ETag, else its Last-Modified; may be empty
    std::string ExpectedSHA256;  // hex, when the whole file's digest is checked at the end
    std::int64_t Kept = 0;       // bytes known to be on the disk
};

// A record's text as WriteRecord writes it; none when it is not one, or its validator is neither
// a strong ETag nor an HTTP-date.
std::optional<TPartialRecord> ParsePartialRecord(const std::string& text);

// A file download writes its body into a file of its own beside the target (DataName), so that
// the bytes that arrived outlive a failed try, a killed program or a lost power supply; a record
// (RecordName) says what they are. The target itself is replaced only by the whole, checked file.
// The names depend on the target's path alone and look like no file of a game: hidden, and of a
// fixed length, however long the target's name.
//
// One writer at a time: a download claims the data file (see TWriterLock) before it reads the
// record and holds it until it ends, and one that finds it claimed by another process goes without.
class TPartialDownload final {
public:
    explicit TPartialDownload(const std::string& target);

    const std::string& DataName() const { return dataName_; }
    const std::string& RecordName() const { return recordName_; }
    // Where a patch for the target is fetched to, before it is applied into the data file.
    const std::string& PatchName() const { return patchName_; }

    // Makes this download the data file's one writer, until it is destroyed; false when another
    // holds it or the name is no plain file's. Then nothing of it may be read, written or removed.
    bool Claim();
    // The record, if there is a readable one that is no other file's second name.
    std::optional<TPartialRecord> ReadRecord() const;
    // Replaces the record in one step; false when it cannot be written (the bytes are then not
    // resumed, which costs time but nothing else).
    bool WriteRecord(const TPartialRecord& record) const;
    // The data file's size; none when there is no such plain file.
    std::optional<std::int64_t> DataSize() const;
    // Removes the data and the record.
    void Remove() const;
    // Removes the record alone: the data file stays, claimed, to be written anew from its start.
    void Forget() const;

private:
    std::string dataName_;
    std::string recordName_;
    std::string patchName_;
    platform::TWriterLock lock_;
};

// True for the name (without folders) of a partial download's data, record or patch.
bool IsPartialDownloadName(const std::string& name);
// Removes every partial download's data, record and patch in `folder` ("" is the current one, else it
// ends with a separator) that no other download holds: called once an update has completed, when
// none is wanted any more.
void RemovePartialDownloadsIn(const std::string& folder);
// The same in each folder that holds one of `targets` (paths of files), once per folder.
void RemovePartialDownloadsBeside(const std::vector<std::string>& targets);

}  // namespace net
