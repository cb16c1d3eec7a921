/*
 * Runs minisign once and waits for it: all input goes in first, then exit code and both outputs
 * are collected. The early returns keep the default Code of -1 and put the reason in Err.
 */
#include "support/StockMinisign.h"

#include <QProcess>
#include <QStandardPaths>

namespace testsupport {

TProgramRun RunStockMinisign(const std::vector<std::string>& arguments, const std::string& input) {
    TProgramRun run;
    const QString program = QStandardPaths::findExecutable("minisign");
    if (program.isEmpty()) {
        run.Err = "the minisign program is not installed (scripts/deps installs it)";
        return run;
    }
    QStringList words;
    for (const std::string& word : arguments) words << QString::fromStdString(word);
    QProcess process;
    process.start(program, words);
    if (!process.waitForStarted(10000)) {
        run.Err = "minisign did not start";
        return run;
    }
    process.write(input.data(), static_cast<qint64>(input.size()));
    // Marks the end of the input, so a program that reads on does not wait for more.
    process.closeWriteChannel();
    // Key generation with a password derives a key from it with 1 GiB of memory: allow it time.
    if (!process.waitForFinished(120000)) {
        // Wait after the kill too, so that the process has ended before its QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        run.Err = "minisign did not finish";
        return run;
    }
    // A crashed program has no meaningful exit code, so it counts as -1.
    run.Code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = process.readAllStandardOutput().toStdString();
    run.Err = process.readAllStandardError().toStdString();
    return run;
}

}  // namespace testsupport
