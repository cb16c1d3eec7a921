// kv-update: the game's update without a window, for launchers, dedicated servers and scripts.

#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "app/UpdateBaseURL.h"
#include "app/UpdatePublicKey.h"
#include "cli/Options.h"
#include "cli/ProgressDisplay.h"
#include "cli/Terminal.h"
#include "cli/TerminalFrontEnd.h"
#include "platform/CommandLine.h"
#include "platform/IoError.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "sequence/InstalledVersion.h"
#include "sequence/RateLimit.h"
#include "sequence/UpdateSequence.h"

namespace {

int Fail(const std::string& reason) {
    std::fprintf(stderr, "kv-update: %s\n", reason.c_str());
    return cli::kExitFailure;
}

// The installed version as the window takes it; none, with the reason on stderr, when there is
// none. A repair mends an installation whose version file is gone too: it then goes by none.
std::optional<std::string> Installed(const cli::TOptions& options) {
    if (options.InstalledVersion) return options.InstalledVersion;
    try {
        if (auto version = InstalledVersion({})) return version;
        if (options.Repair) return std::string();
        Fail(std::string(
                 "no installed version: give it as the argument, or run kv-update in the game's folder (") +
             kVersionFilePath + ")");
    } catch (const platform::EInOutError& failure) {
        if (options.Repair) return std::string();
        Fail(std::string(kVersionFilePath) + ": " + failure.what());
    }
    return std::nullopt;
}

int Run(const cli::TOptions& options, std::int64_t maxBytesPerSecond) {
    if (platform::ClaimSingleInstance(kUpdaterInstanceMarker) == platform::InstanceClaim::AnotherRunning)
        return Fail(
            "another updater is running for this user (the window or kv-update); try again when it has "
            "ended");
    const std::optional<std::string> installed = Installed(options);
    if (!installed) return cli::kExitFailure;
    const std::string publicKey = UpdatePublicKey();
    if (options.Repair && publicKey.empty())
        return Fail("--repair needs signed update folders, and this build checks no signature");

    const bool dryRun = options.Mode == cli::TMode::DryRun;
    QTemporaryDir scratch;  // a dry run reads the list here, outside the installation
    if (dryRun && !scratch.isValid())
        return Fail("no temporary folder: " + scratch.errorString().toStdString());
    TUpdateSettings settings;
    settings.BaseURL = UpdateBaseURL();
    settings.MirrorURLs = UpdateMirrorURLs();
    settings.PublicKey = publicKey;
    settings.InstalledVersion = *installed;
    settings.ProgramName = "kv-update";
    settings.DryRun = dryRun;
    settings.Repair = options.Repair;
    settings.MaxBytesPerSecond = maxBytesPerSecond;
    if (dryRun) settings.ListPath = scratch.filePath(kFileListName).toStdString();

    // Progress goes to stderr, so that a dry run's listing on stdout stays clean.
    cli::TProgressDisplay display(std::cerr, cli::IsTerminal(STDERR_FILENO),
                                  cli::TerminalColumns(STDERR_FILENO));
    cli::TTerminalFrontEnd frontEnd(dryRun, display);
    TUpdateSequence sequence(std::move(settings), frontEnd);
    frontEnd.Attach(sequence);
    // Ctrl-C, kill or the session ending: the download under way is dropped, its file left as it was.
    // A second signal while the program ends in order is ignored rather than killing it.
    platform::TTerminationSignals termination(
        [] {
            std::fprintf(stderr, "kv-update: stopped\n");
            QCoreApplication::exit(cli::kExitFailure);
        },
        platform::TTerminationSignals::TAfterwards::Ignore);
    try {
        sequence.Start();
    } catch (const std::exception& failure) {
        return Fail(failure.what());
    }
    if (frontEnd.ExitCode()) return *frontEnd.ExitCode();
    const int exitCode = QCoreApplication::exec();
    sequence.Close();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    platform::RememberCommandLine(argc, argv);
    const auto parsed = cli::ParseOptions(platform::Arguments());
    if (const auto* usage = std::get_if<cli::TUsageError>(&parsed)) {
        std::cerr << usage->Message;
        return cli::kExitUsage;
    }
    const auto& options = std::get<cli::TOptions>(parsed);
    if (const auto exitCode = cli::AnswerInfoMode(options.Mode, std::cout)) return *exitCode;
    // A cap that cannot be read is told before anything starts: a script that meant to leave room
    // on the link must not take the whole of it unawares.
    const auto rate = ReadRateLimit(options.LimitRate);
    if (const auto* error = std::get_if<TRateLimitError>(&rate)) {
        std::fprintf(stderr, "kv-update: %s\n", error->Message.c_str());
        return cli::kExitUsage;
    }
    int qtArgc = std::min(argc, 1);  // the arguments are ours, none of Qt's
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QCoreApplication application(qtArgc, qtArgv);
    const int exitCode = Run(options, std::get<TRateLimit>(rate).BytesPerSecond);
    // What was written must have arrived: a listing lost on a full disk or a closed pipe is a failure.
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0)
        return Fail(std::string("cannot write the output: ") + std::strerror(errno));
    return exitCode;
}
