/*
 * Turns the command line of kv-publish into one call of a Run function and hands its result back
 * as the exit code. RunKvPublish answers the program-wide help and version itself, then looks the
 * first argument up in a table and passes the rest to that command's handler. The handlers all go
 * the same way: Parse, help if asked for, a chain of checks that keeps the first error, and then
 * the options for the Run function. An empty error string means that all is well so far, and the
 * checks themselves read no files.
 */
#include "publish/Commands.h"

#include <QCommandLineParser>
#include <QFile>
#include <functional>
#include <map>

#include "publish/check/Check.h"
#include "publish/common/Output.h"
#include "publish/plan/Plan.h"
#include "publish/release/Prune.h"
#include "publish/release/Release.h"
#include "publish/signing/Signing.h"

namespace publish {
namespace {

// A command is named in three places: here, in the table in RunKvPublish and in its message for an
// unknown command. A new one has to be added to all three, along with a help text of its own.
const char kUsage[] =
    "Usage: kv-publish COMMAND [options] ...\n"
    "Builds and proves the update folder that kickvale-updater fetches from.\n"
    "\n"
    "Commands:\n"
    "  release RELEASE_DIR --version V --server SERVER_DIR [--secret-key FILE]\n"
    "                  publish a release into the update folder (and sign it)\n"
    "  check SERVER_DIR_OR_URL [--json]\n"
    "                  find what would break players' updates\n"
    "  plan SERVER_DIR_OR_URL --installed VERSION\n"
    "                  show what an update from VERSION fetches\n"
    "  keygen --public-key FILE --secret-key FILE\n"
    "                  make a minisign key pair for signing update folders\n"
    "  sign SERVER_DIR --secret-key FILE\n"
    "                  sign the folder's kv_files.sha256 for updaters built with the key\n"
    "  prune SERVER_DIR --keep N\n"
    "                  remove the copies by hash that none of the last N releases names\n"
    "\n"
    "Run 'kv-publish COMMAND --help' for a command's details,\n"
    "'kv-publish --version' for the program's version.\n"
    "Exit codes: 0 success, 1 problems found or release refused, 2 usage error or could not run.\n";

// Numbers in this text are written by hand and have to follow the code: KeepCount supplies the
// default of 3 for --keep, PatchLevel the default of 3 and the range 1 to 19 for --patch-level.
// The text is streamed, not used as a format string, so its percent sign needs no doubling.
const char kReleaseHelp[] =
    "Usage: kv-publish release RELEASE_DIR --version V --server SERVER_DIR [--dry-run] [--no-flush]\n"
    "                          [--keep N] [--secret-key FILE [--password-file FILE] | --unsigned]\n"
    "                          [--changes FILE] [--no-patches | --patch-level N]\n"
    "Updates the flat update folder SERVER_DIR (empty or absent for a first release) to the complete\n"
    "installation RELEASE_DIR. New and changed files get version V, unchanged ones keep theirs;\n"
    "kickvale2.exe is copied but never listed; data/cver.txt must say V and is listed last. Every\n"
    "file the manifest names (the list, the listed files, kickvale2.exe) is also stored as\n"
    "by-hash/sha256/<its SHA-256>, a second name of the file where the file system allows, else a copy;\n"
    "signed updaters fetch those, which no cache can serve stale. New and changed files and all those\n"
    "copies come first, then kv_files.dat, kickvale2.exe, data/cver.txt and kv_files.sha256 are\n"
    "replaced, each in one step, and by-hash/releases records the release. A refused release writes\n"
    "nothing; one that stopped part way is finished by running it again. One release at a time: a\n"
    "second one into a folder that another is writing into is refused. A symbolic link to a file\n"
    "inside RELEASE_DIR is published as a copy of that file; links that lead out of it, or to folders,\n"
    "are refused. Afterwards the copies that none of the last N releases names are pruned.\n"
    "For each file that changed since one of the other releases kept (the last N - 1), a zstd patch\n"
    "from that release's copy to the new one is stored by hash too, when it is under 80 % of the\n"
    "file, and listed in kv_patches.txt, which kv_files.sha256 names; a patch the previous release\n"
    "listed is reused. Updaters that apply patches fetch those instead of the whole file.\n"
    "\n"
    "Options:\n"
    "  --version V        the new version; must sort above every listed version, byte by byte\n"
    "  --server DIR       the update folder\n"
    "  --dry-run          decide and report, write nothing\n"
    "  --no-flush         do not wait for the copies to reach the disk before the list is replaced\n"
    "                     (faster; for a staging folder that is uploaded afterwards)\n"
    "  --keep N           keep the copies by hash of the last N releases, this one included (default 3)\n"
    "  --secret-key FILE  sign kv_files.sha256 right after it is replaced, as 'kv-publish sign' does\n"
    "  --password-file FILE\n"
    "                     the password of an encrypted key, on the file's first line\n"
    "  --unsigned         into a signed folder, publish without signing: removes the folder's\n"
    "                     signature (a release into a signed folder needs this or --secret-key)\n"
    "  --changes FILE     write the paths the release wrote into the folder, one per line, in the\n"
    "                     order to upload them (objects first, the signature last)\n"
    "  --no-patches       make no patches, and list none: players fetch changed files whole\n"
    "  --patch-level N    zstd's level for the patches, 1 to 19 (default 3): higher takes longer\n"
    "                     for slightly smaller patches\n"
    "  -h, --help         this help\n"
    "\n"
    "Exit codes: 0 released (and signed), 1 refused, or released but signing or pruning refused,\n"
    "2 usage error, could not run, or the folder is in use.\n";

// Names no default for --keep, unlike the text for release: Prune refuses a command line without
// it.
const char kPruneHelp[] =
    "Usage: kv-publish prune SERVER_DIR --keep N\n"
    "Removes the copies by hash (SERVER_DIR/by-hash/sha256/) that none of the last N releases in\n"
    "SERVER_DIR/by-hash/releases names, nor the folder's current kv_files.sha256; nothing else. Of the\n"
    "patches, those that their patch indexes list between two files that are both kept stay. Takes\n"
    "the folder's lock, as release does. A folder without that record is refused: nothing is removed.\n"
    "\n"
    "Options:\n"
    "  --keep N           the number of releases whose copies stay, 1 or more\n"
    "  -h, --help         this help\n"
    "\n"
    "Exit codes: 0 pruned, 1 refused (no record, or a kept release's manifest or patch index is gone),\n"
    "2 usage error, could not run, or a release is writing into the folder.\n";

// The placeholder in the first line is also the word that Check hands to RequireOne, so the error
// for a missing argument and this text call it by the same name.
const char kCheckHelp[] =
    "Usage: kv-publish check SERVER_DIR_OR_URL [--json] [--public-key KEY_OR_FILE]\n"
    "Finds what would break players' updates in an update folder, on this machine or over http(s):\n"
    "one line a finding, 'FILE:LINE: error|warning: reason [rule]', then a summary. A kv_files.sha256\n"
    "must name the list, every fetched file and kickvale2.exe, with their SHA-256 (compared with the\n"
    "files in a folder on this machine). A folder with by-hash/, or whose signature states by-hash, must\n"
    "hold by-hash/sha256/<hex> for each of them; on this machine each copy is hashed against its name.\n"
    "A patch index (kv_patches.txt) that kv_files.sha256 names must parse, and every patch it lists be\n"
    "served with its size; on this machine each is applied to its base in a temporary folder and\n"
    "must make the file its line names.\n"
    "\n"
    "Options:\n"
    "  --json             the same findings as one JSON object\n"
    "  --public-key KEY_OR_FILE\n"
    "                     also verify kv_files.sha256.minisig with this minisign public key (its\n"
    "                     base64 line or its .pub file), as updaters built with it do\n"
    "  -h, --help         this help\n"
    "\n"
    "Exit codes: 0 clean, 1 problems found, 2 could not run (unreadable folder, network failure).\n";

// --installed stands without square brackets because Plan insists on it; brackets in these texts
// mark what may be left out.
const char kPlanHelp[] =
    "Usage: kv-publish plan SERVER_DIR_OR_URL --installed VERSION\n"
    "Shows what the updater does for an installation at VERSION: the downloads in order with local\n"
    "paths and sizes, the entries it skips and why, the folders it creates, the total bytes and the\n"
    "least time its pacing allows (one download per 1 s timer tick). For a folder with patches: each\n"
    "download's patch from VERSION's file when VERSION is a release the folder keeps, and for a player\n"
    "at each kept release the bytes an update fetches with patches and without.\n"
    "\n"
    "Options:\n"
    "  --installed VERSION  the installation's version (first line of its data/cver.txt)\n"
    "  -h, --help           this help\n"
    "\n"
    "Exit codes: 0 the update completes, 1 it stops early, 2 could not run.\n";

// For values that name files and folders. Versions go through plain toStdString instead, since
// they name no file.
std::string Text(const QString& value) {
#ifdef _WIN32
    return value.toStdString();  // names are UTF-8 at our interfaces; the ANSI code page cannot hold them all
#else
    // Elsewhere Qt's encoding for file names is used, so that the bytes handed on are those the
    // system's file calls expect.
    return QFile::encodeName(value).toStdString();
#endif
}

// One command's arguments, parsed; `Failed` with a message on a usage error.
struct TParsed {
    // QCommandLineParser can be neither copied nor moved, so each handler makes its own TParsed
    // and has Parse fill it by reference.
    QCommandLineParser Parser;
    bool Help = false;
    std::string Error;
};

// Expects a program name as the first argument, which the parser skips. The handlers keep their
// option objects and ask the parser about them afterwards, so an option has to be in the list
// given here before isSet or value can find it.
void Parse(const QStringList& arguments, const std::vector<QCommandLineOption>& options, TParsed& parsed) {
    QCommandLineParser& parser = parsed.Parser;
    // A single dash may introduce a long name too: '-keep 3' is read as '--keep 3', not as the
    // separate letters k, e, e and p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Added here for every command, so a handler must not list h or help among its own options.
    // The option object is local, which is why the answer is kept in Help.
    const QCommandLineOption help({"h", "help"}, "help");
    parser.addOption(help);
    for (const QCommandLineOption& option : options) parser.addOption(option);
    // An unknown option or a missing value ends here with Help still false: 'prune srv --help
    // --bogus' reports the bogus option instead of printing the help.
    if (!parser.parse(arguments)) {
        parsed.Error = parser.errorText().toStdString();
        return;
    }
    parsed.Help = parser.isSet(help);
}

// Prints, for example, "kv-publish: prune: --keep N is required (see 'kv-publish prune --help')".
// The command name also goes into the hint, so it has to be the word the user types.
int UsageError(std::ostream& err, const std::string& command, const std::string& message) {
    err << "kv-publish: " << command << ": " << message << " (see 'kv-publish " << command << " --help')\n";
    // Bad usage shares its exit code with a command that could not run; the help texts give 1 to
    // refusals and to problems found.
    return kExitCannotRun;
}

// Returns the complaint, or an empty string when there is exactly one argument that is not an
// option. For SERVER_DIR, no argument gives 'expects one SERVER_DIR' and two give 'expects one
// SERVER_DIR, got 2'.
std::string RequireOne(const QCommandLineParser& parser, const char* what) {
    const QStringList positional = parser.positionalArguments();
    // An empty argument, such as a quoted shell variable that is not set, still counts as one and
    // so needs a test of its own.
    if (positional.size() == 1)
        return positional[0].isEmpty() ? std::string(what) + " is empty" : std::string();
    return std::string("expects one ") + what +
           (positional.isEmpty() ? "" : ", got " + std::to_string(positional.size()));
}

// The value of --patch-level: zstd's level, 1 to 19; `error` says why not.
int PatchLevel(const QCommandLineParser& parser, const QCommandLineOption& level, std::string& error) {
    // The message below and the help for release repeat these limits as text; change them
    // together.
    constexpr int kDefault = 3, kLowest = 1, kHighest = 19;
    if (!parser.isSet(level)) return kDefault;
    bool number = false;
    // The flag tells a failed conversion from a real 0: '3x' gives 0 with number false, while '20'
    // converts and is stopped by the range.
    const int value = parser.value(level).toInt(&number);
    if (!number || value < kLowest || value > kHighest) {
        error = "--patch-level needs a zstd level from 1 to 19";
        // The value beside an error is a filler: Release looks at the error before it uses the
        // level.
        return kDefault;
    }
    return value;
}

// The value of --keep: a count of releases, 1 or more; `error` says why not.
std::size_t KeepCount(const QCommandLineParser& parser, const QCommandLineOption& keep, std::string& error) {
    // Reached from Release alone, since Prune has already refused a missing --keep. The help for
    // release states this default.
    if (!parser.isSet(keep)) return 3;
    bool number = false;
    const qulonglong count = parser.value(keep).toULongLong(&number);
    // Zero converts well but is refused, as a count has to include at least one release; 'abc'
    // fails the conversion itself.
    if (!number || count < 1) {
        error = "--keep needs a number of releases, 1 or more";
        return 0;
    }
    return static_cast<std::size_t>(count);
}

int Release(const QStringList& arguments, const TOutput& output) {
    // The descriptions are empty because the parser's generated help is not used; the text shown
    // is kReleaseHelp. A third argument makes an option take a value, and without one it is a
    // plain switch.
    const QCommandLineOption version("version", "", "V");
    const QCommandLineOption server("server", "", "SERVER_DIR");
    const QCommandLineOption dryRun("dry-run", "");
    const QCommandLineOption noFlush("no-flush", "");
    const QCommandLineOption keep("keep", "", "N");
    const QCommandLineOption secretKey("secret-key", "", "FILE");
    const QCommandLineOption passwordFile("password-file", "", "FILE");
    const QCommandLineOption unsignedRelease("unsigned", "");
    const QCommandLineOption changes("changes", "", "FILE");
    const QCommandLineOption noPatches("no-patches", "");
    const QCommandLineOption patchLevel("patch-level", "", "N");
    TParsed parsed;
    Parse(arguments,
          {version, server, dryRun, noFlush, keep, secretKey, passwordFile, unsignedRelease, changes,
           noPatches, patchLevel},
          parsed);
    // The comma yields its right side, so this writes the help and then returns success. It stands
    // before the checks so that 'release --help' works without the required arguments.
    if (parsed.Error.empty() && parsed.Help) return output.Out << kReleaseHelp, kExitSuccess;
    // From here on the first complaint wins: each check runs while the error is still empty, so a
    // later one may rely on those above it and the user sees one message at a time.
    std::string error = parsed.Error.empty() ? RequireOne(parsed.Parser, "RELEASE_DIR") : parsed.Error;
    if (error.empty() && !parsed.Parser.isSet(version)) error = "--version V is required";
    if (error.empty() && !parsed.Parser.isSet(server)) error = "--server SERVER_DIR is required";
    // Being set is not enough: '--server=' passes the check above with an empty value.
    if (error.empty() && parsed.Parser.value(server).isEmpty()) error = "--server needs a folder";
    // An option left out and one given as '--secret-key=' both have an empty value. Without this
    // check the second would be handed on as if no key had been asked for.
    if (error.empty() && parsed.Parser.isSet(secretKey) && parsed.Parser.value(secretKey).isEmpty())
        error = "--secret-key needs a file";
    // A password has nothing to open without a key file, so the pair is checked here rather than
    // the password being dropped silently.
    if (error.empty() && parsed.Parser.isSet(passwordFile) && !parsed.Parser.isSet(secretKey))
        error = "--password-file goes with --secret-key";
    if (error.empty() && parsed.Parser.isSet(unsignedRelease) && parsed.Parser.isSet(secretKey))
        error = "--unsigned and --secret-key exclude each other";
    // As with the key, an empty name would look the same as no --changes at all in the options
    // below.
    if (error.empty() && parsed.Parser.isSet(changes) && parsed.Parser.value(changes).isEmpty())
        error = "--changes needs a file";
    // Both are tested by presence, so even '--patch-level 3', which equals the default, is refused
    // beside --no-patches.
    if (error.empty() && parsed.Parser.isSet(noPatches) && parsed.Parser.isSet(patchLevel))
        error = "--no-patches and --patch-level exclude each other";
    // KeepCount and PatchLevel write into error themselves. They run in this order and each is
    // skipped once an error stands, so a bad --keep is reported before a bad --patch-level. The
    // zeros are fillers that the return below keeps from being used.
    const std::size_t keepCount = error.empty() ? KeepCount(parsed.Parser, keep, error) : 0;
    const int level = error.empty() ? PatchLevel(parsed.Parser, patchLevel, error) : 0;
    if (!error.empty()) return UsageError(output.Err, "release", error);
    // Index 0 exists because RequireOne has passed. The last value is turned round: the command
    // line says when not to flush, the options say when to.
    TReleaseOptions options{Text(parsed.Parser.positionalArguments()[0]),
                            parsed.Parser.value(version).toStdString(), Text(parsed.Parser.value(server)),
                            parsed.Parser.isSet(dryRun), !parsed.Parser.isSet(noFlush)};
    options.Keep = keepCount;
    // The value of an option that was not given is an empty string, and this is how a missing key,
    // password file or changes file is passed on.
    options.SecretKeyFile = Text(parsed.Parser.value(secretKey));
    options.PasswordFile = Text(parsed.Parser.value(passwordFile));
    options.Unsigned = parsed.Parser.isSet(unsignedRelease);
    options.ChangesFile = Text(parsed.Parser.value(changes));
    // Turned round as well: patches are on unless --no-patches is given.
    options.Patches = !parsed.Parser.isSet(noPatches);
    // Filled in even with --no-patches, where it holds the default.
    options.PatchLevel = level;
    return RunRelease(options, output);
}

int Check(const QStringList& arguments, const TOutput& output) {
    const QCommandLineOption json("json", "");
    // Takes either the key itself or the name of a file with it; which of the two was given is not
    // decided here.
    const QCommandLineOption publicKey("public-key", "", "KEY_OR_FILE");
    TParsed parsed;
    Parse(arguments, {json, publicKey}, parsed);
    if (parsed.Error.empty() && parsed.Help) return output.Out << kCheckHelp, kExitSuccess;
    std::string error = parsed.Error.empty() ? RequireOne(parsed.Parser, "SERVER_DIR_OR_URL") : parsed.Error;
    // '--public-key=' would otherwise be passed on as an empty string, just like no key, and a
    // check asked to verify the signature would look like one that was not.
    if (error.empty() && parsed.Parser.isSet(publicKey) && parsed.Parser.value(publicKey).isEmpty())
        error = "--public-key needs a key or a file";
    if (!error.empty()) return UsageError(output.Err, "check", error);
    // No option sets the deadline, so the default one goes with the request. The folder or address
    // is passed on as typed, without being told apart here.
    return RunCheck({Text(parsed.Parser.positionalArguments()[0]), parsed.Parser.isSet(json),
                     Text(parsed.Parser.value(publicKey)), TRequestDeadline{}},
                    output);
}

// The brackets around --password-file match Keygen, which insists on the two key files and lets
// the password file be absent.
const char kKeygenHelp[] =
    "Usage: kv-publish keygen --public-key FILE --secret-key FILE [--password-file FILE]\n"
    "Makes a minisign key pair (the stock minisign program reads and writes the same files). Build\n"
    "the updater with the public key (cmake -DKV_UPDATE_PUBLIC_KEY=...) and sign each release with\n"
    "the secret key. Neither file may exist yet. The secret key is never printed, and never written\n"
    "inside a server folder (one that holds kv_files.dat). Without --password-file it is written\n"
    "unencrypted, readable by you alone.\n"
    "\n"
    "Options:\n"
    "  --public-key FILE     where the public key goes\n"
    "  --secret-key FILE     where the secret key goes\n"
    "  --password-file FILE  encrypt the secret key with the password on the file's first line\n"
    "  -h, --help            this help\n"
    "\n"
    "Exit codes: 0 made, 1 refused (the secret key would lie in a server folder), 2 usage error or\n"
    "could not run.\n";

// This text and Sign have to agree on what is required: the folder and --secret-key are,
// --password-file is not.
const char kSignHelp[] =
    "Usage: kv-publish sign SERVER_DIR --secret-key FILE [--password-file FILE]\n"
    "Signs SERVER_DIR/kv_files.sha256 (written by 'kv-publish release') into kv_files.sha256.minisig,\n"
    "as 'minisign -S -t \"kv-release V\"' would, once every file it names has been found to have its\n"
    "SHA-256; V is the release on the first line of data/cver.txt. When the folder also holds every one\n"
    "of them as by-hash/sha256/<its SHA-256> (release stores them), the comment is \"kv-release V\n"
    "by-hash\" and signed updaters fetch those copies. Updaters built with the matching\n"
    "public key install only what it names, and never a release older than theirs. A secret key\n"
    "inside SERVER_DIR is refused: anyone could download it.\n"
    "\n"
    "Options:\n"
    "  --secret-key FILE       the minisign secret key (from 'kv-publish keygen' or 'minisign -G')\n"
    "  --password-file FILE    the password of an encrypted key, on the file's first line; without\n"
    "                          it, an encrypted key's password is asked on the terminal\n"
    "  -h, --help              this help\n"
    "\n"
    "Exit codes: 0 signed, 1 refused (the manifest does not match the folder, the release version\n"
    "is missing or holds a blank, the key is inside it), 2 usage error or could not run.\n";

int Keygen(const QStringList& arguments, const TOutput& output) {
    const QCommandLineOption publicKey("public-key", "", "FILE");
    const QCommandLineOption secretKey("secret-key", "", "FILE");
    const QCommandLineOption passwordFile("password-file", "", "FILE");
    TParsed parsed;
    Parse(arguments, {publicKey, secretKey, passwordFile}, parsed);
    if (parsed.Error.empty() && parsed.Help) return output.Out << kKeygenHelp, kExitSuccess;
    std::string error = parsed.Error;
    // The one command without a positional argument, so RequireOne does not fit. A stray word,
    // such as a file name whose option was forgotten, is refused before any key is made.
    if (error.empty() && !parsed.Parser.positionalArguments().isEmpty())
        error = "takes no arguments but options";
    // Testing the value covers both cases at once: an option left out and one given with nothing
    // after the equals sign.
    if (error.empty() && parsed.Parser.value(publicKey).isEmpty()) error = "--public-key FILE is required";
    if (error.empty() && parsed.Parser.value(secretKey).isEmpty()) error = "--secret-key FILE is required";
    if (!error.empty()) return UsageError(output.Err, "keygen", error);
    // The public key comes first and the secret key second. All three values are strings, so the
    // compiler would not notice an exchange.
    return RunKeygen({Text(parsed.Parser.value(publicKey)), Text(parsed.Parser.value(secretKey)),
                      Text(parsed.Parser.value(passwordFile))},
                     output);
}

int Sign(const QStringList& arguments, const TOutput& output) {
    const QCommandLineOption secretKey("secret-key", "", "FILE");
    const QCommandLineOption passwordFile("password-file", "", "FILE");
    TParsed parsed;
    Parse(arguments, {secretKey, passwordFile}, parsed);
    if (parsed.Error.empty() && parsed.Help) return output.Out << kSignHelp, kExitSuccess;
    std::string error = parsed.Error.empty() ? RequireOne(parsed.Parser, "SERVER_DIR") : parsed.Error;
    // The key is mandatory here, so no check is needed, as there is in Release, that
    // --password-file comes with one.
    if (error.empty() && parsed.Parser.value(secretKey).isEmpty()) error = "--secret-key FILE is required";
    if (!error.empty()) return UsageError(output.Err, "sign", error);
    // An empty last value stands for no password file.
    return RunSign({Text(parsed.Parser.positionalArguments()[0]), Text(parsed.Parser.value(secretKey)),
                    Text(parsed.Parser.value(passwordFile))},
                   output);
}

int Prune(const QStringList& arguments, const TOutput& output) {
    const QCommandLineOption keep("keep", "", "N");
    TParsed parsed;
    Parse(arguments, {keep}, parsed);
    if (parsed.Error.empty() && parsed.Help) return output.Out << kPruneHelp, kExitSuccess;
    std::string error = parsed.Error.empty() ? RequireOne(parsed.Parser, "SERVER_DIR") : parsed.Error;
    // Without this check KeepCount would quietly fill in its default of 3, and copies would be
    // removed by a count the user did not give.
    if (error.empty() && !parsed.Parser.isSet(keep)) error = "--keep N is required";
    // With an earlier error the count is 0, which does not get past the return below; RunPrune
    // receives 1 or more.
    const std::size_t keepCount = error.empty() ? KeepCount(parsed.Parser, keep, error) : 0;
    if (!error.empty()) return UsageError(output.Err, "prune", error);
    return RunPrune({Text(parsed.Parser.positionalArguments()[0]), keepCount}, output);
}

int Plan(const QStringList& arguments, const TOutput& output) {
    const QCommandLineOption installed("installed", "", "VERSION");
    TParsed parsed;
    Parse(arguments, {installed}, parsed);
    if (parsed.Error.empty() && parsed.Help) return output.Out << kPlanHelp, kExitSuccess;
    std::string error = parsed.Error.empty() ? RequireOne(parsed.Parser, "SERVER_DIR_OR_URL") : parsed.Error;
    // Whether the option is there is all that is checked; the version itself goes to RunPlan as
    // typed.
    if (error.empty() && !parsed.Parser.isSet(installed)) error = "--installed VERSION is required";
    if (!error.empty()) return UsageError(output.Err, "plan", error);
    return RunPlan(
        {Text(parsed.Parser.positionalArguments()[0]), parsed.Parser.value(installed).toStdString()}, output);
}

}  // namespace

// Expects the program's name first, then the command and its arguments. No exception is caught at
// this level: one that leaves a command goes on to the caller.
int RunKvPublish(const QStringList& arguments, std::ostream& out, std::ostream& err, bool progress) {
    const TOutput output{out, err, progress};
    // Without a command the verb is empty, matches nothing below and ends in the message that a
    // command is needed.
    const QString verb = arguments.size() > 1 ? arguments[1] : QString();
    // These words count in the command's place alone. In 'kv-publish release --version V' the verb
    // is release, so --version reaches Release as the option that takes the new version.
    if (verb == "--help" || verb == "-h" || verb == "help") return out << kUsage, kExitSuccess;
    // KV_PROGRAM_VERSION has to be a string literal, as it is joined to its neighbours during
    // compilation.
    if (verb == "--version") return out << "kv-publish " KV_PROGRAM_VERSION "\n", kExitSuccess;
    // Built on the first call and kept. The handlers share one signature so that they fit in one
    // table. Names match exactly, case included: 'Release' is unknown.
    static const std::map<QString, std::function<int(const QStringList&, const TOutput&)>> commands{
        {"release", Release}, {"check", Check}, {"plan", Plan},
        {"keygen", Keygen},   {"sign", Sign},   {"prune", Prune}};
    const auto command = commands.find(verb);
    // Tested before use, since the end iterator may not be dereferenced.
    if (command == commands.end()) {
        err << "kv-publish: "
            << (verb.isEmpty() ? "a command is needed" : "unknown command '" + verb.toStdString() + "'")
            << ": release, check, plan, keygen, sign or prune (see 'kv-publish --help')\n";
        // The same code a handler gives for bad usage, so a script need not tell a wrong command
        // from wrong options.
        return kExitCannotRun;
    }
    // The command's own parser sees "kv-publish" where a program name stands, then the rest.
    QStringList rest = arguments.mid(2);
    // For 'kv-publish prune srv --keep 2' the list becomes kv-publish, srv, --keep, 2. Without the
    // added name the parser would skip srv in its place, and RequireOne would complain that no
    // SERVER_DIR was given.
    rest.prepend("kv-publish");
    return command->second(rest, output);
}

}  // namespace publish
