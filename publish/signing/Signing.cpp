#include "publish/signing/Signing.h"

#include <filesystem>
#include <set>
#include <stdexcept>

#include "core/FileList.h"
#include "core/Utf8Path.h"
#include "platform/IoError.h"
#include "platform/SaveFile.h"
#include "publish/common/ByHash.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/ServerLock.h"
#include "publish/common/Text.h"
#include "publish/signing/KeyFiles.h"
#include "publish/signing/TerminalPassword.h"
#include "verify/Manifest.h"
#include "verify/ReleaseComment.h"
#include "verify/Sodium.h"

namespace publish {
namespace {

// The first line of the password file, without its line end.
std::string PasswordFromFile(const std::string& path) {
    verify::TWiped text;
    ReadOptionFile("--password-file", path, text.Text);
    std::string password = text.Text.substr(0, text.Text.find_first_of("\r\n"));
    if (password.empty()) throw ECannotRun(path + ": no password on its first line");
    return password;
}

// The names an update fetches: the list, each fetched entry once, and the executable, each with the
// line that names it (0 for the list and the executable).
std::vector<std::pair<std::string, std::size_t>> FetchedNames(const TListEntries& entries) {
    std::vector<std::pair<std::string, std::size_t>> names{{kFileListName, 0}};
    std::set<std::string> seen{kFileListName, kExecutableName};
    for (const TListGroup& entry : entries)
        if (IsFetchable(entry) && seen.insert(entry.Name).second)
            names.emplace_back(entry.Name, entry.Line + 1);
    names.emplace_back(kExecutableName, 0);
    return names;
}

TListEntries ListOf(TServerFolder& folder) {
    const TFetchedList list = folder.FetchList();
    try {
        return ReadListFile(list.Path);
    } catch (const platform::EInOutError& failure) {
        throw ECannotRun(list.Path + ": " + failure.what());
    }
}

// True for a name of a file straight in the folder: what a manifest line may name. Anything else
// would be read from elsewhere (a secret key beside the folder) and vouched for.
bool IsFolderFileName(const std::string& name) {
    return name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Refuses a manifest that does not match the folder: a signature vouches for every byte it names,
// and updaters built with the key stop at a file it leaves out.
void RequireManifestMatches(const TListEntries& entries, TServerFolder& folder,
                            const std::string& manifestText) {
    std::vector<std::string> problems;
    try {
        const verify::TManifest manifest = verify::TManifest::Parse(manifestText);
        for (const auto& [name, line] : FetchedNames(entries))
            if (!manifest.Find(name))
                problems.push_back("it does not name " + Quoted(name) + ", which updates fetch" +
                                   (line ? " (list line " + std::to_string(line) + ")" : std::string()));
        for (const auto& [name, digest] : manifest.Entries()) {
            if (!IsFolderFileName(name)) {
                problems.push_back(Quoted(name) + " is no file of the folder but a path; it was not read");
                continue;
            }
            const std::optional<std::string> actual = folder.Sha256Of(name);
            if (!actual)
                problems.push_back(Quoted(name) + " is missing");
            else if (*actual != digest)
                problems.push_back(Quoted(name) + " has another SHA-256");
        }
    } catch (const verify::EVerifyError& failure) {
        problems.push_back(failure.what());
    }
    if (problems.empty()) return;
    std::string message = folder.Location() + verify::kManifestName + " does not match the folder:";
    for (const std::string& problem : problems) message += "\nkv-publish:   " + problem;
    throw ESignRefused(message);
}

// The release the folder holds, which the signature states for updaters to compare with theirs:
// the first line of its version file, whose bytes the manifest vouches for.
std::string FolderRelease(const TListEntries& entries, TServerFolder& folder) {
    const TListGroup* entry = VersionFileEntry(entries);
    if (!entry)
        throw ESignRefused(std::string("the list has no entry for ") + kVersionFilePath +
                           ", so the signature cannot state the release, and updaters built with the key "
                           "refuse a folder without one");
    std::string version = folder.FirstLine(entry->Name);
    if (const std::string problem = verify::ReleaseVersionProblem(version); !problem.empty())
        throw ESignRefused("the release " + Quoted(version) + " on the first line of " + Quoted(entry->Name) +
                           " cannot be stated in the signature: " + problem);
    return version;
}

// A small file of the folder as served, none when it is not there, or why its transfer failed.
struct TServedText {
    std::optional<std::string> Text;
    std::string Failure;
};

TServedText ServedText(TServerFolder& folder, const std::string& name, std::uint64_t limit) {
    try {
        return {folder.SmallFile(name, limit), {}};
    } catch (const ETransferFailed& failure) {
        return {std::nullopt, failure.Reason()};
    }
}

// Why the folder does not have every object that the manifest names: one line per object that is
// missing or holds other bytes. A second name of the named file is its object without a read.
std::vector<std::string> ObjectsLacking(const verify::TManifest& manifest, TServerFolder& folder) {
    std::vector<std::string> lacking;
    for (const auto& [name, digest] : manifest.Entries()) {
        const std::string object = ObjectName(digest);
        const std::optional<TFileIdentity> named = IdentityOf(folder.Location() + name);
        if (named && named == IdentityOf(folder.Location() + object)) continue;
        const std::optional<std::string> actual = folder.Sha256Of(object);
        if (!actual)
            lacking.push_back(Quoted(name) + " has no " + object);
        else if (*actual != digest)
            lacking.push_back(object + " (" + Quoted(name) + ") holds other bytes");
    }
    return lacking;
}

// A fresh account has no folder for its keys yet: one made here is its owner's alone.
void MakeKeyFolder(const std::string& keyFile) {
    const std::filesystem::path folder = Utf8Path(keyFile).parent_path();
    std::error_code error;
    if (folder.empty() || std::filesystem::exists(folder, error)) return;
    if (!std::filesystem::create_directories(folder, error) && error)
        throw ECannotRun("cannot create " + Utf8Name(folder) + ": " + error.message());
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
}

}  // namespace

int RunKeygen(const TKeygenOptions& options, const TOutput& output) {
    try {
        // Else the second file written would fail, or take the first one's place, and the pair is lost.
        if (NameOneFile(options.PublicKeyFile, options.SecretKeyFile))
            throw ECannotRun("--public-key " + Shown(options.PublicKeyFile) + " and --secret-key " +
                             Shown(options.SecretKeyFile) + " name one file: give each key its own");
        for (const std::string& path : {options.PublicKeyFile, options.SecretKeyFile})
            if (const TPathKind kind = InfoOf(path).Kind;
                IsLink(path) || (kind != TPathKind::Missing && kind != TPathKind::Unknown))
                throw ECannotRun(path + " exists; it is not replaced");
        if (const std::string served = ServerFolderAround(options.SecretKeyFile); !served.empty())
            throw ESignRefused("the secret key " + Shown(options.SecretKeyFile) +
                               " would lie inside the server folder " + Shown(served) + " (it holds " +
                               kFileListName + "), where anyone could download it: keep it elsewhere");
        verify::TWiped password;
        if (!options.PasswordFile.empty()) password.Text = PasswordFromFile(options.PasswordFile);
        const verify::TSecretKey key = verify::GenerateSecretKey();
        verify::TWiped secretFile{verify::SecretKeyFile(
            key, password.Text.empty() ? std::nullopt : std::optional<std::string>(password.Text))};
        for (const std::string& path : {options.SecretKeyFile, options.PublicKeyFile}) MakeKeyFolder(path);
        CreateNewFile(options.SecretKeyFile, secretFile.Text, true);
        CreateNewFile(options.PublicKeyFile, verify::PublicKeyFile(key.PublicKey()), false);
        if (password.Text.empty())
            output.Err << "kv-publish: warning: the secret key in " << Shown(options.SecretKeyFile)
                       << " has no password: keep it private and never in the server folder; "
                          "'minisign -C -s FILE' adds one\n";
        const std::string line = verify::PublicKeyLine(key.PublicKey());
        output.Out << "Key " << verify::KeyIdText(key.KeyId()) << ": public key in "
                   << Shown(options.PublicKeyFile) << ", secret key in " << Shown(options.SecretKeyFile)
                   << "\n"
                   << "Build the updater with: cmake -DKV_UPDATE_PUBLIC_KEY=" << line << " ...\n";
        return kExitSuccess;
    } catch (const ESignRefused& refusal) {
        output.Err << "kv-publish: refused, nothing was written: " << refusal.what() << '\n';
        return kExitProblems;
    } catch (const ECannotRun& failure) {
        output.Err << "kv-publish: " << failure.what() << '\n';
        return kExitCannotRun;
    } catch (const verify::EVerifyError& failure) {
        output.Err << "kv-publish: " << failure.what() << '\n';
        return kExitCannotRun;
    }
}

namespace {

// A secret in a folder that is served would go to anyone who asks, under any name that reaches it.
void RefuseServedSecret(const std::string& what, const std::string& path, const TFileIdentity& identity,
                        const std::string& server, const std::string& release) {
    for (const auto& [folder, kind] : {std::pair{server, "server"}, std::pair{release, "release"}}) {
        if (folder.empty()) continue;
        if (const std::string alias = ServedAlias(WithSlash(folder), identity); !alias.empty())
            throw ESignRefused(what + " " + Shown(path) + " lies inside the " + kind + " folder (as " +
                               Shown(alias) + "), where anyone can download it: move it out and make a new " +
                               (what == "the secret key" ? "key pair" : "password"));
    }
}

}  // namespace

verify::TSecretKey ReadSigningKey(const std::string& server, const std::string& secretKeyFile,
                                  const std::string& passwordFile, const std::string& release) {
    verify::TWiped keyText;
    const TFileIdentity keyFile = ReadOptionFile("--secret-key", secretKeyFile, keyText.Text);
    RefuseServedSecret("the secret key", secretKeyFile, keyFile, server, release);
    if (!passwordFile.empty())
        if (const std::optional<TFileIdentity> password = IdentityOf(passwordFile))
            RefuseServedSecret("the password file", passwordFile, *password, server, release);
    verify::TWiped password;
    if (verify::SecretKeyIsEncrypted(keyText.Text))
        password.Text = passwordFile.empty() ? PasswordFromTerminal() : PasswordFromFile(passwordFile);
    return verify::ParseSecretKey(
        keyText.Text, password.Text.empty() ? std::nullopt : std::optional<std::string>(password.Text));
}

TSignedFolder SignFolder(const std::string& serverDir, const verify::TSecretKey& key, const TOutput& output) {
    const std::string server = WithSlash(serverDir);
    const auto folder = OpenServerFolder(server);
    const std::optional<std::string> manifestText =
        folder->SmallFile(verify::kManifestName, kManifestSizeLimit);
    if (!manifestText)
        throw ECannotRun(server + verify::kManifestName + ": missing; 'kv-publish release' writes it");
    const TListEntries entries = ListOf(*folder);
    RequireManifestMatches(entries, *folder, *manifestText);
    TSignedFolder done{FolderRelease(entries, *folder), false};
    const std::vector<std::string> lacking = ObjectsLacking(verify::TManifest::Parse(*manifestText), *folder);
    done.ByHash = lacking.empty();
    if (!done.ByHash && InfoOf(server + kByHashTop).Kind == TPathKind::Folder) {
        output.Err << "kv-publish: note: " << Shown(server + kByHashTop)
                   << " has no complete copies by hash, so the signature does not state by-hash and updaters "
                      "fetch the files by name:\n";
        for (const std::string& line : lacking) output.Err << "kv-publish:   " << line << '\n';
    }
    const std::string signature =
        verify::SignatureFile(key, *manifestText, verify::ReleaseComment(done.Release, done.ByHash));
    verify::VerifySignature(key.PublicKey(), verify::ParseSignature(signature), *manifestText);
    platform::TSaveFile file(server + verify::kSignatureName, {.Mode = kServedFileMode});
    if (!file.Open() || !file.Write(signature.data(), signature.size()) || !file.Commit())
        throw ECannotRun(file.Error());
    return done;
}

std::string SignedMessage(const std::string& serverDir, const verify::TSecretKey& key,
                          const TSignedFolder& done) {
    const std::string server = WithSlash(serverDir);
    return "Signed " + Shown(server + verify::kManifestName) + " of release " + Quoted(done.Release) +
           (done.ByHash ? " (by-hash)" : "") + " with key " + verify::KeyIdText(key.KeyId()) + " into " +
           Shown(server + verify::kSignatureName);
}

int RunSign(const TSignOptions& options, const TOutput& output) {
    try {
        if (LooksLikeUrl(options.ServerDir))
            throw ECannotRun(options.ServerDir + ": sign a folder on this machine, then upload it");
        const verify::TSecretKey key =
            ReadSigningKey(options.ServerDir, options.SecretKeyFile, options.PasswordFile);
        if (InfoOf(options.ServerDir).Kind != TPathKind::Folder)
            throw ECannotRun(options.ServerDir + ": not a folder");
        // A release under way would replace the manifest after it was signed.
        const TServerLock lock(options.ServerDir);
        const TSignedFolder done = SignFolder(options.ServerDir, key, output);
        output.Out << SignedMessage(options.ServerDir, key, done) << '\n';
        return kExitSuccess;
    } catch (const ESignRefused& refusal) {
        output.Err << "kv-publish: refused, nothing was signed: " << refusal.what() << '\n';
        return kExitProblems;
    } catch (const ECannotRun& failure) {
        output.Err << "kv-publish: " << failure.what() << '\n';
    } catch (const verify::EVerifyError& failure) {
        output.Err << "kv-publish: " << Shown(options.SecretKeyFile) << ": " << failure.what() << '\n';
    }
    return kExitCannotRun;
}

verify::TPublicKey ReadPublicKeyOption(const std::string& lineOrFile) {
    try {
        return verify::ParsePublicKey(lineOrFile);
    } catch (const verify::EVerifyError&) {
        // Not the key itself: a file that holds it.
    }
    if (const TPathKind kind = InfoOf(lineOrFile).Kind;
        kind == TPathKind::Missing || kind == TPathKind::Unknown)
        throw ECannotRun("--public-key: " + lineOrFile + " is neither a minisign public key nor a file");
    std::string text;
    ReadOptionFile("--public-key", lineOrFile, text);
    try {
        return verify::ParsePublicKey(text);
    } catch (const verify::EVerifyError& failure) {
        throw ECannotRun(lineOrFile + ": " + failure.what());
    }
}

namespace {

// Without the key the signature cannot be verified, but the release it states can be read: one
// other than the folder's signs an older manifest, which every keyed updater refuses.
void CheckSignatureRelease(const TListEntries& entries, TServerFolder& folder, TFindings& findings) {
    const TListGroup* entry = VersionFileEntry(entries);
    const TServedText signature = ServedText(folder, verify::kSignatureName, kSignatureSizeLimit);
    if (!entry || !signature.Text) return;
    std::optional<std::string> stated;
    try {
        stated = verify::ReleaseVersion(verify::ParseSignature(*signature.Text).TrustedComment);
    } catch (const verify::EVerifyError& failure) {
        findings.Error(0, "signature", std::string(verify::kSignatureName) + ": " + failure.what());
        return;
    }
    if (stated && *stated != entry->Version)
        findings.Error(0, "signature-stale",
                       std::string(verify::kSignatureName) + " states release " + Quoted(*stated) +
                           ", but the folder is release " + Quoted(entry->Version) +
                           ": it signs an older manifest, and updaters built with the key refuse the "
                           "folder until 'kv-publish sign' signs it again");
}

}  // namespace

void CheckSignedFolder(const TListEntries& entries, TServerFolder& folder, const verify::TPublicKey* trusted,
                       TFindings& findings) {
    // A manifest or signature out of reach is a finding like any file's, and the check goes on.
    const TServedText served = ServedText(folder, verify::kManifestName, kManifestSizeLimit);
    if (!served.Failure.empty()) {
        findings.Error(0, "manifest",
                       std::string(verify::kManifestName) + " cannot be downloaded: " + served.Failure +
                           ": updaters built with a key stop there");
        return;
    }
    const std::optional<std::string>& text = served.Text;
    if (!text) {
        if (trusted)
            findings.Error(
                0, "manifest",
                std::string("no ") + verify::kManifestName + ": updaters built with a key refuse the folder");
        return;
    }
    if (!trusted) CheckSignatureRelease(entries, folder, findings);
    if (trusted) {
        const TServedText signature = ServedText(folder, verify::kSignatureName, kSignatureSizeLimit);
        try {
            if (!signature.Failure.empty())
                throw verify::EVerifyError("cannot be downloaded: " + signature.Failure);
            if (!signature.Text) throw verify::EVerifyError("it is missing");
            verify::VerifySignature(*trusted, verify::ParseSignature(*signature.Text), *text);
        } catch (const verify::EVerifyError& failure) {
            findings.Error(0, "signature",
                           std::string(verify::kSignatureName) + ": " + failure.what() +
                               ": updaters built with this key refuse the folder");
        }
    }
    verify::TManifest manifest;
    try {
        manifest = verify::TManifest::Parse(*text);
    } catch (const verify::EVerifyError& failure) {
        findings.Error(0, "manifest", std::string(verify::kManifestName) + ": " + failure.what());
        return;
    }
    for (const auto& [name, line] : FetchedNames(entries)) {
        const std::string* digest = manifest.Find(name);
        if (!digest) {
            findings.Error(line, "manifest-missing",
                           Quoted(name) + " is not in " + verify::kManifestName +
                               ": updaters built with a key stop there");
            continue;
        }
        const std::optional<std::string> actual = folder.Sha256Of(name);
        if (actual && *actual != *digest)
            findings.Error(line, "manifest-mismatch",
                           Quoted(name) + " does not have the SHA-256 that " + verify::kManifestName +
                               " gives it: updaters built with a key stop there");
    }
}

}  // namespace publish
