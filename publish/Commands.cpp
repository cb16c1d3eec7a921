#include "publish/Commands.h"

#include <QCommandLineParser>
#include <QFile>
#include <functional>
#include <map>

#include "publish/Check.h"
#include "publish/Output.h"
#include "publish/Plan.h"
#include "publish/Release.h"

namespace publish {
namespace {

const char kUsage[] =
    "Usage: kv-publish COMMAND [options] ...\n"
    "Builds and proves the update folder that kickvale-updater fetches from.\n"
    "\n"
    "Commands:\n"
    "  release RELEASE_DIR --version V --server SERVER_DIR\n"
    "                  publish a release into the update folder\n"
    "  check SERVER_DIR_OR_URL [--json]\n"
    "                  find what would break players' updates\n"
    "  plan SERVER_DIR_OR_URL --installed VERSION\n"
    "                  show what an update from VERSION fetches\n"
    "\n"
    "Run 'kv-publish COMMAND --help' for a command's details.\n"
    "Exit codes: 0 success, 1 problems found or release refused, 2 usage error or could not run.\n";

const char kReleaseHelp[] =
    "Usage: kv-publish release RELEASE_DIR --version V --server SERVER_DIR [--dry-run] [--no-flush]\n"
    "Updates the flat update folder SERVER_DIR (empty or absent for a first release) to the complete\n"
    "installation RELEASE_DIR. New and changed files get version V, unchanged ones keep theirs;\n"
    "kickvale2.exe is copied but never listed; data/cver.txt must say V and is listed last. Files are\n"
    "copied first and kv_files.dat is replaced last, in one step. A refused release writes nothing.\n"
    "\n"
    "Options:\n"
    "  --version V        the new version; must sort above every listed version, byte by byte\n"
    "  --server DIR       the update folder\n"
    "  --dry-run          decide and report, write nothing\n"
    "  --no-flush         do not wait for the copies to reach the disk before the list is replaced\n"
    "                     (faster; for a staging folder that is uploaded afterwards)\n"
    "  -h, --help         this help\n"
    "\n"
    "Exit codes: 0 released, 1 refused, 2 usage error or could not run.\n";

const char kCheckHelp[] =
    "Usage: kv-publish check SERVER_DIR_OR_URL [--json]\n"
    "Finds what would break players' updates in an update folder, on this machine or over http(s):\n"
    "one line a finding, 'FILE:LINE: error|warning: reason [rule]', then a summary.\n"
    "\n"
    "Options:\n"
    "  --json             the same findings as one JSON object\n"
    "  -h, --help         this help\n"
    "\n"
    "Exit codes: 0 clean, 1 problems found, 2 could not run (unreadable folder, network failure).\n";

const char kPlanHelp[] =
    "Usage: kv-publish plan SERVER_DIR_OR_URL --installed VERSION\n"
    "Shows what the updater does for an installation at VERSION: the downloads in order with local\n"
    "paths and sizes, the entries it skips and why, the folders it creates, the total bytes and the\n"
    "least time its pacing allows (one download per 1 s timer tick).\n"
    "\n"
    "Options:\n"
    "  --installed VERSION  the installation's version (first line of its data/cver.txt)\n"
    "  -h, --help           this help\n"
    "\n"
    "Exit codes: 0 the update completes, 1 it stops early, 2 could not run.\n";

std::string Text(const QString& value) {
    return QFile::encodeName(value).toStdString();
}

// One command's arguments, parsed; `Failed` with a message on a usage error.
struct TParsed {
    QCommandLineParser Parser;
    bool Help = false;
    std::string Error;
};

void Parse(const QStringList& arguments, const std::vector<QCommandLineOption>& options, TParsed& parsed) {
    QCommandLineParser& parser = parsed.Parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "help");
    parser.addOption(help);
    for (const QCommandLineOption& option : options) parser.addOption(option);
    if (!parser.parse(arguments)) {
        parsed.Error = parser.errorText().toStdString();
        return;
    }
    parsed.Help = parser.isSet(help);
}

int UsageError(std::ostream& err, const std::string& command, const std::string& message) {
    err << "kv-publish: " << command << ": " << message << " (see 'kv-publish " << command << " --help')\n";
    return kExitCannotRun;
}

std::string RequireOne(const QCommandLineParser& parser, const char* what) {
    const QStringList positional = parser.positionalArguments();
    if (positional.size() == 1) return {};
    return std::string("expects one ") + what +
           (positional.isEmpty() ? "" : ", got " + std::to_string(positional.size()));
}

int Release(const QStringList& arguments, const TOutput& output) {
    const QCommandLineOption version("version", "", "V");
    const QCommandLineOption server("server", "", "SERVER_DIR");
    const QCommandLineOption dryRun("dry-run", "");
    const QCommandLineOption noFlush("no-flush", "");
    TParsed parsed;
    Parse(arguments, {version, server, dryRun, noFlush}, parsed);
    if (parsed.Error.empty() && parsed.Help) return output.Out << kReleaseHelp, kExitSuccess;
    std::string error = parsed.Error.empty() ? RequireOne(parsed.Parser, "RELEASE_DIR") : parsed.Error;
    if (error.empty() && !parsed.Parser.isSet(version)) error = "--version V is required";
    if (error.empty() && !parsed.Parser.isSet(server)) error = "--server SERVER_DIR is required";
    if (error.empty() && parsed.Parser.value(server).isEmpty()) error = "--server needs a folder";
    if (!error.empty()) return UsageError(output.Err, "release", error);
    TReleaseOptions options{Text(parsed.Parser.positionalArguments()[0]),
                            parsed.Parser.value(version).toStdString(), Text(parsed.Parser.value(server)),
                            parsed.Parser.isSet(dryRun), !parsed.Parser.isSet(noFlush)};
    return RunRelease(options, output);
}

int Check(const QStringList& arguments, const TOutput& output) {
    const QCommandLineOption json("json", "");
    TParsed parsed;
    Parse(arguments, {json}, parsed);
    if (parsed.Error.empty() && parsed.Help) return output.Out << kCheckHelp, kExitSuccess;
    const std::string error =
        parsed.Error.empty() ? RequireOne(parsed.Parser, "SERVER_DIR_OR_URL") : parsed.Error;
    if (!error.empty()) return UsageError(output.Err, "check", error);
    return RunCheck({Text(parsed.Parser.positionalArguments()[0]), parsed.Parser.isSet(json)}, output);
}

int Plan(const QStringList& arguments, const TOutput& output) {
    const QCommandLineOption installed("installed", "", "VERSION");
    TParsed parsed;
    Parse(arguments, {installed}, parsed);
    if (parsed.Error.empty() && parsed.Help) return output.Out << kPlanHelp, kExitSuccess;
    std::string error = parsed.Error.empty() ? RequireOne(parsed.Parser, "SERVER_DIR_OR_URL") : parsed.Error;
    if (error.empty() && !parsed.Parser.isSet(installed)) error = "--installed VERSION is required";
    if (!error.empty()) return UsageError(output.Err, "plan", error);
    return RunPlan(
        {Text(parsed.Parser.positionalArguments()[0]), parsed.Parser.value(installed).toStdString()}, output);
}

}  // namespace

int RunKvPublish(const QStringList& arguments, std::ostream& out, std::ostream& err, bool progress) {
    const TOutput output{out, err, progress};
    const QString verb = arguments.size() > 1 ? arguments[1] : QString();
    if (verb == "--help" || verb == "-h" || verb == "help") return out << kUsage, kExitSuccess;
    static const std::map<QString, std::function<int(const QStringList&, const TOutput&)>> commands{
        {"release", Release}, {"check", Check}, {"plan", Plan}};
    const auto command = commands.find(verb);
    if (command == commands.end()) {
        err << "kv-publish: "
            << (verb.isEmpty() ? "a command is needed" : "unknown command '" + verb.toStdString() + "'")
            << ": release, check or plan (see 'kv-publish --help')\n";
        return kExitCannotRun;
    }
    // The command's own parser sees "kv-publish" where a program name stands, then the rest.
    QStringList rest = arguments.mid(2);
    rest.prepend("kv-publish");
    return command->second(rest, output);
}

}  // namespace publish
