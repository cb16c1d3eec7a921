#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

struct TDryRunDownload {
    std::string LocalPath;
    std::optional<std::uint64_t> Size;         // none when the server did not say
    std::optional<std::uint64_t> PatchSize{};  // made by a patch of this size instead
};

// What `kv-update --dry-run` prints: the downloads in the order the update makes them, with their
// sizes in bytes ("?" unknown), and a total; laid out as `kv-publish plan` lists them. A file made by a
// patch counts with the patch's size, and the line says so.
void PrintDryRun(std::ostream& out, const std::vector<TDryRunDownload>& downloads);

// The line after the listing: the bytes the downloaded files take on the disk beside the free space of
// the installation folder (`freeBytes`, none when it cannot be measured), "needs 16,777,216 bytes;
// 8,388,608 free". A file made by a patch takes the whole file's size; unknown sizes are left out,
// and the line says "at least".
void PrintSpaceNeeded(std::ostream& out, const std::vector<TDryRunDownload>& downloads,
                      std::optional<std::uint64_t> freeBytes);

}  // namespace cli
