// Listing a ZIP archive for the import sheet, in-process: ZIPReader::open and entries() on a
// generated archive of 10,000 designs (40 to a folder, names with digits and mixed case, as a
// collection bought online is packed), next to Info-ZIP's `zipinfo -1` listing the same file.
// Goal: every listing of 10,000 entries within 15 ms, judged by the worst round.
//
// Usage: bench_zip_list [entries=10000] [rounds=30] [--no-peer]   (--no-peer: ours alone, for a profiler)
// Prints every round's figures beside the load average, then the median and the worst of ours
// (open + list, and the listing alone) and of zipinfo's; exits non-zero when the worst open +
// list passes the goal or a listing is short. The first round warms the caches (the file's pages,
// the collator's data) and is shown but not judged.
//
// Measured in December 2026 on a shared 8-core machine (load average 36), the listing of a random
// id per entry and an allocated extension against the id from a count (three interleaved runs of
// 30 rounds each, open + list): before median 30.0 / 28.9 / 33.6 ms, CPU 24.9 / 24.3 / 27.3 ms;
// after median 24.3 / 26.5 / 26.2 ms, CPU 20.9 / 21.0 / 23.0 ms; the worst rounds 38-73 ms both
// ways, so the goal is not met there. What is left is mostly the collator: one sort key per entry
// (about half of the CPU time) and their comparisons (about a fifth).

#include "ZipTestArchive.h"
#include "transfer/ZIPReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

using namespace loomcast;
namespace zt = loomcast::ziptest;

namespace {

constexpr double kGoalMs = 15.0;

std::string archiveOf(int count)
{
    std::vector<zt::Entry> entries(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        zt::Entry &e = entries[std::size_t(i)];
        const char *kind = i % 3 == 0 ? "Rose" : i % 3 == 1 ? "tulip" : "Daisy Border";
        e.name = "Spring Collection/Part " + std::to_string(i / 40) + "/" + kind + " " + std::to_string(i) +
                 (i % 7 == 0 ? ".PES" : ".pes");
        e.content.assign(1, 'x');
        e.method = 0;
    }
    return zt::build(entries);
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// CPU time of this thread, in ms: what the listing itself costs, whatever else the machine runs.
double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double worst(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

QString loadText()
{
    double load[3] = {};
    if (::getloadavg(load, 3) != 3)
        return QStringLiteral("?");
    return QString::asprintf("%.2f", load[0]);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 30;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(QStringLiteral("collection.zip"));
    {
        const std::string bytes = archiveOf(count);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            return 1;
    }
    const bool peerWanted = !(argc > 3 && qstrcmp(argv[3], "--no-peer") == 0);
    const QString zipinfo = peerWanted ? QStandardPaths::findExecutable(QStringLiteral("zipinfo")) : QString();
    const QSet<QString> allowed{QStringLiteral("pes")};

    std::vector<double> whole, cpu, listing, peer;
    bool complete = true;
    std::printf("%d entries, %d rounds (round 1 warms up and is not judged)\n", count, rounds);
    std::printf("%6s %14s %10s %12s %12s %6s\n", "round", "open+list ms", "cpu ms", "list ms", "zipinfo ms", "load");
    for (int round = 1; round <= rounds; ++round) {
        const double cpuStart = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        const auto reader = ZIPReader::open(path);
        if (!reader)
            return 1;
        QElapsedTimer listTimer;
        listTimer.start();
        const QList<ZIPEntryItem> items = reader->entries(allowed);
        const double listMs = msSince(listTimer);
        const double wholeMs = msSince(timer);
        const double cpuMs = threadCpuMs() - cpuStart;
        complete = complete && items.size() == count;

        double peerMs = -1;
        if (!zipinfo.isEmpty()) {
            QProcess process;
            process.setStandardOutputFile(QProcess::nullDevice());
            QElapsedTimer peerTimer;
            peerTimer.start();
            process.start(zipinfo, {QStringLiteral("-1"), path});
            if (process.waitForFinished(60000) && process.exitCode() == 0)
                peerMs = msSince(peerTimer);
        }
        std::printf("%6d %14.2f %10.2f %12.2f %12.2f %6s\n", round, wholeMs, cpuMs, listMs, peerMs,
                    qPrintable(loadText()));
        if (round == 1)
            continue;
        whole.push_back(wholeMs);
        cpu.push_back(cpuMs);
        listing.push_back(listMs);
        if (peerMs >= 0)
            peer.push_back(peerMs);
    }

    const bool ok = complete && worst(whole) <= kGoalMs;
    std::printf("\nopen + list:  median %.2f ms, worst %.2f ms   goal: worst <= %.0f ms  %s\n", median(whole),
                worst(whole), kGoalMs, ok ? "PASS" : "FAIL");
    std::printf("  its CPU:    median %.2f ms, worst %.2f ms (this thread's time, without waits for a processor)\n",
                median(cpu), worst(cpu));
    std::printf("list alone:   median %.2f ms, worst %.2f ms\n", median(listing), worst(listing));
    if (!peerWanted)
        std::printf("zipinfo -1:   not run\n");
    else if (peer.empty())
        std::printf("zipinfo -1:   not found (install the unzip package for the comparison)\n");
    else
        std::printf("zipinfo -1:   median %.2f ms, worst %.2f ms (a process of its own, start included)\n",
                    median(peer), worst(peer));
    if (!complete)
        std::printf("a listing was short of the %d entries\n", count);
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2],
                    ::sysconf(_SC_NPROCESSORS_ONLN));
    return ok ? 0 : 2;
}
