// Reads a generated update file list of 1,000,000 groups (about 30 MB) and prints how long
// ReadFileList takes, the peak resident memory and how many entries it chose.
// Goal: under 1 s per read, memory growing only with the entries chosen.
#include <sys/resource.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/FileList.h"

namespace {

constexpr int kGroups = 1'000'000;

// Versions alternate between 1.0.x and 2.0.x, so "2" chooses about half, "" all, "9" none.
// Written group by group, so generating the list adds nothing to the peak memory measured.
void WriteList(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < kGroups; ++i) {
        out << (i % 2 ? "2.0." : "1.0.") << i % 1000 << "\r\n";
        out << "file_" << i << ".pak\r\n";
        out << (i % 3 ? "data\\maps\\\r\n" : "data/\r\n");
    }
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void Measure(const char* label, const std::string& installed) {
    TFileList list;
    const auto start = std::chrono::steady_clock::now();
    ReadFileList(kFileListName, installed, list);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%-22s %9zu entries  %7.3f s  peak RSS %7.1f MiB\n", label, list.size(), elapsed.count(),
                static_cast<double>(PeakRssKiB()) / 1024.0);
}

}  // namespace

int main() {
    QTemporaryDir dir;
    if (!dir.isValid() || chdir(dir.path().toLocal8Bit().constData()) != 0) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 1;
    }
    WriteList(kFileListName);
    std::ifstream list(kFileListName, std::ios::binary | std::ios::ate);
    std::printf("list: %d groups, %.1f MB; peak RSS before reading %.1f MiB\n", kGroups,
                static_cast<double>(list.tellg()) / 1e6, static_cast<double>(PeakRssKiB()) / 1024.0);

    // Peak RSS only grows, so the runs go from the fewest entries chosen to the most.
    Measure("none (version 9)", "9");
    Measure("half (version 2)", "2");
    Measure("all (empty version)", "");
    return 0;
}
