/*
 * Makes test data and runs the command line programs as child processes. StartCli returns while
 * its program is still running, so a test can step in before Finish waits for the end and collects
 * exit code and output; RunPublish does both in one call. Snapshot reads a folder into a map that
 * tests compare with the files they expect.
 */
#include "CliRun.h"

#include <QDirIterator>
#include <QProcessEnvironment>
#include <random>

#include "UpdaterProcess.h"

QByteArray Bytes(int size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    // With i * 13 alone the bytes would repeat every 256; i / 509 shifts the pattern along the
    // way.
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 13 + i / 509);
    return bytes;
}

QByteArray RandomBytes(int size, unsigned seed) {
    std::mt19937 generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(generator() >> 24);
    return bytes;
}

std::map<QString, QByteArray> Snapshot(const QString& root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The 1 skips the slash after root, so root must not end in one itself.
        files[path.mid(root.size() + 1)] = ReadBytes(path);
    }
    return files;
}

std::unique_ptr<QProcess> StartCli(const QString& folder, const QString& updateUrl,
                                   const QStringList& arguments, const QString& program) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KICKVALE_UPDATE_URL", updateUrl);
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(folder);
    process->start(program, arguments);
    return process;
}

TRun Finish(QProcess& process) {
    TRun run;
    // The wait also fails for a program that never started or was already seen to end, so call
    // this once per run.
    if (!process.waitForFinished(kRunMs) || process.exitStatus() != QProcess::NormalExit) return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TRun RunPublish(const QStringList& arguments) {
    QProcess publish;
    publish.start(KV_PUBLISH_BINARY, arguments);
    return Finish(publish);
}
