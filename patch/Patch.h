#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Patches between two versions of a file: zstd frames that take the old file as their prefix (zstd's
// "patch from" with long-distance matching), so that a patch holds little more than the bytes that
// changed. Files are mapped, never read whole: making or applying a patch of any size takes little
// memory of its own.
namespace patch {

class EPatchError : public std::runtime_error {
public:
    explicit EPatchError(const std::string& what, bool diskFull = false)
        : std::runtime_error(what), diskFull_(diskFull) {}
    // The disk had no room for the file written: asking again cannot mend it.
    bool DiskFull() const { return diskFull_; }

private:
    bool diskFull_;
};

// How a patch cuts the files; part of the format, so the maker and the applier use the same. zstd's
// window, which must reach from the end of a frame back to the start of its prefix, is at most 2 GiB.
struct TPatchLayout {
    // While the old and the new file together fit in this, the patch is one frame whose prefix is
    // the whole old file.
    std::uint64_t WholeLimit;
    // Larger files: the new file in segments of this many bytes (the last one shorter), a frame each,
    // whose prefix is the old file from Margin bytes before the segment's offset to Margin bytes after
    // offset + Segment, cut to the old file's bounds.
    std::uint64_t Segment;
    std::uint64_t Margin;
};
inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
inline constexpr TPatchLayout kPatchLayout{std::uint64_t{2048} * kMiB, 512 * kMiB, 384 * kMiB};

// One frame's share of the files.
struct TPatchSegment {
    std::uint64_t NewOffset = 0, NewLength = 0;
    std::uint64_t OldOffset = 0, OldLength = 0;  // its prefix
    bool operator==(const TPatchSegment&) const = default;
};

// The frames of a patch from a file of `oldSize` bytes to one of `newSize`, in order; at least one.
std::vector<TPatchSegment> PatchSegments(std::uint64_t oldSize, std::uint64_t newSize,
                                         const TPatchLayout& layout = kPatchLayout);

struct TMakeSettings {
    int Level = 3;  // zstd's compression level: higher takes longer for a little less
    TPatchLayout Layout = kPatchLayout;
    std::function<void(std::uint64_t)> Advance = nullptr;  // bytes of the new file done so far, as it goes
};

// Writes the patch from `oldPath` to `newPath` into `patchPath` and returns its size. The patch is
// written beside `patchPath` and takes its place once whole (platform::TSaveFile), not flushed. The
// same files and settings give the same bytes. Throws EPatchError naming the file that cannot be
// read or written.
std::uint64_t MakePatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
                        const TMakeSettings& settings = {});

struct TApplySettings {
    TPatchLayout Layout = kPatchLayout;
    // Looked at before each frame; true ends with EPatchError("stopped").
    std::function<bool()> Stopped = nullptr;
};

// The size of the file that the patch `patchPath` makes, as its frames state it: the space that
// applying it reserves. Throws EPatchError when the file is no patch.
std::uint64_t PatchedSize(const std::string& patchPath);

// Writes the file that the patch `patchPath` makes of `oldPath` into `outPath` (created or truncated,
// its space reserved before it is written, flushed to the disk at the end) and returns its size. Throws
// EPatchError when the patch is malformed, does not fit the old file, or a file cannot be read or
// written (a disk without room for the result among them, DiskFull() then), or when `outPath` names
// the old file or the patch; `outPath` then holds no meaning.
//
// A patch is known to fit the old file only by what it takes from it: each frame checks what it makes
// (a checksum), so an old file whose bytes the patch uses and that differs from the one it was made
// from is refused, but a patch that uses none of them (made from an empty file, say) applies to any
// file. Nor does anything mark the last frame: a patch cut off exactly between two frames reads as a
// patch for the start of the new file. Check the patch's digest (the patch index names it) before
// applying it, and the result's after.
std::uint64_t ApplyPatch(const std::string& oldPath, const std::string& patchPath, const std::string& outPath,
                         const TApplySettings& settings = {});

}  // namespace patch
