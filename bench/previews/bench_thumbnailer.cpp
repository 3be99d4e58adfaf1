// The file-manager thumbnailer at 256 pixels, the way file managers use it.
//
// In-process: the whole work of one file as the thumbnailer does it, but for writing the picture
// (its heap set up, its band threads started, the file read, decoded, drawn, encoded as PNG) for DST
// designs of 10k, 100k and 1M stitches: the time from asking to having the PNG, with the CPU time
// of all threads beside it.
// As a process, one at a time: `loomcast-thumbnailer -s 256 IN OUT` started for one file after
// another, wall time per file from the start of the process to its exit, process start and the
// dynamic loader included (the process's own CPU time is printed beside it).
// As processes, 8 at once, as a file manager runs them over a folder: 96 files of 100k stitches,
// eight processes running at all times; files a second and CPU time per file, for the thumbnailer
// and for the same thumbnailer held to one thread (`loomcast-thumbnailer-one-thread`, built from the
// same code), in turns (the order swapped every round), 24 rounds each: every round with the load
// average, then the median and the slowest round of each.
//
// Each one-at-a-time figure is the median of 11 runs (the slowest is printed too). Two kinds of
// design: random stitches of up to ±6 mm wandering over 200 mm, and fill areas of stitches of 0.5 to
// 3 mm with a jump every few hundred stitches, layered over 200 mm (most of their stitches are
// shorter than a pixel at this size). Goals for 100k stitches, each met by both kinds of design: 10
// ms in-process, 25 ms per file as a process, and at 8 at once at least the files a second of the
// one-thread thumbnailer. The load average is printed with the figures; the exit status is 1 when a
// goal is missed.
//
// At 8 at once the two programs are judged round by round: the thumbnailer is behind when the
// one-thread program was faster in more of the paired rounds than chance makes likely (a sign test,
// one-sided, at 5 %: 17 or more of 24). Paired rounds of two copies of one program differ by about
// 2 % (up to 5 %) on a virtual machine even when quiet, so comparing the two medians, or the two
// slowest rounds, failed two copies of one program against each other about every other run. The
// test fails a thumbnailer that draws in bands whenever a processor looks idle, without the margin
// `threadsFor` keeps (2 % behind, 1-1.9 ms more CPU a file): the one-thread program was faster in
// 22 and in 17 of 24 rounds in two runs.
//
// A third kind of design covers the whole picture: a square spiral of 0.2 mm rings filling the
// frame. In-process each design is also drawn on this thread alone (no band threads), judged by the
// same 10 ms goal on the CPU time of its slowest run.
//
// Against a plain QPainter thumbnailer (`bench-qpainter-thumbnailer`: the same readers, a QPainter
// polyline per run of stitches, QImage::save), as processes one at a time at 128, 256 and 512
// pixels, cold (one picture per process, as a file manager runs a thumbnailer): the 11 files of
// 100k stitches of each kind, each run by the two programs in turns (the order swapped every file),
// both writing into FOLDER. Goal for every size and kind, judged by the worst case: the peer's
// slowest run at least 3 times our slowest, by wall time; then the same while one thread per
// processor spins, by each process's CPU time. The folder's file system is printed: a
// thumbnail cache is on a disk, and tmpfs hides the cost of writing there.
//
// bench_previews_thumbnailer [--peer] [FOLDER]: FOLDER keeps the design files and their thumbnails
// (give one on a disk, not tmpfs); --peer runs only the comparison with the QPainter thumbnailer.
//
// Measured in December 2026 on a shared 8-core machine at load 50-89, the thumbnailer with the
// encoder of our own (before) against libdeflate with its memory kept per thread (after), on
// ext4: medians of the peer's time over ours 2.99-5.42x -> 3.36-4.69x by wall time and 3.20-4.67x
// -> 3.51-4.81x busy by CPU time (a second pair of runs: 3.17-4.37x -> 2.71-5.50x and 3.26-5.04x
// -> 3.68-4.85x); CPU per process at 512 px, busy, median: 80.6 / 62.7 / 57.3 -> 64.7 / 58.5 /
// 46.4 ms (random / dense fill / spiral box). The worst case missed 3x in some cases before and
// after at this load: a process of ours waiting for a processor took 3-5 times its median. The environment
// variables BENCH_THUMBNAILER and BENCH_THUMBNAILER_ONE_THREAD name other programs to run in place of the two built
// ones (an older build, to compare).
#include "PreviewFixtures.h"
#include "ThumbnailCommand.h"

#include "support/BusyMachine.h"
#include "support/embroidery/EmbFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace loomcast;

namespace {

constexpr int kRuns = 11;
// Rounds of the 8-at-once comparison, for each program.
constexpr int kRounds = 24;

double clockMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The chance of at least `wins` heads in `rounds` tosses of a fair coin.
double chanceOfAtLeast(int wins, int rounds)
{
    double ways = 1, sum = 0; // ways: rounds choose k, from k = 0 up
    for (int k = 0; k <= rounds; ++k) {
        if (k >= wins)
            sum += ways;
        ways = ways * double(rounds - k) / double(k + 1);
    }
    return std::ldexp(sum, -rounds);
}

double childCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The load average over the last minute.
double loadNow()
{
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

void printLoad(const char *when)
{
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f (%ld cores)\n", when, load[0], load[1], load[2],
                    ::sysconf(_SC_NPROCESSORS_ONLN));
}

QByteArray programPath(const char *variable, const char *built)
{
    const QByteArray given = qgetenv(variable);
    return given.isEmpty() ? QByteArray(built) : given;
}

const QByteArray &thumbnailer()
{
    static const QByteArray path = programPath("BENCH_THUMBNAILER", LOOMCAST_THUMBNAILER);
    return path;
}

const QByteArray &oneThreadThumbnailer()
{
    static const QByteArray path = programPath("BENCH_THUMBNAILER_ONE_THREAD", LOOMCAST_THUMBNAILER_ONE_THREAD);
    return path;
}

const QByteArray &qpainterThumbnailer()
{
    static const QByteArray path = LOOMCAST_QPAINTER_THUMBNAILER;
    return path;
}

// A square spiral from the frame's edge inwards, rings `gap` units apart, stitches of up to 20
// units: it covers the whole picture.
EmbPattern spiralBox(std::size_t stitchCount, float side, float gap)
{
    EmbPattern p;
    p.threadColors = {EmbColor::fromRgb(0x0A55A3), EmbColor::fromRgb(0xED171F)};
    float left = 0, top = 0, right = side, bottom = side;
    float x = 0, y = 0;
    bool changed = false;
    p.addStitch(x, y);
    auto to = [&](float tx, float ty) {
        const float dx = tx - x, dy = ty - y;
        const int pieces = std::max(1, int(std::ceil(std::hypot(dx, dy) / 20)));
        for (int i = 1; i <= pieces && p.stitches.size() < stitchCount; ++i)
            p.addStitch(x + dx * float(i) / float(pieces), y + dy * float(i) / float(pieces));
        x = tx;
        y = ty;
    };
    while (p.stitches.size() < stitchCount && right - left > 2 * gap) {
        to(right, top);
        to(right, bottom);
        to(left, bottom);
        top += gap;
        to(left, top);
        left += gap;
        right -= gap;
        bottom -= gap;
        // The inner half in the second colour.
        if (!changed && p.stitches.size() >= stitchCount / 2) {
            p.addStitch(x, y, StitchFlags::colorChange);
            changed = true;
        }
    }
    p.addStitch(x, y, StitchFlags::end);
    p.updateBounds();
    return p;
}

// What the file system of `folder` is, for the figures.
QByteArray fileSystemOf(const QString &folder)
{
    struct statfs fs
    {
    };
    if (::statfs(folder.toLocal8Bit().constData(), &fs) != 0)
        return "unknown";
    if (fs.f_type == 0x01021994)
        return "tmpfs";
    return QByteArray("a disk (file system type 0x") + QByteArray::number(qulonglong(fs.f_type), 16) + ")";
}

// Has the system let go of the pages of `path` it keeps in memory, so that the next start reads
// the program from the disk.
void forgetPages(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Starts `program` on `in`; its process id, or 0.
pid_t startProcess(const QByteArray &program, const QString &in, const QString &out, int size = 256)
{
    const QByteArray input = in.toLocal8Bit(), output = out.toLocal8Bit(), side = QByteArray::number(size);
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>("-s"),
                    const_cast<char *>(side.constData()),    const_cast<char *>(input.constData()),
                    const_cast<char *>(output.constData()),  nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return 0;
    return pid;
}

struct Throughput
{
    double filesPerSecond = 0;
    double cpuPerFile = 0;
};

// Runs `program` over `inputs`, `parallel` processes at all times, each file once; nothing when
// one failed.
std::optional<Throughput> runAtOnce(const QByteArray &program, const QStringList &inputs, int parallel)
{
    const double cpu0 = childCpuMs(), start = clockMs(CLOCK_MONOTONIC);
    int running = 0;
    bool failed = false;
    qsizetype next = 0;
    while (next < inputs.size() || running > 0) {
        if (next < inputs.size() && running < parallel) {
            const QString &in = inputs[next++];
            if (startProcess(program, in, in + QStringLiteral(".png")) == 0)
                return std::nullopt;
            ++running;
            continue;
        }
        int status = 0;
        if (::wait(&status) < 0)
            return std::nullopt;
        --running;
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    if (failed)
        return std::nullopt;
    const double seconds = (clockMs(CLOCK_MONOTONIC) - start) / 1e3;
    return Throughput{double(inputs.size()) / seconds, (childCpuMs() - cpu0) / double(inputs.size())};
}

// A process's wall time from its start to its exit, and its CPU time (all its threads).
struct ProcessTime
{
    double wall = -1;
    double cpu = -1;
};

// Runs the thumbnailer (or `program`) on `in`; its times, nothing when it failed.
std::optional<ProcessTime> timeProcess(const QString &in, const QString &out, const QByteArray &program, int size)
{
    const double start = clockMs(CLOCK_MONOTONIC);
    const pid_t pid = startProcess(program, in, out, size);
    int status = 0;
    rusage u{};
    if (pid == 0 || wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return ProcessTime{clockMs(CLOCK_MONOTONIC) - start, double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
                                                             double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3};
}

// Runs the thumbnailer (or `program`) on `in`; its wall time, or a negative value when it failed.
double runProcess(const QString &in, const QString &out, const QByteArray &program = thumbnailer(), int size = 256)
{
    const std::optional<ProcessTime> t = timeProcess(in, out, program, size);
    return t ? t->wall : -1;
}

double worstOf(const std::vector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

double leastOf(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

// Against the plain QPainter thumbnailer, one process at a time, at 128, 256 and 512 pixels on the
// files `inputs(kind, i)` (kRuns of each kind): each file run by both programs in turns, the order
// swapped every file. Judged by the worst case: the peer's slowest run at least 3 times our slowest,
// by wall time as the machine is, by CPU time when `busy` (the processors all taken by spinning
// threads, where wall time mostly measures the wait). The ratio of the medians and the worst ratio
// of a pair of runs (the same file, one after the other) are printed beside it. False when a goal
// is missed; nothing when a program failed.
std::optional<bool> againstQPainter(const QDir &files, const QStringList &kinds, bool busy)
{
    bool pass = true;
    const char *judgedBy = busy ? "CPU" : "wall";
    for (int size : {128, 256, 512}) {
        for (qsizetype k = 0; k < kinds.size(); ++k) {
            std::vector<double> ours, peer, ratio;
            for (int i = 0; i < kRuns; ++i) {
                const QString in = files.filePath(QStringLiteral("%1-%2.dst").arg(kinds[k][0]).arg(i));
                const QString out = files.filePath(QStringLiteral("%1-%2-%3").arg(kinds[k][0]).arg(i).arg(size));
                ProcessTime pair[2];
                for (int turn = 0; turn < 2; ++turn) {
                    const bool peerTurn = (i + turn) % 2 == 1;
                    const std::optional<ProcessTime> t =
                        peerTurn ? timeProcess(in, out + "-qpainter.png", qpainterThumbnailer(), size)
                                 : timeProcess(in, out + ".png", thumbnailer(), size);
                    if (!t) {
                        std::fprintf(stderr, "a thumbnailer failed on %s at %d\n", qPrintable(in), size);
                        return std::nullopt;
                    }
                    pair[peerTurn ? 1 : 0] = *t;
                }
                ours.push_back(busy ? pair[0].cpu : pair[0].wall);
                peer.push_back(busy ? pair[1].cpu : pair[1].wall);
                ratio.push_back(peer.back() / ours.back());
            }
            const double slowest = worstOf(peer) / worstOf(ours);
            const bool ok = slowest >= 3;
            pass = pass && ok;
            std::printf("  %3d px, %-10s 100000 stitches, %s: %6.2f ms a file (slowest %6.2f), QPainter %6.2f ms "
                        "(slowest %6.2f): slowest %.2fx (medians %.2fx, worst pair %.2fx)  goal 3x: %s; load %.2f\n",
                        size, qPrintable(kinds[k]), judgedBy, median(ours), worstOf(ours), median(peer), worstOf(peer),
                        slowest, median(peer) / median(ours), leastOf(ratio), ok ? "PASS" : "FAIL", loadNow());
        }
    }
    return pass;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The heap as the thumbnailer sets it up.
    ThumbnailCommand::tuneHeap();
    // An optional folder keeps the design files (and their thumbnails) for trying by hand.
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 2;
    const bool peerOnly = argc > 1 && std::strcmp(argv[1], "--peer") == 0;
    const int folderArgument = peerOnly ? 2 : 1;
    const QDir files(argc > folderArgument ? QString::fromLocal8Bit(argv[folderArgument]) : tmp.path());
    printLoad("at the start");
    bool pass = true;
    struct Kind
    {
        const char *name;
        EmbPattern (*make)(std::size_t stitches, std::uint32_t seed);
    };
    const Kind kinds[] = {
        {"random", [](std::size_t n, std::uint32_t seed) { return fixtures::generatedDesign(n, 8, seed); }},
        {"dense fill", [](std::size_t n, std::uint32_t seed) { return fixtures::denseFillDesign(n, 2000, seed); }},
        {"spiral box",
         [](std::size_t n, std::uint32_t seed) {
             return spiralBox(n, 2000, 2 * 100'000.0f / float(n) + float(seed % 3) * 0.01f);
         }},
    };
    for (const Kind &kind : kinds) {
        if (peerOnly) {
            for (int i = 0; i < kRuns; ++i) {
                if (!fixtures::writeFile(files.filePath(QStringLiteral("%1-%2.dst").arg(kind.name[0]).arg(i)),
                                         fixtures::designBytes("dst", kind.make(100'000, std::uint32_t(i + 1)))))
                    return 2;
            }
            continue;
        }
        for (std::size_t stitches : {10'000u, 100'000u, 1'000'000u}) {
            const QString path = files.filePath(QStringLiteral("in-process-%1-%2.dst").arg(kind.name[0]).arg(stitches));
            if (!fixtures::writeFile(path, fixtures::designBytes("dst", kind.make(stitches, 1))))
                return 2;
            const QByteArray name = path.toLocal8Bit();
            std::vector<double> cpu, wall;
            for (int i = 0; i < kRuns; ++i) {
                const double c0 = clockMs(CLOCK_PROCESS_CPUTIME_ID), w0 = clockMs(CLOCK_MONOTONIC);
                // As the thumbnailer runs it: its band threads start first, then the file is read.
                BandThreads threads(ThumbnailCommand::threadCount() - 1);
                int code = 0;
                std::string error;
                auto data = ThumbnailCommand::readDesign(name.constData(), code, error, &threads);
                if (!data)
                    return 2;
                const auto png = ThumbnailCommand::renderPNG(std::move(*data), "dst", 256, &threads);
                cpu.push_back(clockMs(CLOCK_PROCESS_CPUTIME_ID) - c0);
                wall.push_back(clockMs(CLOCK_MONOTONIC) - w0);
                if (!png)
                    return 2;
            }
            // The same on this thread alone.
            std::vector<double> alone, aloneCpu;
            for (int i = 0; i < kRuns; ++i) {
                const double c0 = clockMs(CLOCK_THREAD_CPUTIME_ID), w0 = clockMs(CLOCK_MONOTONIC);
                int code = 0;
                std::string error;
                auto data = ThumbnailCommand::readDesign(name.constData(), code, error, nullptr);
                if (!data || !ThumbnailCommand::renderPNG(std::move(*data), "dst", 256))
                    return 2;
                alone.push_back(clockMs(CLOCK_MONOTONIC) - w0);
                aloneCpu.push_back(clockMs(CLOCK_THREAD_CPUTIME_ID) - c0);
            }
            const bool judged = stitches == 100'000;
            // On one thread by the slowest run's CPU time, which a busy machine does not stretch.
            const double slowestAlone = *std::max_element(aloneCpu.begin(), aloneCpu.end());
            const bool ok = !judged || (median(wall) <= 10 && slowestAlone <= 10);
            pass = pass && ok;
            std::printf("in-process, %-10s %7zu stitches: %6.2f ms (slowest %6.2f; CPU %6.2f); on one thread %6.2f ms "
                        "(slowest %6.2f; CPU %6.2f, slowest %6.2f)%s\n",
                        kind.name, stitches, median(wall), *std::max_element(wall.begin(), wall.end()), median(cpu),
                        median(alone), *std::max_element(alone.begin(), alone.end()), median(aloneCpu), slowestAlone,
                        judged ? (ok ? "  goal 10 ms: PASS" : "  goal 10 ms: FAIL") : "");
        }
        // As a process, 11 files of 100k stitches, one after another.
        std::vector<double> wall;
        const double cpu0 = childCpuMs();
        for (int i = 0; i < kRuns; ++i) {
            const QString in = files.filePath(QStringLiteral("%1-%2.dst").arg(kind.name[0]).arg(i));
            QFile f(in);
            if (!f.open(QIODevice::WriteOnly) ||
                f.write(fixtures::designBytes("dst", kind.make(100'000, std::uint32_t(i + 1)))) < 0)
                return 2;
            f.close();
            const double ms = runProcess(in, files.filePath(QStringLiteral("%1-%2.png").arg(kind.name[0]).arg(i)));
            if (ms < 0) {
                std::fprintf(stderr, "the thumbnailer failed on %s\n", qPrintable(in));
                return 2;
            }
            wall.push_back(ms);
        }
        const double cpu = (childCpuMs() - cpu0) / kRuns;
        const bool ok = median(wall) <= 25;
        pass = pass && ok;
        std::printf("as a process, %-10s 100000 stitches: %6.2f ms a file (slowest %6.2f; CPU %.2f ms a file)  goal "
                    "25 ms: %s\n",
                    kind.name, median(wall), *std::max_element(wall.begin(), wall.end()), cpu, ok ? "PASS" : "FAIL");
    }
    // Against the plain QPainter thumbnailer, at each size, on the files of 100k stitches above.
    std::printf("against a plain QPainter thumbnailer, one process at a time, both writing into %s (%s):\n",
                qPrintable(files.path()), fileSystemOf(files.path()).constData());
    const QStringList kindNames = {QString::fromLatin1(kinds[0].name), QString::fromLatin1(kinds[1].name),
                                   QString::fromLatin1(kinds[2].name)};
    const std::optional<bool> peerOk = againstQPainter(files, kindNames, false);
    if (!peerOk)
        return 2;
    pass = pass && *peerOk;
    {
        const test::BusyMachine busy;
        std::printf("the same while %u threads spin, one per processor; load %.2f\n", busy.threads(), loadNow());
        const std::optional<bool> busyOk = againstQPainter(files, kindNames, true);
        if (!busyOk)
            return 2;
        pass = pass && *busyOk;
    }
    if (peerOnly) {
        printLoad("at the end");
        return pass ? 0 : 1;
    }
    // 8 at once over files of 100k stitches of both kinds.
    QStringList inputs;
    for (int i = 0; i < 96; ++i) {
        const Kind &kind = kinds[i % 2];
        const QString in = files.filePath(QStringLiteral("many-%1.dst").arg(i));
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(fixtures::designBytes("dst", kind.make(100'000, std::uint32_t(i + 100)))) < 0)
            return 2;
    }
    for (int i = 0; i < 96; ++i)
        inputs << files.filePath(QStringLiteral("many-%1.dst").arg(i));
    // Rounds in turns, the order swapped every round so that neither program always runs first.
    // Each program is read from the disk again before each of its turns. Run from the pages the
    // system kept of it, two copies of one program differed by 1-2 % in nearly every round of a
    // run, one way in one run and the other way in the next, which no number of rounds evens out;
    // read afresh, they do not.
    std::vector<double> rate[2], cpu[2];
    const QByteArray programs[2] = {thumbnailer(), oneThreadThumbnailer()};
    for (int round = 0; round < kRounds; ++round) {
        double got[2][2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const int variant = (round + turn) % 2;
            forgetPages(programs[variant]);
            const auto result = runAtOnce(programs[variant], inputs, 8);
            if (!result) {
                std::fprintf(stderr, "a thumbnailer failed\n");
                return 2;
            }
            rate[variant].push_back(result->filesPerSecond);
            cpu[variant].push_back(result->cpuPerFile);
            got[variant][0] = result->filesPerSecond;
            got[variant][1] = result->cpuPerFile;
        }
        std::printf("8 at once, round %d: %6.1f files/s (CPU %.2f ms a file); held to one thread %6.1f files/s (CPU "
                    "%.2f ms a file); load %.2f\n",
                    round + 1, got[0][0], got[0][1], got[1][0], got[1][1], loadNow());
    }
    // Judged on the paired rounds: how likely so many one-thread wins are when neither program is
    // faster (each round a fair coin).
    int behind = 0;
    for (int round = 0; round < kRounds; ++round)
        behind += rate[1][std::size_t(round)] > rate[0][std::size_t(round)];
    const double chance = chanceOfAtLeast(behind, kRounds);
    const bool keepsUp = chance >= 0.05;
    pass = pass && keepsUp;
    const double slowest[2] = {*std::min_element(rate[0].begin(), rate[0].end()),
                               *std::min_element(rate[1].begin(), rate[1].end())};
    std::printf("8 at once, 96 files of 100000 stitches, %d rounds: %6.1f files/s (slowest round %.1f; CPU %.2f ms a "
                "file); held to one thread %6.1f files/s (slowest round %.1f; CPU %.2f ms a file); the one-thread "
                "program faster in %d of %d rounds (chance %.3f)  goal at least the one-thread figure: %s\n",
                kRounds, median(rate[0]), slowest[0], median(cpu[0]), median(rate[1]), slowest[1], median(cpu[1]),
                behind, kRounds, chance, keepsUp ? "PASS" : "FAIL");
    printLoad("at the end");
    return pass ? 0 : 1;
}
