#pragma once

#include <optional>
#include <string>

#include "publish/common/Findings.h"
#include "publish/common/ListFile.h"
#include "publish/common/Output.h"
#include "publish/common/ServerFolder.h"
#include "verify/Minisign.h"

namespace publish {

struct TKeygenOptions {
    std::string PublicKeyFile;
    std::string SecretKeyFile;
    std::string PasswordFile;  // empty: the secret key is written unencrypted
};

// `kv-publish keygen`: a minisign key pair. Neither file may exist yet; the secret key file is
// readable by its owner alone and is never printed. 0 made, 2 could not run.
int RunKeygen(const TKeygenOptions& options, const TOutput& output);

struct TSignOptions {
    std::string ServerDir;
    std::string SecretKeyFile;
    std::string PasswordFile;  // for an encrypted key; else a terminal is asked, if there is one
};

// `kv-publish sign`: signs the folder's kv_files.sha256 into kv_files.sha256.minisig, once the
// manifest has been found to match every file it names, with the trusted comment "kv-release V"
// for the release V that the folder's version file holds. 0 signed, 1 refused, 2 could not run.
int RunSign(const TSignOptions& options, const TOutput& output);

// Reads a public key from its base64 line or from a file holding it. Throws ECannotRun.
verify::TPublicKey ReadPublicKeyOption(const std::string& lineOrFile);

// The rules on the manifest: it names the list, every fetched file and the executable with their
// SHA-256 (compared with the files where the folder allows), and, given a key, its signature
// verifies with it.
void CheckSignedFolder(const TListEntries& entries, TServerFolder& folder, const verify::TPublicKey* trusted,
                       TFindings& findings);

}  // namespace publish
