/*
 * Keeps an unfinished download's bytes beside its target, with a small text record that says what
 * they are, and clears such leftovers away. All names derive from a hash of the target's path, so
 * a later run finds the same files without any index. A caller claims the data file first, then
 * compares the record with the data size to decide what can be resumed. Reading is strict: a
 * record that is damaged, too large or inconsistent counts as none. The cleanup functions
 * recognise files by the shape of their names alone and take the same claim before they delete
 * data.
 */
#include "net/PartialDownload.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "core/Utf8Path.h"
#include "net/DiskSpace.h"
#include "net/ResponseHead.h"
#include "platform/SaveFile.h"

namespace net {
namespace {

constexpr char kPrefix[] = ".kvpartial-";
constexpr char kDataSuffix[] = ".part";
constexpr char kRecordSuffix[] = ".info";
constexpr char kPatchSuffix[] = ".patch";
constexpr std::size_t kKeyHexDigits = 16;
constexpr char kRecordHeading[] = "kickvale partial download 1";
constexpr std::int64_t kLargestRecord = std::int64_t{64} * 1024;

// The target's path decides the name, so that each target has one; the names are never shown.
std::string Stem(const std::string& target) {
    // The path is hashed as it is spelled, so two spellings of one file get two stems. With a
    // suffix the name is 11 + 16 + 5 = 32 characters, or 33 for a patch.
    const std::string key = verify::Sha256Hex(target).substr(0, kKeyHexDigits);
    return FolderOf(target) + kPrefix + key;
}

std::optional<std::int64_t> Number(const std::string& text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;  // not "-0"
    std::int64_t value = 0;
    // from_chars stops at the first character that is no digit, so "12x" is caught by the end
    // check; a number too large for 64 bits sets ec.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(Utf8Path(path), error);
    // Checked before reading, so that a huge file under the record's name is never loaded into
    // memory. An empty file passes here and fails later for want of a heading.
    if (error || size > static_cast<std::uintmax_t>(kLargestRecord)) return std::nullopt;
    std::ifstream in(Utf8Path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return std::nullopt;
    return text.str();
}

}  // namespace

// Each line is split at its first space, so a value may itself hold spaces, as an HTTP-date does.
// One unknown key or bad number refuses the whole record; of a repeated key the last value counts.
std::optional<TPartialRecord> ParsePartialRecord(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kRecordHeading) return std::nullopt;
    TPartialRecord record;
    bool total = false, kept = false;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (key == "url") {
            record.URL = value;
        } else if (key == "validator") {
            record.Validator = value;
        } else if (key == "sha256") {
            record.ExpectedSHA256 = value;
        } else if (key == "total" && Number(value)) {
            record.Total = *Number(value);
            total = true;
        } else if (key == "kept" && Number(value)) {
            record.Kept = *Number(value);
            kept = true;
        } else {
            return std::nullopt;
        }
    }
    // Total and kept must both have been present, since their default of 0 would look like a real
    // value. Kept may equal Total (all bytes there), but "total 400" with "kept 500" is refused.
    if (!total || !kept || record.URL.empty() || record.Kept > record.Total) return std::nullopt;
    // It goes into If-Range as it stands: only what a response's Validator() could have given.
    if (!record.Validator.empty() && !IsStrongETag(record.Validator) && !IsHttpDate(record.Validator))
        return std::nullopt;
    return record;
}

TPartialDownload::TPartialDownload(const std::string& target)
    : dataName_(Stem(target) + kDataSuffix),
      recordName_(Stem(target) + kRecordSuffix),
      patchName_(Stem(target) + kPatchSuffix) {}

bool TPartialDownload::Claim() {
    return lock_.Claim(dataName_) == platform::TWriterLock::TClaim::Held;
}

std::optional<TPartialRecord> TPartialDownload::ReadRecord() const {
    try {
        // The system's own count of names: Windows' C++ library says 1 for any file.
        if (platform::HardLinkCount(recordName_) != 1u) return std::nullopt;
        const std::optional<std::string> text = ReadSmallFile(recordName_);
        return text ? ParsePartialRecord(*text) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;  // a name the file system cannot take has no record
    }
}

bool TPartialDownload::WriteRecord(const TPartialRecord& record) const {
    // An empty validator or digest still gets its line, "validator " with nothing after the space,
    // which the parser reads back as empty. Keys and heading must match ParsePartialRecord, or
    // every record is refused.
    const std::string text = std::string(kRecordHeading) + "\nurl " + record.URL + "\ntotal " +
                             std::to_string(record.Total) + "\nvalidator " + record.Validator + "\nsha256 " +
                             record.ExpectedSHA256 + "\nkept " + std::to_string(record.Kept) + "\n";
    platform::TSaveFile::TOptions options;
    options.RemoveStaleOnOpen = false;  // the download's own target did that already
    platform::TSaveFile file(recordName_, options);
    // The chain stops at the first failure, so Commit is reached only when the whole text was
    // written.
    return file.Open() && file.Write(text.data(), text.size()) && file.Commit();
}

std::optional<std::int64_t> TPartialDownload::DataSize() const {
    try {
        std::error_code error;
        const std::filesystem::path path = Utf8Path(dataName_);
        // symlink_status does not follow links: a symbolic link in the data file's place gives no
        // size, even if it points to a plain file.
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
            return std::nullopt;
        const auto size = std::filesystem::file_size(path, error);
        if (error) return std::nullopt;
        return static_cast<std::int64_t>(size);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A file that is already missing is no error, and a failed first removal does not prevent the
// second. The patch stays, because RunPatched decides whether it is kept for resuming.
void TPartialDownload::Remove() const {
    std::error_code ignored;
    try {
        std::filesystem::remove(Utf8Path(dataName_), ignored);
        std::filesystem::remove(Utf8Path(recordName_), ignored);
    } catch (const std::exception&) {
    }
}

// Must come before the data file is overwritten with other content; otherwise an interrupted run
// would leave a record that vouches for bytes no longer there.
void TPartialDownload::Forget() const {
    std::error_code ignored;
    try {
        std::filesystem::remove(Utf8Path(recordName_), ignored);
    } catch (const std::exception&) {
    }
}

bool IsPartialDownloadName(const std::string& name) {
    const std::size_t prefix = sizeof kPrefix - 1;
    if (name.compare(0, prefix, kPrefix) != 0) return false;
    const std::size_t dot = name.rfind('.');
    const std::string suffix = dot == std::string::npos ? std::string() : name.substr(dot);
    if (suffix != kDataSuffix && suffix != kRecordSuffix && suffix != kPatchSuffix) return false;
    // The exact length also keeps the loop below inside the name.
    if (name.size() != prefix + kKeyHexDigits + suffix.size()) return false;
    for (std::size_t i = prefix; i < prefix + kKeyHexDigits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void RemovePartialDownloadsIn(const std::string& folder) {
    std::set<std::string> stems;  // of the partial downloads found, with the folder
    std::error_code error;
    try {
        const std::filesystem::path path = Utf8Path(folder.empty() ? "." : folder);
        // The error code covers opening the folder; a failure while stepping on throws instead,
        // and the stems gathered until then are still cleaned below. Deleting waits until the
        // listing is over, so the folder does not change under the iterator.
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
            const std::string name = Utf8Name(entry.path().filename());
            // Data, record and patch of one download reduce to the same stem, so the set handles
            // them once, under one claim.
            if (IsPartialDownloadName(name)) stems.insert(folder + name.substr(0, name.rfind('.')));
        }
    } catch (const std::exception&) {
        // A folder that cannot be read keeps its leftovers; they cost disk space, nothing else.
    }
    for (const std::string& stem : stems) {
        // Another updater's download under way keeps its bytes; a FIFO or a folder in the data
        // file's place stays too, and only its record goes.
        platform::TWriterLock lock;
        // Claiming can itself create an empty data file, for instance where only a record was
        // left; the removal below takes that away too. The lock lasts for one pass of the loop.
        const auto claim = lock.Claim(stem + kDataSuffix);
        std::error_code ignored;
        try {
            if (claim == platform::TWriterLock::TClaim::Held) {
                std::filesystem::remove(Utf8Path(stem + kDataSuffix), ignored);
                // A patch is fetched while the data file is claimed, so holding that claim shows
                // that nobody is writing the patch.
                std::filesystem::remove(Utf8Path(stem + kPatchSuffix), ignored);
            }
            if (claim != platform::TWriterLock::TClaim::Busy)
                std::filesystem::remove(Utf8Path(stem + kRecordSuffix), ignored);
        } catch (const std::exception&) {
        }
    }
}

void RemovePartialDownloadsBeside(const std::vector<std::string>& targets) {
    std::set<std::string> folders;
    // Targets "data/a" and "data/b" share a folder, which is then scanned once.
    for (const std::string& target : targets) folders.insert(FolderOf(target));
    for (const std::string& folder : folders) RemovePartialDownloadsIn(folder);
}

}  // namespace net
