#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/DownloadRequest.h"
#include "net/HTTPGet.h"
#include "support/Files.h"
#include "support/ScopedEnv.h"
#include "support/TestHttpServer.h"
#include "verify/Sha256.h"

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

// What the component raised, in order, and where.
struct TEvent {
    enum class TKind { Progress, DoneFile, DoneString, Error, Retry };
    TKind Kind;
    QObject* Sender = nullptr;
    bool OnMainThread = false;
    std::int64_t TotalSize = 0;  // progress
    std::int64_t Readed = 0;     // progress
    std::string Text;  // the file name, the string result, the error's Result().Reason or the retry's reason
    std::int64_t FileSize = 0;          // done file
    std::chrono::milliseconds Wait{0};  // retry
    std::string FailedURL{};            // retry
    std::string NextURL{};              // retry
};

class TEventLog final {
public:
    // Assigns all five handlers of `get`.
    void Attach(THTTPGet& get);
    std::vector<TEvent> Events;
    int Count(TEvent::TKind kind) const;
    std::vector<TEvent> Progress() const;
};

// A test server, a temporary folder, one component with recording handlers, and requests with
// short time-outs.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Url(const std::string& path) const { return server.BaseUrl() + path; }
    std::string Local(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }
    // Waits until the component is idle again; false on time-out.
    bool WaitIdle(int ms = 15000);
    // Starts ShortRequest(url, target, file) through the component's Download.
    void Start(const std::string& url, net::TTarget target, const std::string& file = {});
    // Downloads `url` into `file` with the component as it is set up and waits for the end.
    bool DownloadTo(const std::string& url, const std::string& file);
    // Names in the temporary folder, sorted.
    std::vector<std::string> FolderEntries() const;

    testsupport::TTestHttpServer server;
    QTemporaryDir dir;
    std::unique_ptr<THTTPGet> get;
    TEventLog log;
};

// A request for `url` with short time-outs (3 s to connect, 1.5 s without data); `file` is for a
// download to file.
net::TDownloadRequest ShortRequest(const std::string& url, net::TTarget target, const std::string& file = {});

// Bytes 0..255 over and over, `size` long.
std::string PatternBytes(std::size_t size);

// A body of several stored chunks, and what the target held before the download.
inline const std::string kBody = PatternBytes(5000);
inline const std::string kOld = "the old content";

// `r` with its Content-Length left out, wrong or custom.
testsupport::TResponse WithLength(testsupport::TResponse r, testsupport::TResponse::TLength length,
                                  std::string custom = {});

// `size` bytes that no compressor shrinks, the same for the same seed.
std::string RandomText(std::size_t size, unsigned seed);

// The SHA-256 of `bytes`, as a manifest would give it.
verify::TSha256Digest DigestOf(const std::string& bytes);

// Checks that progress went up one stored chunk (1..1025 bytes) at a time to `finalTotal`,
// always with `totalSize`, from the worker on the main thread.
void ExpectProgressChunks(const std::vector<TEvent>& progress, std::int64_t totalSize,
                          std::int64_t finalTotal);
