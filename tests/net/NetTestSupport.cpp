/*
 * Drives one THTTPGet against the test server and records what it raises, so that tests can check
 * order, values and thread once it is idle. SetUp creates the component and attaches the log,
 * Start hands over a request, and WaitIdle runs the Qt event loop until no worker is left. The
 * free functions build requests, responses and repeatable bodies, and check recorded progress.
 */
#include "NetTestSupport.h"

#include <sys/stat.h>

#include <QDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace {

// Called inside each handler, so it tells which thread raised the event; a QCoreApplication must
// exist.
bool OnMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

// The handlers keep `this`, so the log must outlive them. A test that assigns its own handler
// afterwards replaces the recording one.
void TEventLog::Attach(THTTPGet& get) {
    get.OnProgress = [this](QObject* sender, std::int64_t total, std::int64_t readed) {
        Events.push_back({TEvent::TKind::Progress, sender, OnMainThread(), total, readed, {}, 0});
    };
    get.OnDoneFile = [this](QObject* sender, const std::string& name, std::int64_t size) {
        Events.push_back({TEvent::TKind::DoneFile, sender, OnMainThread(), 0, 0, name, size});
    };
    get.OnDoneString = [this](QObject* sender, const std::string& result) {
        Events.push_back({TEvent::TKind::DoneString, sender, OnMainThread(), 0, 0, result, 0});
    };
    // The event carries no text, so the reason is read from the component while the error is being
    // raised.
    get.OnError = [this, &get](QObject* sender) {
        Events.push_back({TEvent::TKind::Error, sender, OnMainThread(), 0, 0, get.Result().Reason, 0});
    };
    get.OnRetry = [this](QObject* sender, const net::TRetryNotice& notice) {
        Events.push_back({TEvent::TKind::Retry, sender, OnMainThread(), 0, 0, notice.Reason, 0, notice.Wait,
                          notice.FailedURL, notice.NextURL});
    };
}

int TEventLog::Count(TEvent::TKind kind) const {
    return static_cast<int>(
        std::count_if(Events.begin(), Events.end(), [&](const TEvent& e) { return e.Kind == kind; }));
}

std::vector<TEvent> TEventLog::Progress() const {
    std::vector<TEvent> out;
    std::copy_if(Events.begin(), Events.end(), std::back_inserter(out),
                 [](const TEvent& e) { return e.Kind == TEvent::TKind::Progress; });
    return out;
}

void NetTest::SetUp() {
    // Requests go to the test server directly, whatever the environment says.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        testsupport::UnsetEnv(name);
    ASSERT_TRUE(dir.isValid());
    get = std::make_unique<THTTPGet>(nullptr);
    log.Attach(*get);
}

void NetTest::TearDown() {
    // The component goes first: its handlers write to `log`, which is declared after `get` and
    // would be destroyed before it.
    get.reset();
    // No worker of this test may run into the next one.
    EXPECT_TRUE(THTTPGet::WaitForWorkers(std::chrono::seconds(10)));
}

bool NetTest::WaitIdle(int ms) {
    // qWaitFor handles events between its checks; a plain sleep would hold up whatever is queued
    // for this thread.
    return QTest::qWaitFor([&] { return get->Thread() == nullptr; }, ms);
}

net::TDownloadRequest ShortRequest(const std::string& url, net::TTarget target, const std::string& file) {
    net::TDownloadRequest request;
    request.URL = url;
    request.Target = target;
    request.FileName = file;
    request.Timeouts = {std::chrono::milliseconds(3000), std::chrono::milliseconds(1500)};
    return request;
}

void NetTest::Start(const std::string& url, net::TTarget target, const std::string& file) {
    get->Download(ShortRequest(url, target, file));
}

// True means only that the download ended; whether it succeeded is for the log or Result() to
// tell.
bool NetTest::DownloadTo(const std::string& url, const std::string& file) {
    Start(url, net::TTarget::File, file);
    return WaitIdle();
}

std::vector<std::string> NetTest::FolderEntries() const {
    std::vector<std::string> out;
    // Hidden entries count too, so a leftover whose name starts with a dot shows up.
    for (const QString& name :
         QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        out.push_back(name.toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

testsupport::TResponse WithLength(testsupport::TResponse r, testsupport::TResponse::TLength length,
                                  std::string custom) {
    r.Length = length;
    r.CustomLength = std::move(custom);
    return r;
}

std::string PatternBytes(std::size_t size) {
    std::string out(size, '\0');
    // As 7 and 256 share no factor, 256 bytes in a row hold each value once: 0, 7, ... 252, 3.
    // Bytes stored 2,000 places off therefore differ.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 % 256);
    return out;
}

std::string RandomText(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    // The standard fixes mt19937's output, so a seed gives the same bytes on every platform.
    for (char& byte : bytes) byte = static_cast<char>(generator() >> 24);
    return bytes;
}

verify::TSha256Digest DigestOf(const std::string& bytes) {
    return *verify::ParseSha256Hex(verify::Sha256Hex(bytes));
}

void ExpectProgressChunks(const std::vector<TEvent>& progress, std::int64_t totalSize,
                          std::int64_t finalTotal) {
    // Counting starts at zero, so the first report is checked as well: 1025, 2050, 2500 are steps
    // of 1025, 1025 and 450. A repeated value is a step of 0 and fails; no reports at all pass
    // only for a `finalTotal` of 0.
    std::int64_t previous = 0;
    for (const TEvent& e : progress) {
        EXPECT_TRUE(e.OnMainThread);
        EXPECT_EQ(e.TotalSize, totalSize);
        EXPECT_GE(e.Readed - previous, 1);
        EXPECT_LE(e.Readed - previous, 1025);
        previous = e.Readed;
    }
    EXPECT_EQ(previous, finalTotal);
}
