// The PNG encoding of the application's previews (`encodePNG`), as the application runs it: with
// the heap as a Qt program has it (no tuning), beside the same with the thumbnailer's heap tuning.
//
// Pictures of 256 and 512 pixels of designs of 100k stitches (random stitches, fill areas, motifs
// reached by long travels), drawn by the renderer. Each figure comes from fresh processes: one
// picture drawn, then encoded 21 times in a row on the same thread, as a preview thread of the
// application encodes one picture after another. Printed: the first encode of the process (its
// memory all new) and the median of the other 20, each with its wall time, CPU time and page faults,
// as the median over 9 processes; the PNG's size; and whether every PNG decodes (with Qt) to the
// picture's own pixels. The load average is printed beside the figures. Then the same while one
// thread per processor spins.
//
// Goal: an encode after the first takes no memory from the system but the PNG's own (its pages,
// and 8 more), with the application's heap as with the thumbnailer's: judged by the most page faults
// of any later encode in any process, beside the PNG's pages. An encoder that clears scratch memory
// in proportion to the picture, or takes it anew for each picture, misses it.
//
// Measured in December 2026 on a shared 8-core machine at load 62-85: the encoder of our own
// (before) missed the goal in 8 of 12 rows, the 512-pixel random picture with the application's
// heap faulting 760 pages every encode (its PNG: 153); libdeflate with its memory kept per thread
// (after) meets it in every row, 153 faults (most 158). That picture's later encodes: 19.1 ms ->
// 15.9 ms CPU (busy 24.6 -> 13.2 ms); its first encode's faults 1044 -> 602.
//
// bench_previews_png                        the table
// bench_previews_png --one SIZE KIND TUNED  one process's figures (KIND 0-2, TUNED 0 or 1)
#include "PreviewFixtures.h"
#include "ThumbnailCommand.h"
#include "previews/PatternRenderer.h"
#include "previews/PngEncoder.h"

#include "support/BusyMachine.h"
#include "support/embroidery/EmbFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace loomcast;

namespace {

constexpr int kEncodes = 21;
constexpr int kProcesses = 9;

const char *const kinds[] = {"random", "dense fill", "travel"};

EmbPattern design(int kind)
{
    switch (kind) {
    case 0:
        return fixtures::generatedDesign(100'000, 8, 1);
    case 1:
        return fixtures::denseFillDesign(100'000, 2000, 1);
    default:
        return fixtures::travelHeavyDesign(100'000, 3000, 1);
    }
}

double clockMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long faults()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

struct Encode
{
    double wall = 0;
    double cpu = 0;
    double faults = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The straight pixels of a premultiplied picture, as a PNG holds them.
QImage straight(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

int one(int size, int kind, bool tuned)
{
    if (tuned)
        ThumbnailCommand::tuneHeap();
    const QImage image = renderPatternImage(design(kind), size);
    if (image.isNull())
        return 2;
    std::vector<Encode> encodes;
    std::vector<QByteArray> pngs;
    for (int i = 0; i < kEncodes; ++i) {
        const long f0 = faults();
        const double c0 = clockMs(CLOCK_THREAD_CPUTIME_ID), w0 = clockMs(CLOCK_MONOTONIC);
        std::optional<QByteArray> png = encodePNG(image);
        const double w1 = clockMs(CLOCK_MONOTONIC), c1 = clockMs(CLOCK_THREAD_CPUTIME_ID);
        const long f1 = faults();
        if (!png)
            return 2;
        encodes.push_back({w1 - w0, c1 - c0, double(f1 - f0)});
        pngs.push_back(std::move(*png));
    }
    const QImage expected = straight(image);
    bool same = true;
    for (const QByteArray &png : pngs)
        same = same && QImage::fromData(png, "png").convertToFormat(QImage::Format_ARGB32) == expected;
    std::vector<double> wall, cpu, faulted;
    for (std::size_t i = 1; i < encodes.size(); ++i) {
        wall.push_back(encodes[i].wall);
        cpu.push_back(encodes[i].cpu);
        faulted.push_back(encodes[i].faults);
    }
    std::printf("%f %f %f %f %f %f %lld %d %f\n", encodes[0].wall, encodes[0].cpu, encodes[0].faults, median(wall),
                median(cpu), median(faulted), static_cast<long long>(pngs[0].size()), same ? 1 : 0,
                *std::max_element(faulted.begin(), faulted.end()));
    return 0;
}

struct Figures
{
    Encode first;
    Encode warm;
    long long bytes = 0;
    bool same = false;
    double mostFaults = 0; // of the later encodes
};

std::optional<Figures> runOne(const char *self, int size, int kind, bool tuned)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string sizeText = std::to_string(size), kindText = std::to_string(kind);
    char *argv[] = {const_cast<char *>(self),
                    const_cast<char *>("--one"),
                    const_cast<char *>(sizeText.c_str()),
                    const_cast<char *>(kindText.c_str()),
                    const_cast<char *>(tuned ? "1" : "0"),
                    nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, std::size_t(n));
    close(fds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    Figures f;
    int same = 0;
    if (std::sscanf(out.c_str(), "%lf %lf %lf %lf %lf %lf %lld %d %lf", &f.first.wall, &f.first.cpu, &f.first.faults,
                    &f.warm.wall, &f.warm.cpu, &f.warm.faults, &f.bytes, &same, &f.mostFaults) != 9)
        return std::nullopt;
    f.same = same == 1;
    return f;
}

// The table for one state of the machine; false when a PNG differs from its picture or a later
// encode took more pages than its PNG's; nothing when a process failed.
std::optional<bool> rows(const char *self)
{
    double load[3] = {};
    std::printf("%4s %-10s %-11s | %-30s | %-30s | %8s %-22s | %s\n", "px", "design", "heap",
                "first encode: wall/CPU ms, faults", "later encodes: wall/CPU ms, faults", "PNG", "pages; most faults",
                "pixels");
    bool pass = true;
    for (int size : {256, 512}) {
        for (int kind = 0; kind < 3; ++kind) {
            for (bool tuned : {false, true}) {
                std::vector<double> fw, fc, ff, ww, wc, wf;
                long long bytes = 0;
                double most = 0;
                bool same = true;
                for (int p = 0; p < kProcesses; ++p) {
                    const std::optional<Figures> f = runOne(self, size, kind, tuned);
                    if (!f) {
                        std::fprintf(stderr, "a process failed\n");
                        return std::nullopt;
                    }
                    fw.push_back(f->first.wall), fc.push_back(f->first.cpu), ff.push_back(f->first.faults);
                    ww.push_back(f->warm.wall), wc.push_back(f->warm.cpu), wf.push_back(f->warm.faults);
                    bytes = f->bytes;
                    most = std::max(most, f->mostFaults);
                    same = same && f->same;
                }
                const long long pages = (bytes + 4095) / 4096;
                const bool ok = same && most <= double(pages + 8);
                pass = pass && ok;
                ::getloadavg(load, 1);
                std::printf(
                    "%4d %-10s %-11s | %7.2f %7.2f %9.0f       | %7.2f %7.2f %9.0f       | %8lld %5lld; %5.0f %-9s | "
                    "%s; load %.2f\n",
                    size, kinds[kind], tuned ? "thumbnailer" : "app", median(fw), median(fc), median(ff), median(ww),
                    median(wc), median(wf), bytes, pages, most, ok ? "PASS" : "FAIL", same ? "same" : "DIFFERENT",
                    load[0]);
            }
        }
    }
    return pass;
}

int table(const char *self)
{
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("load average at the start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("encodePNG, %d processes each, %d encodes of one picture per process (median over the processes); "
                "goal: no later encode faults more than its PNG's pages + 8\n",
                kProcesses, kEncodes);
    const std::optional<bool> quiet = rows(self);
    if (!quiet)
        return 2;
    std::optional<bool> busy;
    {
        const test::BusyMachine spinning;
        ::getloadavg(load, 1);
        std::printf("the same while %u threads spin, one per processor; load %.2f\n", spinning.threads(), load[0]);
        busy = rows(self);
    }
    if (!busy)
        return 2;
    ::getloadavg(load, 3);
    std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return *quiet && *busy ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::string(argv[1]) == "--one")
        return one(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]) == 1);
    if (argc == 1)
        return table(argv[0]);
    std::fprintf(stderr, "usage: %s [--one SIZE KIND TUNED]\n", argv[0]);
    return 2;
}
