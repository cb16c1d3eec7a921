// The least a blocking hand-over between two threads costs on this machine; download speed of the
// component with a progress handler that moves a real progress bar, against the curl command line,
// both from a loopback server; then the cost of checking each download's
// SHA-256 (as a signed update does), flat out and on a line paced to about gigabit speed.
// Prints figures; asserts nothing.
//
//   bench_download [size in MiB, default 256]
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/HTTPGet.h"
#include "platform/ValueWait.h"
#include "support/TestHttpServer.h"
#include "verify/Sha256.h"

namespace {

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double PeakRssMiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

bool MakeFile(const std::string& path, std::size_t mib) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    for (std::size_t i = 0; i < mib && out; ++i)
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return static_cast<bool>(out);
}

struct TRun {
    bool ok = false;
    double seconds = 0;
    double cpu = 0;
    long chunks = 0;
    long largestChunk = 0;
};

enum class THandler {
    None,         // no OnProgress: the ceiling of 1025-byte chunks without any hand-over
    BarPermille,  // the bar's range is 0..1000; setValue changes the bar 1000 times in all
    BarBytes,     // the bar's range is the byte count, as a window that copies TotalSize/Readed does
    WindowBar,    // byte range on a bar without text, as the updater's window has it
};

const char* HandlerName(THandler h) {
    switch (h) {
        case THandler::None:
            return "no progress handler      ";
        case THandler::BarPermille:
            return "progress bar, per mille  ";
        case THandler::BarBytes:
            return "progress bar, byte range ";
        case THandler::WindowBar:
            return "window's bar (no text)   ";
    }
    return "";
}

// A bar's range is an int: byte counts over 2 GiB go down by this many bits, as the window's do.
int ShiftToInt(std::int64_t bytes) {
    int shift = 0;
    while ((bytes >> shift) > std::numeric_limits<int>::max()) ++shift;
    return shift;
}

TRun DownloadWithComponent(const std::string& url, const std::string& target, QProgressBar& bar,
                           THandler handler, std::optional<verify::TSha256Digest> expectedSha256 = {}) {
    THTTPGet get(nullptr);
    get.BinaryData = true;
    net::TDownloadRequest request;
    request.URL = url;
    request.FileName = target;
    request.ExpectedSHA256 = expectedSha256;
    TRun run;
    std::int64_t previous = 0;
    const auto count = [&](std::int64_t readed) {
        ++run.chunks;
        run.largestChunk = std::max<long>(run.largestChunk, readed - previous);
        previous = readed;
    };
    bar.reset();
    if (handler == THandler::BarPermille) {
        bar.setRange(0, 1000);
        get.OnProgress = [&](QObject*, std::int64_t total, std::int64_t readed) {
            bar.setValue(total > 0 ? static_cast<int>(std::int64_t{readed} * 1000 / total) : 0);
            count(readed);
        };
    } else if (handler == THandler::BarBytes || handler == THandler::WindowBar) {
        bar.setTextVisible(handler == THandler::BarBytes);
        get.OnProgress = [&](QObject*, std::int64_t total, std::int64_t readed) {
            const int shift = ShiftToInt(std::max(total, readed));
            bar.setMaximum(static_cast<int>(total >> shift));
            bar.setValue(static_cast<int>(readed >> shift));
            count(readed);
        };
    }
    QEventLoop loop;
    get.OnDoneFile = [&](QObject*, const std::string&, std::int64_t) {
        run.ok = true;
        loop.quit();
    };
    get.OnError = [&](QObject*) { loop.quit(); };
    const double cpu = CpuSeconds();
    QElapsedTimer timer;
    timer.start();
    get.Download(request);
    loop.exec();
    run.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    run.cpu = CpuSeconds() - cpu;
    return run;
}

TRun DownloadWithCurl(const std::string& url, const std::string& target) {
    TRun run;
    QElapsedTimer timer;
    timer.start();
    const int rc = QProcess::execute("curl", {"-s", "-f", "--noproxy", "*", "-o",
                                              QString::fromStdString(target), QString::fromStdString(url)});
    run.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    run.ok = rc == 0;
    return run;
}

verify::TSha256Digest FileSha256(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    verify::TSha256 hash;
    for (QByteArray piece; !(piece = file.read(1 << 20)).isEmpty();)
        hash.Update(piece.constData(), piece.size());
    return hash.Final();
}

// The window's bar with the SHA-256 check off and on, alternating, best of `rounds` each: the
// figures of one run on one machine, so that background load hits both alike.
void CompareHashing(const std::string& url, const std::string& source, const std::string& target,
                    QProgressBar& bar, double bytes, const char* line) {
    const verify::TSha256Digest expected = FileSha256(source);
    constexpr int rounds = 3;
    TRun best[2];
    for (int round = 0; round < rounds; ++round) {
        for (int hashing = 0; hashing < 2; ++hashing) {
            const TRun run = DownloadWithComponent(url, target, bar, THandler::WindowBar,
                                                   hashing ? std::optional(expected) : std::nullopt);
            QFile::remove(QString::fromStdString(target));
            if (!run.ok) std::printf("  %s download FAILED\n", hashing ? "hashing" : "plain");
            if (best[hashing].seconds == 0 || run.seconds < best[hashing].seconds) best[hashing] = run;
        }
    }
    const auto rate = [&](const TRun& run) { return bytes / run.seconds / 1e6; };
    for (int hashing = 0; hashing < 2; ++hashing)
        std::printf("  %-24s window's bar, SHA-256 %-3s %6.1f MB/s in %.2f s, %.2f CPU s (best of %d)\n",
                    line, hashing ? "on" : "off", rate(best[hashing]), best[hashing].seconds,
                    best[hashing].cpu, rounds);
    const double cost = 100.0 * (1.0 - rate(best[1]) / rate(best[0]));
    std::printf("  %-24s hashing costs %.1f%% of throughput and %+.2f CPU s; goal under 5%%: %s\n", line,
                cost, best[1].cpu - best[0].cpu, cost < 5.0 ? "met" : "NOT met");
}

}  // namespace

// The least a blocking hand-over can cost here: two threads pass a turn back and forth, each
// sleeping on a futex until it is its turn, with no work on either side. Pinned to one CPU, as
// worker and main thread are when another program keeps the other CPUs busy, each hand-over is
// two context switches.
void PrintHandOverFloor() {
    constexpr int kRounds = 100000;
    for (const bool oneCpu : {true, false}) {
        platform::TWaitWord turn{0};  // 0: the worker's, 1: the main thread's
        const auto pin = [oneCpu] {
            if (!oneCpu) return;
            cpu_set_t cpus;
            CPU_ZERO(&cpus);
            CPU_SET(0, &cpus);
            sched_setaffinity(0, sizeof cpus, &cpus);
        };
        const auto passTo = [&turn](std::uint32_t next) {
            turn.store(next);
            platform::WakeOneWaiting(turn);
        };
        const auto waitFor = [&turn](std::uint32_t mine) {
            for (std::uint32_t now = turn.load(); now != mine; now = turn.load())
                platform::WaitWhileEquals(turn, now);
        };
        QElapsedTimer clock;
        clock.start();
        std::thread main([&] {
            pin();
            for (int i = 0; i < kRounds; ++i) {
                waitFor(1);
                passTo(0);
            }
        });
        std::thread worker([&] {
            pin();
            for (int i = 0; i < kRounds; ++i) {
                passTo(1);
                waitFor(0);
            }
        });
        worker.join();
        main.join();
        const double us = static_cast<double>(clock.nsecsElapsed()) / 1e3 / kRounds;
        std::printf(
            "the floor of a blocking hand-over, threads %s: %.1f us each, %.0f per second "
            "(%.0f MB/s in 1025-byte chunks)\n",
            oneCpu ? "on one CPU" : "free to take two CPUs", us, 1e6 / us, 1025 / us);
    }
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;

    // tmpfs keeps the disk out of the figures.
    const QString base =
        QDir("/dev/shm").exists() ? "/dev/shm/kv-bench-XXXXXX" : QDir::tempPath() + "/kv-bench-XXXXXX";
    QTemporaryDir dir(base);
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const std::string folder = dir.path().toStdString();
    testsupport::TTestHttpServer server;
    server.ServeFolder("/", folder);

    QProgressBar bar;
    bar.resize(300, 24);
    bar.show();

    // A small download first: the peak RSS after the big ones must not have grown with their size.
    const std::size_t smallMiB = 16;
    PrintHandOverFloor();
    std::printf("chunks of at most 1025 bytes, one blocking progress call per chunk\n");
    double rssAfterSmall = 0;
    for (std::size_t size : {smallMiB, mib}) {
        const std::string name = "src-" + std::to_string(size) + ".bin";
        if (!MakeFile(folder + "/" + name, size)) {
            std::fprintf(stderr, "cannot write the source file\n");
            return 1;
        }
        const std::string url = server.BaseUrl() + name;
        const double bytes = static_cast<double>(size) * 1024 * 1024;
        const auto rate = [&](const TRun& run) { return bytes / run.seconds / 1e6; };
        if (size == smallMiB) {
            const TRun run =
                DownloadWithComponent(url, folder + "/component.bin", bar, THandler::BarPermille);
            QFile::remove(QString::fromStdString(folder + "/component.bin"));
            rssAfterSmall = PeakRssMiB();
            std::printf("%4zu MiB  %s %s %6.1f MB/s, peak RSS so far %.1f MiB\n", size,
                        HandlerName(THandler::BarPermille), run.ok ? "ok" : "FAILED", rate(run),
                        rssAfterSmall);
            QFile::remove(QString::fromStdString(folder + "/" + name));
            continue;
        }
        const TRun curl = DownloadWithCurl(url, folder + "/curl.bin");
        QFile::remove(QString::fromStdString(folder + "/curl.bin"));
        std::printf("%4zu MiB  curl -o file               %s %6.1f MB/s (%.1f MiB/s) in %.2f s\n", size,
                    curl.ok ? "ok" : "FAILED", rate(curl), rate(curl) / 1.048576, curl.seconds);
        for (THandler handler :
             {THandler::BarPermille, THandler::BarBytes, THandler::WindowBar, THandler::None}) {
            const TRun run = DownloadWithComponent(url, folder + "/component.bin", bar, handler);
            QFile::remove(QString::fromStdString(folder + "/component.bin"));
            std::printf(
                "%4zu MiB  %s %s %6.1f MB/s (%.1f MiB/s) in %.2f s, %.2f CPU s, %ld progress calls, largest "
                "chunk %ld bytes, ratio to curl %.2f\n",
                size, HandlerName(handler), run.ok ? "ok" : "FAILED", rate(run), rate(run) / 1.048576,
                run.seconds, run.cpu, run.chunks, run.largestChunk, rate(run) / rate(curl));
            if (handler == THandler::BarPermille)
                std::printf("goal 117 MB/s with a progress bar: %s\n", rate(run) >= 117 ? "met" : "NOT met");
        }
        std::printf("%4zu MiB  checking the SHA-256 while storing (signed updates):\n", size);
        CompareHashing(url, folder + "/" + name, folder + "/component.bin", bar, bytes, "loopback, flat out");
        // What a player's line gives at most: about gigabit, 256 KiB then a 2 ms pause.
        testsupport::TResponse paced = testsupport::TResponse::File(folder + "/" + name);
        paced.SlowChunk = std::size_t{256} * 1024;
        paced.SlowPause = std::chrono::milliseconds(2);
        server.Route("/paced.bin", paced);
        CompareHashing(server.BaseUrl() + "paced.bin", folder + "/" + name, folder + "/component.bin", bar,
                       bytes, "paced to about 1 Gbit/s");
        QFile::remove(QString::fromStdString(folder + "/" + name));
    }
    std::printf("process CPU: %.2f s; peak RSS %.1f MiB (after the %zu MiB download: %.1f MiB)\n",
                CpuSeconds(), PeakRssMiB(), smallMiB, rssAfterSmall);
    return 0;
}
