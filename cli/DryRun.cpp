/*
 * Turns planned downloads into a numbered listing with a total, and a line on disk space. Both add
 * up the same list differently, since a patch shrinks the transfer but not the finished file.
 */
#include "cli/DryRun.h"

#include <iomanip>

#include "core/ShownText.h"

namespace cli {

void PrintDryRun(std::ostream& out, const std::vector<TDryRunDownload>& downloads) {
    std::uint64_t knownBytes = 0, saved = 0;
    std::size_t unknownSizes = 0, patches = 0;
    out << "Downloads, in order:\n";
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        const TDryRunDownload& d = downloads[i];
        out << std::setw(8) << i + 1 << "  " << Shown(d.LocalPath) << "  ";
        if (d.PatchSize) {
            out << Grouped(*d.PatchSize) << " bytes, a patch for " << (d.Size ? Grouped(*d.Size) : "?")
                << "\n";
            knownBytes += *d.PatchSize;
            ++patches;
            // The sizes are unsigned, so a patch larger than its file must stay out of the
            // subtraction, which would wrap round. A 1,000-byte file with a 200-byte patch adds
            // 200 to knownBytes and 800 to saved.
            if (d.Size && *d.Size > *d.PatchSize) saved += *d.Size - *d.PatchSize;
            continue;
        }
        out << (d.Size ? Grouped(*d.Size) : "?") << " bytes\n";
        if (d.Size)
            knownBytes += *d.Size;
        else
            ++unknownSizes;
    }
    out << "Total: " << downloads.size() << (downloads.size() == 1 ? " download, " : " downloads, ")
        << Grouped(knownBytes) << " bytes";
    if (unknownSizes > 0) out << " and " << unknownSizes << " of unknown size";
    if (patches > 0)
        out << "; " << patches << (patches == 1 ? " patch saves " : " patches save ") << Grouped(saved)
            << " bytes";
    out << '\n';
}

void PrintSpaceNeeded(std::ostream& out, const std::vector<TDryRunDownload>& downloads,
                      std::optional<std::uint64_t> freeBytes) {
    std::uint64_t needed = 0;
    bool unknown = false;
    for (const TDryRunDownload& d : downloads) {
        // PatchSize plays no part here: a patched file of unknown size makes this sum a lower
        // bound, though PrintDryRun does not count it among the unknown sizes.
        if (d.Size)
            needed += *d.Size;
        else
            unknown = true;
    }
    out << "needs " << (unknown ? "at least " : "") << Grouped(needed) << " bytes; "
        << (freeBytes ? Grouped(*freeBytes) + " free" : std::string("free space unknown")) << '\n';
}

}  // namespace cli
