#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "publish/common/Output.h"
#include "publish/common/ServerFolder.h"

namespace publish {

struct TPlannedDownload {
    std::string Name;       // on the server
    std::string LocalPath;  // where the updater saves it
    std::size_t Line = 0;   // of its entry; 0 for the executable
    std::string Version;
    std::optional<std::uint64_t> Size;  // none when the server does not have it
    std::string Failure;                // why this download fails; empty when it succeeds
    // The size of the patch that the folder serves from the installed release's file to this one; none
    // when the installed version is no release the folder keeps, or it has no patch for the file.
    std::optional<std::uint64_t> PatchSize = std::nullopt;
};

// What an update to the folder's release fetches from one release that the folder keeps, whose
// files the player is taken to hold as that release's manifest names them.
struct TFetchFromRelease {
    std::string Version;
    std::size_t Downloads = 0;
    std::size_t AsPatches = 0;
    std::uint64_t WholeBytes = 0;    // every download whole
    std::uint64_t PatchedBytes = 0;  // each by its patch where there is one
};

struct TSkippedEntry {
    std::size_t Line = 0;
    std::string LocalPath;
    std::string Reason;
};

// What an update from `installed` does, in the updater's order.
struct TUpdatePlan {
    std::string ListFailure;  // why the updater refuses the list itself; then nothing else happens
    std::vector<TPlannedDownload> Downloads;
    std::vector<TSkippedEntry> Skipped;
    std::vector<std::string> CreatedFolders;  // in the order the updater makes them
    std::uint64_t TotalBytes = 0;
    std::chrono::seconds LeastTime{0};  // one timer tick per download
    // The first download that fails, where the update stops; none when it completes.
    std::optional<std::size_t> StopsAt;
    // For a folder whose manifest names a patch index: TotalBytes with the downloads that have a
    // patch fetched as one, and the same for each release the record keeps, newest first.
    bool HasPatches = false;
    std::uint64_t PatchedBytes = 0;
    std::vector<TFetchFromRelease> FromKeptReleases;
};

// Replays the updater against the folder for an installation at `installed`, which is taken to
// hold every file the list gives at a version up to `installed`; with the patches the folder
// offers, for updaters that apply them, when `installed` is a release it keeps. Throws ECannotRun.
TUpdatePlan PlanUpdate(TServerFolder& folder, const std::string& installed, const TOutput& output);

struct TPlanOptions {
    std::string Where;
    std::string Installed;
};

// `kv-publish plan`: 0 when the update completes, 1 when it stops early, 2 could not run.
int RunPlan(const TPlanOptions& options, const TOutput& output);

}  // namespace publish
