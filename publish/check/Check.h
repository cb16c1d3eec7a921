#pragma once

#include <cstddef>
#include <string>

#include "publish/common/Findings.h"
#include "publish/common/Output.h"
#include "publish/common/ServerFolder.h"

namespace verify {
struct TPublicKey;
}

namespace publish {

struct TCheckResult {
    std::string File;  // the list's path or URL, as findings name it
    std::size_t Entries = 0;
    TFindings Findings;
};

// Every rule on the folder's list, on the files it names, on the manifest, its objects and its
// patches; given a key, on the manifest's signature too. Throws ECannotRun.
TCheckResult CheckFolder(TServerFolder& folder, const TOutput& output,
                         const verify::TPublicKey* trusted = nullptr);

struct TCheckOptions {
    std::string Where;  // folder path or URL
    bool Json = false;
    std::string PublicKey;      // a minisign public key or its file; empty: the signature is not checked
    TRequestDeadline Deadline;  // of each request to a web server
};

// `kv-publish check`: findings on Out, one a line or as JSON; 0 clean, 1 findings, 2 could not run.
int RunCheck(const TCheckOptions& options, const TOutput& output);

}  // namespace publish
