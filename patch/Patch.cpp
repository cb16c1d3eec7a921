#include "patch/Patch.h"

// For ZSTD_c_stableInBuffer alone, a parameter value zstd has accepted since 1.4.6.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/MappedFile.h"
#include "platform/SaveFile.h"

namespace patch {
namespace {

using platform::TMappedFile;

// zstd's largest window on 64-bit systems: every reference of a frame reaches back at most this far.
constexpr int kLargestWindowLog = 31;
constexpr std::uint64_t kLargestWindow = std::uint64_t{1} << kLargestWindowLog;

struct TFreeCCtx {
    void operator()(ZSTD_CCtx* cctx) const { ZSTD_freeCCtx(cctx); }
};
struct TFreeDCtx {
    void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

bool Whole(std::uint64_t oldSize, std::uint64_t newSize, const TPatchLayout& layout) {
    return oldSize <= layout.WholeLimit && newSize <= layout.WholeLimit - oldSize;
}

std::uint64_t SegmentCount(std::uint64_t oldSize, std::uint64_t newSize, const TPatchLayout& layout) {
    if (layout.Segment == 0) throw EPatchError("a patch layout with empty segments");
    if (Whole(oldSize, newSize, layout) || newSize == 0) return 1;
    return newSize / layout.Segment + (newSize % layout.Segment != 0 ? 1 : 0);
}

// The mapping, with its failure as ours.
template <typename... TArgs>
TMappedFile Map(TMappedFile (*map)(const std::string&, TArgs...), const std::string& path, TArgs... args) {
    try {
        return map(path, args...);
    } catch (const platform::EMappedFileError& e) {
        throw EPatchError(e.what(), e.DiskFull());
    }
}

// Advance, told each amount once.
class TProgress {
public:
    explicit TProgress(const std::function<void(std::uint64_t)>& advance) : advance_(advance) {}
    void operator()(std::uint64_t done) {
        if (!advance_ || done == reported_) return;
        reported_ = done;
        advance_(done);
    }

private:
    const std::function<void(std::uint64_t)>& advance_;
    std::uint64_t reported_ = UINT64_MAX;
};

void CheckZstd(std::size_t result, const std::string& context) {
    if (ZSTD_isError(result)) throw EPatchError(context + ": " + ZSTD_getErrorName(result));
}

// The smallest window that holds the prefix and the segment, so that a frame can refer to any byte
// of its prefix and a small file gets a small window.
int WindowLog(const TPatchSegment& segment) {
    const std::uint64_t span = segment.OldLength + segment.NewLength;
    if (span > kLargestWindow) throw EPatchError("a patch layout whose frames exceed zstd's window");
    int log = ZSTD_WINDOWLOG_MIN;
    while ((std::uint64_t{1} << log) < span) ++log;
    return log;
}

void SetUpFrame(ZSTD_CCtx* cctx, const TPatchSegment& segment, const TMappedFile& old, int level,
                const std::string& context) {
    CheckZstd(ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters), context);
    CheckZstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level), context);
    CheckZstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1), context);
    CheckZstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, WindowLog(segment)), context);
    CheckZstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1), context);
    CheckZstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1), context);
    // Compresses straight from the mapping: otherwise zstd copies the input into a buffer as large
    // as the window, gigabytes for a large file.
    CheckZstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_stableInBuffer, 1), context);
    CheckZstd(ZSTD_CCtx_setPledgedSrcSize(cctx, segment.NewLength), context);
    CheckZstd(ZSTD_CCtx_refPrefix(cctx, old.Data() + segment.OldOffset, segment.OldLength), context);
}

// One frame, written out in pieces as zstd gives them; returns its size.
std::uint64_t WriteFrame(ZSTD_CCtx* cctx, const std::uint8_t* data, const TPatchSegment& segment,
                         platform::TSaveFile& out, TProgress& progress, const std::string& context) {
    std::vector<char> buffer(ZSTD_CStreamOutSize());
    ZSTD_inBuffer in{data + segment.NewOffset, static_cast<std::size_t>(segment.NewLength), 0};
    std::uint64_t written = 0;
    for (std::size_t left = 1; left != 0;) {
        ZSTD_outBuffer piece{buffer.data(), buffer.size(), 0};
        left = ZSTD_compressStream2(cctx, &piece, &in, ZSTD_e_end);
        CheckZstd(left, context);
        if (!out.Write(buffer.data(), piece.pos)) throw EPatchError(out.Error());
        written += piece.pos;
        progress(segment.NewOffset + in.pos);
    }
    return written;
}

struct TFrame {
    const std::uint8_t* Data;
    std::size_t Size;
    std::uint64_t ContentSize;
};

// Calls `each` with every frame of the patch in order; EPatchError for anything but zstd frames that
// state their content size.
template <typename TEach>
void ForEachFrame(const TMappedFile& patch, TEach each) {
    const std::string notPatch = patch.Path() + ": not a patch: ";
    if (patch.Size() == 0) throw EPatchError(notPatch + "the file is empty");
    for (std::uint64_t at = 0; at < patch.Size();) {
        const std::uint8_t* const frame = patch.Data() + at;
        const auto left = static_cast<std::size_t>(patch.Size() - at);
        const std::string where = "at byte " + std::to_string(at) + ": ";
        // Skippable frames and the legacy formats would be taken too, yet no patch holds them.
        const std::uint32_t magic =
            left < 4 ? 0 : frame[0] | frame[1] << 8 | frame[2] << 16 | std::uint32_t{frame[3]} << 24;
        if (magic != ZSTD_MAGICNUMBER) throw EPatchError(notPatch + where + "no zstd frame");
        const std::size_t size = ZSTD_findFrameCompressedSize(frame, left);
        if (ZSTD_isError(size)) throw EPatchError(notPatch + where + ZSTD_getErrorName(size));
        const unsigned long long content = ZSTD_getFrameContentSize(frame, size);
        if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR)
            throw EPatchError(notPatch + where + "a frame without its content size");
        each(TFrame{frame, size, content});
        at += size;
    }
}

// The segments the patch's frames make, checked against those a patch of the old file has.
std::vector<TPatchSegment> PatchedSegments(const TMappedFile& old, const TMappedFile& patch,
                                           const TPatchLayout& layout) {
    std::uint64_t newSize = 0, count = 0;
    ForEachFrame(patch, [&](const TFrame& frame) {
        if (frame.ContentSize > UINT64_MAX - newSize)
            throw EPatchError(patch.Path() + ": not a patch: too large");
        newSize += frame.ContentSize;
        ++count;
    });
    const std::string misfit =
        patch.Path() + ": not a patch for " + old.Path() + ": its frames do not fit its size";
    // Counted first: a patch can claim any size, and the segments of a huge one would fill the memory.
    if (SegmentCount(old.Size(), newSize, layout) != count) throw EPatchError(misfit);
    std::vector<TPatchSegment> segments = PatchSegments(old.Size(), newSize, layout);
    std::size_t i = 0;
    ForEachFrame(patch, [&](const TFrame& frame) {
        if (frame.ContentSize != segments[i++].NewLength) throw EPatchError(misfit);
    });
    return segments;
}

// Whether two names lead to one file; false when either does not exist.
bool SameFile(const std::string& one, const std::string& other) {
    const auto path = [](const std::string& utf8) {
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    };
    try {
        std::error_code error;
        return std::filesystem::equivalent(path(one), path(other), error);
    } catch (const std::exception&) {
        return false;  // a name the system cannot spell, which opening it refuses in turn
    }
}

}  // namespace

std::vector<TPatchSegment> PatchSegments(std::uint64_t oldSize, std::uint64_t newSize,
                                         const TPatchLayout& layout) {
    const std::uint64_t count = SegmentCount(oldSize, newSize, layout);
    if (Whole(oldSize, newSize, layout)) return {{0, newSize, 0, oldSize}};
    std::vector<TPatchSegment> segments;
    segments.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t offset = i * layout.Segment;
        const std::uint64_t length = std::min(layout.Segment, newSize - offset);
        const std::uint64_t oldStart = std::min(oldSize, offset - std::min(offset, layout.Margin));
        const std::uint64_t reach = layout.Segment + layout.Margin;
        const std::uint64_t oldEnd = offset > oldSize || reach > oldSize - offset ? oldSize : offset + reach;
        segments.push_back({offset, length, oldStart, oldEnd - oldStart});
    }
    return segments;
}

std::uint64_t MakePatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
                        const TMakeSettings& settings) {
    const TMappedFile old = Map(&TMappedFile::Open, oldPath);
    const TMappedFile made = Map(&TMappedFile::Open, newPath);
    const std::string context = "cannot make a patch from " + oldPath + " to " + newPath;
    const std::unique_ptr<ZSTD_CCtx, TFreeCCtx> cctx(ZSTD_createCCtx());
    if (!cctx) throw EPatchError(context + ": out of memory");
    platform::TSaveFile out(patchPath, {.RemoveStaleOnOpen = false, .FlushOnCommit = false});
    if (!out.Open()) throw EPatchError(out.Error());
    TProgress progress(settings.Advance);
    std::uint64_t written = 0;
    for (const TPatchSegment& segment : PatchSegments(old.Size(), made.Size(), settings.Layout)) {
        SetUpFrame(cctx.get(), segment, old, settings.Level, context);
        written += WriteFrame(cctx.get(), made.Data(), segment, out, progress, context);
        progress(segment.NewOffset + segment.NewLength);
    }
    if (!out.Commit()) throw EPatchError(out.Error());
    return written;
}

std::uint64_t PatchedSize(const std::string& patchPath) {
    const TMappedFile patch = Map(&TMappedFile::Open, patchPath);
    std::uint64_t size = 0;
    ForEachFrame(patch, [&](const TFrame& frame) {
        if (frame.ContentSize > UINT64_MAX - size)
            throw EPatchError(patch.Path() + ": not a patch: too large");
        size += frame.ContentSize;
    });
    return size;
}

std::uint64_t ApplyPatch(const std::string& oldPath, const std::string& patchPath, const std::string& outPath,
                         const TApplySettings& settings) {
    const TMappedFile old = Map(&TMappedFile::Open, oldPath);
    const TMappedFile patch = Map(&TMappedFile::Open, patchPath);
    const std::vector<TPatchSegment> segments = PatchedSegments(old, patch, settings.Layout);
    const std::uint64_t newSize = segments.back().NewOffset + segments.back().NewLength;
    // Truncating either would pull the pages from under their mapping.
    if (SameFile(outPath, oldPath) || SameFile(outPath, patchPath))
        throw EPatchError("cannot write " + outPath +
                          ": it is the file the patch is applied to or the patch");

    const std::unique_ptr<ZSTD_DCtx, TFreeDCtx> dctx(ZSTD_createDCtx());
    if (!dctx) throw EPatchError("cannot apply " + patchPath + ": out of memory");
    CheckZstd(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kLargestWindowLog),
              "cannot apply " + patchPath);
    TMappedFile out = Map(&TMappedFile::Create, outPath, newSize);
    const std::string notFor = patchPath + ": not a patch for " + oldPath + ": ";
    std::size_t i = 0;
    ForEachFrame(patch, [&](const TFrame& frame) {
        if (settings.Stopped && settings.Stopped()) throw EPatchError("stopped");
        const TPatchSegment& segment = segments[i++];
        const std::size_t done =
            ZSTD_DCtx_refPrefix(dctx.get(), old.Data() + segment.OldOffset, segment.OldLength);
        if (ZSTD_isError(done)) throw EPatchError(notFor + ZSTD_getErrorName(done));
        // Straight into the mapping: the output is the window, so no buffer of its size is needed.
        const std::size_t made = ZSTD_decompressDCtx(dctx.get(), out.WritableData() + segment.NewOffset,
                                                     segment.NewLength, frame.Data, frame.Size);
        if (ZSTD_isError(made)) throw EPatchError(notFor + ZSTD_getErrorName(made));
        if (made != segment.NewLength) throw EPatchError(notFor + "a frame shorter than it says");
    });
    try {
        out.Flush();
    } catch (const platform::EMappedFileError& e) {
        throw EPatchError(e.what(), e.DiskFull());
    }
    return newSize;
}

}  // namespace patch
