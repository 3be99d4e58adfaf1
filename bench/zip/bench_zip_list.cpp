// Listing a ZIP archive for the import sheet, in-process: ZIPReader::open and entries() on a
// generated archive of 10,000 designs (40 to a folder, names with digits and mixed case, as a
// collection bought online is packed), next to Info-ZIP's `zipinfo -1` listing the same file.
// Goal: every listing of 10,000 entries within 15 ms, judged by the worst round: by wall time on a
// quiet machine, and by this thread's CPU time on a busy one.
//
// Usage: bench_zip_list [entries=10000] [rounds=30] [--no-peer]   (--no-peer: ours alone, for a profiler)
// Runs the rounds twice: first as the machine is, then while one spinning thread per processor
// keeps it busy. Prints every round's figures beside the load average (zipinfo's runs come after
// ours, each with its CPU time), then for each run the median and the worst of ours (open + list,
// and the listing alone) and of zipinfo's; exits non-zero when the worst open + list passes the
// goal (wall time in the first run, CPU time in the busy one) or a listing is short. The first
// round warms the caches (the file's pages, the collator's data) and is shown but not judged.
//
// Measured in December 2026 on a shared 8-core machine that other builds kept loaded (load average
// 9-14 throughout; no quiet machine was to be had), three interleaved runs of 30 rounds each, the
// collator's sort key for every name (before) against plain names ordered without it, the order
// checked by the collator pair by pair, and the entries listed in the directory's order (after):
//   open + list, wall:   median 18.9 / 13.5 / 20.5 ms -> 9.0 / 7.6 / 7.4 ms;
//                        worst 35.3 / 32.9 / 37.9 ms -> 19.4 / 20.4 / 10.4 ms
//   busy, CPU:           median 16.6 / 25.7 / 26.0 ms -> 6.1 / 9.0 / 8.7 ms;
//                        worst 29.1 / 32.1 / 30.4 ms -> 13.8 / 10.4 / 11.2 ms
//   zipinfo -1:          median 79-103 ms (CPU 76-91 ms); busy median 245-380 ms (CPU 86-92 ms)
// The worst rounds after are round 2, where the allocator first takes memory from the system
// (the faults column) on a machine whose other processes left no processor idle. The listing
// alone takes 6-7 ms of it; about a third of that is the collator checking the order.

#include "ZipTestArchive.h"
#include "support/BusyMachine.h"
#include "transfer/ZIPReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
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

// Page faults this thread has taken: a listing that must first get memory from the system pays
// for each.
long threadFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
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

// The figures of a run of rounds: ours (wall and CPU time of open + list, the listing alone) and
// the peer's (wall, and its CPU time: user and system of the finished child).
struct Figures
{
    std::vector<double> whole, cpu, listing, peer, peerCpu;
    bool complete = true;
};

// CPU time (user and system) of the children this process has waited for, in ms.
double childrenCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs `rounds` listings, then as many runs of zipinfo when `zipinfo` is set, printing a line per
// round; the first `warmUp` rounds are printed but not kept. The peer runs after ours, not between
// them: starting a process forks this one, and the copy-on-write faults that follow would be
// charged to our next listing.
bool runRounds(const QString &path, int count, int rounds, int warmUp, const QString &zipinfo, Figures &f)
{
    const QSet<QString> allowed{QStringLiteral("pes")};
    std::vector<double> whole, cpu, listing, peer, peerCpu;
    std::vector<QString> load;
    std::vector<long> faults;
    for (int round = 1; round <= rounds; ++round) {
        load.push_back(loadText());
        const long faultsBefore = threadFaults();
        const double cpuStart = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        const auto reader = ZIPReader::open(path);
        if (!reader)
            return false;
        QElapsedTimer listTimer;
        listTimer.start();
        const QList<ZIPEntryItem> items = reader->entries(allowed);
        listing.push_back(msSince(listTimer));
        whole.push_back(msSince(timer));
        cpu.push_back(threadCpuMs() - cpuStart);
        faults.push_back(threadFaults() - faultsBefore);
        f.complete = f.complete && items.size() == count;
    }
    for (int round = 1; round <= rounds && !zipinfo.isEmpty(); ++round) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        const double childrenBefore = childrenCpuMs();
        QElapsedTimer peerTimer;
        peerTimer.start();
        process.start(zipinfo, {QStringLiteral("-1"), path});
        const bool ran = process.waitForFinished(60000) && process.exitCode() == 0;
        peer.push_back(ran ? msSince(peerTimer) : -1);
        peerCpu.push_back(ran ? childrenCpuMs() - childrenBefore : -1);
    }
    std::printf("%6s %14s %10s %12s %8s %12s %12s %6s\n", "round", "open+list ms", "cpu ms", "list ms", "faults",
                "zipinfo ms", "its cpu ms", "load");
    for (std::size_t i = 0; i < std::size_t(rounds); ++i) {
        const double peerMs = i < peer.size() ? peer[i] : -1;
        const double peerCpuMs = i < peerCpu.size() ? peerCpu[i] : -1;
        std::printf("%6zu %14.2f %10.2f %12.2f %8ld %12.2f %12.2f %6s\n", i + 1, whole[i], cpu[i], listing[i],
                    faults[i], peerMs, peerCpuMs, qPrintable(load[i]));
        if (int(i) < warmUp)
            continue;
        f.whole.push_back(whole[i]);
        f.cpu.push_back(cpu[i]);
        f.listing.push_back(listing[i]);
        if (peerMs >= 0) {
            f.peer.push_back(peerMs);
            f.peerCpu.push_back(peerCpuMs);
        }
    }
    return true;
}

QString peerText(bool wanted, const Figures &f)
{
    if (!wanted)
        return QStringLiteral("not run");
    if (f.peer.empty())
        return QStringLiteral("not found (install the unzip package for the comparison)");
    return QString::asprintf("median %.2f ms, worst %.2f ms; its CPU median %.2f ms, worst %.2f ms (a process of "
                             "its own, start included)",
                             median(f.peer), worst(f.peer), median(f.peerCpu), worst(f.peerCpu));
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
    const long processors = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));

    std::printf("%d entries, %d rounds (round 1 warms up and is not judged)\n", count, rounds);
    Figures idle;
    if (!runRounds(path, count, rounds, 1, zipinfo, idle))
        return 1;
    std::printf("\nbusy: the same %d rounds while %ld threads spin, one per processor\n", rounds, processors);
    Figures busy;
    {
        const test::BusyMachine spinning{unsigned(processors)};
        if (!runRounds(path, count, rounds, 0, zipinfo, busy))
            return 1;
    }

    const bool idleOk = idle.complete && worst(idle.whole) <= kGoalMs;
    const bool busyOk = busy.complete && worst(busy.cpu) <= kGoalMs;
    std::printf("\nopen + list:  median %.2f ms, worst %.2f ms   goal: worst <= %.0f ms  %s\n", median(idle.whole),
                worst(idle.whole), kGoalMs, idleOk ? "PASS" : "FAIL");
    std::printf("  its CPU:    median %.2f ms, worst %.2f ms (this thread's time, without waits for a processor)\n",
                median(idle.cpu), worst(idle.cpu));
    std::printf("list alone:   median %.2f ms, worst %.2f ms\n", median(idle.listing), worst(idle.listing));
    std::printf("zipinfo -1:   %s\n", qPrintable(peerText(peerWanted, idle)));
    std::printf("busy, open + list CPU: median %.2f ms, worst %.2f ms   goal: worst <= %.0f ms  %s (wall median "
                "%.2f ms, worst %.2f ms)\n",
                median(busy.cpu), worst(busy.cpu), kGoalMs, busyOk ? "PASS" : "FAIL", median(busy.whole),
                worst(busy.whole));
    std::printf("busy, zipinfo -1:      %s\n", qPrintable(peerText(peerWanted, busy)));
    if (!idle.complete || !busy.complete)
        std::printf("a listing was short of the %d entries\n", count);
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2], processors);
    return idleOk && busyOk ? 0 : 2;
}
