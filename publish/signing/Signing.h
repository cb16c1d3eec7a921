#pragma once

#include <optional>
#include <stdexcept>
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
// for the release V that the folder's version file holds ("kv-release V by-hash" when the folder
// holds the object of every file it names). 0 signed, 1 refused, 2 could not run.
int RunSign(const TSignOptions& options, const TOutput& output);

// What keeps a folder from being signed: it would hurt players or give the key away. Exit code 1.
class ESignRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The secret key for signing the folder `server` on this machine, asking for its password on the
// terminal when it is encrypted and no password file is given. Throws ESignRefused when the folder,
// or the release folder `release` that is to be served from it, reaches the key or the password
// file under any name, ECannotRun, and verify::EVerifyError for a key that cannot be read.
verify::TSecretKey ReadSigningKey(const std::string& server, const std::string& secretKeyFile,
                                  const std::string& passwordFile, const std::string& release = {});

struct TSignedFolder {
    std::string Release;  // the version the signature states
    bool ByHash = false;  // and that the folder has the object of every file the manifest names
};

// Writes the folder's kv_files.sha256.minisig with `key` (beside it, then in its place), once the
// manifest matches the folder; notes on `output.Err` which objects an incomplete by-hash/ lacks.
// Throws ESignRefused, ECannotRun.
TSignedFolder SignFolder(const std::string& server, const verify::TSecretKey& key, const TOutput& output);

// The message that says the folder was signed.
std::string SignedMessage(const std::string& server, const verify::TSecretKey& key,
                          const TSignedFolder& done);

// Reads a public key from its base64 line or from a file holding it. Throws ECannotRun.
verify::TPublicKey ReadPublicKeyOption(const std::string& lineOrFile);

// The rules on the manifest: it names the list, every fetched file and the executable with their
// SHA-256 (compared with the files where the folder allows), and, given a key, its signature
// verifies with it.
void CheckSignedFolder(const TListEntries& entries, TServerFolder& folder, const verify::TPublicKey* trusted,
                       TFindings& findings);

}  // namespace publish
