#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

// kv-update, or kv-publish, run as a user runs it, to its end.

inline constexpr int kRunMs = 120000;  // generous: a sanitized build on a loaded machine is slow

struct TRun {
    int exitCode = -1;  // -1: it did not end in time, or crashed
    QString out;
    QString err;
};

// `size` bytes of a pattern that `seed` shifts.
QByteArray Bytes(int size, char seed);

// The secret key that signs the end-to-end tests' folders (its public half is built into the
// keyed programs).
inline const QString kTestSecretKey = KV_SOURCE_DIR "/tests/e2e/test-publisher.key";

// `size` bytes that no compressor shrinks (game archives are compressed already), the same for a `seed`.
QByteArray RandomBytes(int size, unsigned seed);

// Every file under `root` (hidden ones too), by path relative to it.
std::map<QString, QByteArray> Snapshot(const QString& root);

// Starts kv-update (or `program`) in `folder` against the update server `updateUrl`.
std::unique_ptr<QProcess> StartCli(const QString& folder, const QString& updateUrl,
                                   const QStringList& arguments,
                                   const QString& program = KV_UPDATE_CLI_BINARY);

// Waits for the program's end: its exit code and output.
TRun Finish(QProcess& process);

// kv-publish with `arguments`, to its end.
TRun RunPublish(const QStringList& arguments);
