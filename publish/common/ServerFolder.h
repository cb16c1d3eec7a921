#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "publish/common/HttpSession.h"

namespace publish {

// What the server holds under one name, as the updater's download would find it.
struct TServedFile {
    enum class TState { Present, Missing, Unusable };
    TState State = TState::Missing;
    std::uint64_t Size = 0;
    std::string Problem;  // why it is Unusable ("HTTP status 403", "a folder", ...)
};

// The server's list, fetched into a local file that the list reader can open.
struct TFetchedList {
    std::string Path;
    std::uint64_t Size = 0;
    std::string Problem;     // why the updater would not accept the list as served; empty if it would
    bool OverLimit = false;  // larger than the updater reads: Path holds only its start
};

// An update folder, on this machine or on a web server. Failures to reach it throw ECannotRun.
class TServerFolder {
public:
    virtual ~TServerFolder() = default;

    // The folder as given, ending in "/".
    const std::string& Location() const { return location_; }
    // Where the list is, for messages.
    std::string ListLocation() const;
    // True for a folder on a web server.
    virtual bool IsRemote() const = 0;

    virtual TFetchedList FetchList() = 0;
    virtual TServedFile Probe(const std::string& name) = 0;
    // The first line of a small file, read as the updater reads data/cver.txt; empty when it
    // cannot be had.
    virtual std::string FirstLine(const std::string& name) = 0;
    // A small file's bytes, or nullopt when the folder does not serve it; over `limit` bytes
    // throws ECannotRun.
    virtual std::optional<std::string> SmallFile(const std::string& name, std::uint64_t limit) = 0;
    // The SHA-256 of a file in hex; nullopt when it cannot be had. On a web server that would mean
    // downloading every file: nullopt there, and the updater checks each as it downloads it.
    virtual std::optional<std::string> Sha256Of(const std::string& name) = 0;

protected:
    explicit TServerFolder(std::string location);

private:
    std::string location_;
};

// True when `where` starts with a URL scheme ("http://", "ftp://" ...).
bool LooksLikeUrl(const std::string& where);

// A folder path or an http(s) URL, whose requests each have `deadline`. Throws ECannotRun for
// another scheme.
std::unique_ptr<TServerFolder> OpenServerFolder(const std::string& where,
                                                const TRequestDeadline& deadline = {});

}  // namespace publish
