#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "publish/common/Output.h"

namespace publish {

// Prune removes nothing when it cannot tell what the releases it keeps name (no record of
// releases, a kept release's manifest gone): exit code 1.
class EPruneRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TPruneResult {
    std::vector<std::string> Kept;     // the versions whose objects stay, newest first
    std::vector<std::string> Removed;  // object names
    std::uint64_t Bytes = 0;
};

// Removes the objects in `server`'s by-hash/sha256/ that neither the last `keep` releases of the
// record (their manifests, and what those name) nor the folder's current manifest name, but for the
// patches that their patch indexes list between two of the files kept; nothing outside by-hash/sha256/. The
// caller holds the folder's lock. `announce` gets each object's name before it goes. Throws EPruneRefused,
// ECannotRun.
TPruneResult PruneObjects(const std::string& server, std::size_t keep,
                          const std::function<void(const std::string&)>& announce = nullptr);

// The lines that report a prune: each object removed, then a summary.
void PrintPrune(std::ostream& out, const std::string& server, const TPruneResult& result);

struct TPruneOptions {
    std::string ServerDir;
    std::size_t Keep = 3;
};

// `kv-publish prune`: 0 pruned, 1 refused (nothing removed), 2 could not run or the folder is in use.
int RunPrune(const TPruneOptions& options, const TOutput& output);

}  // namespace publish
