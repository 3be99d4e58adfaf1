// Decode speed of every design format on generated designs of 10k, 100k and 1M stitches, through the
// same dispatch the application uses.
//
//   bench_embroidery_decode                  the table: per format and size, warm time (best of N, the
//                                            allocator's pages already faulted in), cold time (median
//                                            of fresh processes, one decode each, as a thumbnailer
//                                            sees it), warm MB/s and the cold run's peak memory
//                                            against input + decoded array
//   bench_embroidery_decode --write DIR      writes the generated files as DIR/<stitches>.<format>,
//                                            and three small files as DIR/small-<i>.hus and .dst
//   bench_embroidery_decode --decode FILE N  decodes FILE N times; prints the stitch count (callgrind.sh)
//   bench_embroidery_decode --cold FILE      one decode in this process; prints ms and peak ratio
//   bench_embroidery_decode --small          only the small files: 64 designs of 100 to 650 stitches
//                                            as HUS and as DST, each decoded warm (best of 200), the
//                                            median and the slowest file; goal: every HUS file
//                                            within 8 µs (also printed after the table)
//   bench_embroidery_decode --hus            only HUS beside DST (also printed after the small files):
//                                            at 10k, 100k and 1M stitches and over the small files,
//                                            9 rounds in turns (HUS first every other round), each
//                                            round's time per stitch of HUS over DST's, warm (the
//                                            median of 5 batches of decodes) and cold (the median of
//                                            3 fresh processes, one decode each); then the
//                                            same rounds while one thread per processor spins. Goal:
//                                            HUS within 3x DST per stitch, judged by the worst case:
//                                            HUS's slowest round against DST's slowest, warm and
//                                            cold, by wall time as the machine is, by CPU time when
//                                            busy (the medians and the worst paired round beside).
//                                            Prints the load average with every figure.
//
// Measured in December 2026 on a shared 8-core machine at load 59-69 (no quiet machine to be had),
// before and after the HUS stitches were constructed in the design's own array and the literals
// decoded with fewer instructions (ns per stitch, medians, HUS / DST):
//   warm, wall:  10k 6.16 / 1.85 -> 4.89 / 1.76, 100k 5.59 / 2.08 -> 5.77 / 2.17,
//                1M 6.85 / 2.52 -> 6.35 / 2.49 (an earlier run at load 65-81: 1M 10.18 -> 5.48)
//   busy, CPU:   10k 6.38 / 2.12 -> 5.73 / 1.94, 100k 6.70 / 2.26 -> 5.24 / 1.83,
//                1M 7.84 / 2.73 -> 6.50 / 2.42
//   small files: 11.4 / 1.9 -> 10.4 / 1.9 (a file's three code tables cost what DST's records do not)
// Instructions per stitch (callgrind.sh): HUS 79.3 / 74.3 / 75.3 -> 65.8 / 62.2 / 63.0 at 10k / 100k
// / 1M, DST 23.3-23.4; per small file of 380 stitches 60.7k -> 54.8k, DST 10.1k.
//
// Then the fixed cost of a HUS file cut (code tables filled in one pass from the symbols sorted by
// length, without clearing; short codes kept in the table itself; the run loop inlined).
// Instructions per warm decode (callgrind.sh), before -> after, DST beside:
//   small files: 101 stitches 33,281 -> 27,092 (DST 3,674: 9.06x -> 7.37x), 380 stitches 54,770 ->
//                45,376 (DST 10,122: 5.41x -> 4.48x), 651 stitches 76,397 -> 66,446 (DST 16,477:
//                4.64x -> 4.03x)
//   per stitch:  10k 65.8 -> 62.9, 100k 62.2 -> 60.2, 1M 63.0 -> 61.1 (DST 23.3-23.4: 2.58-2.68x)
// Time at load 25-33 (before and after in turn twice):
//   --small, HUS median per file: 3.79 and 3.66 -> 3.34 and 3.44 us (DST 0.70-0.71 us)
//   --hus, small files, warm wall medians' ratio: 5.44x and 5.26x -> 4.78x and 5.40x; busy, CPU:
//                5.13x and 5.23x -> 4.52x and 4.78x (ns per stitch HUS 10.49 and 10.35 -> 9.68 and
//                10.34, DST 1.98-2.16)
//   cold, one 380-stitch file per fresh process, median of 30: 0.1435 -> 0.1436 ms. (Whole tables
//                kept on the stack took 4k instructions fewer warm but cost a fresh process about
//                0.1 ms of page faults, one for each page of their frames; they were left out.)
// What keeps small files above 3x DST: a file's code tables, read (a character code of 100-250
// lengths, some 24 instructions each) and filled, still take about 16.5k instructions of a
// 380-stitch file's 45k (7.9k reading the character codes, 7.6k sorting and filling the tables, 1k
// the short codes) and 13.5k of a 101-stitch file's 27k; the three streams take 2.6x DST's
// instructions a stitch before any table (61 against 23 at 1M), which leaves the tables some 7k at
// 380 stitches and 5k at 101 within 3x DST.
#include "embroidery/Formats.h"
#include "embroidery/PesWriter.h"
#include "support/BusyMachine.h"
#include "support/ProcessMemory.h"
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/HusEncoder.h"
#include "support/embroidery/Vp3Encoder.h"
#include "support/embroidery/Vp4Builder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace loomcast;
namespace fs = std::filesystem;

namespace {

struct Encoder
{
    std::string_view format;
    std::function<Bytes(const EmbPattern &)> encode;
};

const Encoder encoders[] = {
    {"dst", fixtures::encodeDst},
    {"pes", [](const EmbPattern &p) { return PesWriter::writePes(p).value_or(Bytes{}); }},
    {"jef", fixtures::encodeJef},
    {"exp", fixtures::encodeExp},
    {"sew", fixtures::encodeSew},
    {"hus", [](const EmbPattern &p) { return fixtures::encodeHus(p); }},
    {"vp3", [](const EmbPattern &p) { return fixtures::encodeVp3(p); }},
    {"vp4", [](const EmbPattern &p) { return fixtures::Vp4Builder::fromPattern(p); }},
};
constexpr std::size_t sizes[] = {10'000, 100'000, 1'000'000};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Bytes readFile(const fs::path &path)
{
    Bytes bytes;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        bytes.resize(fs::file_size(path));
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
            bytes.clear();
        std::fclose(f);
    }
    return bytes;
}

bool writeFile(const fs::path &path, const Bytes &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string extensionOf(const fs::path &path)
{
    return path.extension().string().substr(1);
}

using test::peakKiB;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// One decode in a fresh process: its time (wall and CPU), and its peak memory over input + decoded
// array.
int coldDecode(const fs::path &path)
{
    const long before = peakKiB();
    const Bytes file = readFile(path);
    const double cpu0 = threadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    const EmbPattern p = readPattern(extensionOf(path), file);
    const double ms = secondsSince(start) * 1e3, cpu = threadCpuMs() - cpu0;
    const double grown = double(peakKiB() - before) * 1024;
    const double floor = double(file.size() + p.stitches.size() * sizeof(Stitch));
    std::printf("%.4f %.2f %zu %.4f\n", ms, grown / floor, p.stitches.size(), cpu);
    return 0;
}

int decodeRepeatedly(const fs::path &path, int reps)
{
    const Bytes file = readFile(path);
    std::size_t stitches = 0;
    for (int i = 0; i < reps; ++i)
        stitches = readPattern(extensionOf(path), file).stitches.size();
    std::printf("%zu\n", stitches);
    return 0;
}

struct ColdResult
{
    double ms = 0;
    double peakRatio = 0;
    double cpu = 0;
};

// One fresh process decoding `path` once; nothing when it failed.
std::optional<ColdResult> coldRun(const char *self, const fs::path &path)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string file = path.string();
    char *argv[] = {const_cast<char *>(self), const_cast<char *>("--cold"), const_cast<char *>(file.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    char line[128] = {};
    const ssize_t n = spawned == 0 ? read(pipeFds[0], line, sizeof line - 1) : -1;
    close(pipeFds[0]);
    int status = 0;
    if (spawned == 0)
        waitpid(pid, &status, 0);
    ColdResult r;
    std::size_t stitches = 0;
    if (n > 0 && std::sscanf(line, "%lf %lf %zu %lf", &r.ms, &r.peakRatio, &stitches, &r.cpu) == 4)
        return r;
    return std::nullopt;
}

// Median time of `runs` fresh processes, each decoding `path` once.
ColdResult coldMedian(const char *self, const fs::path &path, int runs)
{
    std::vector<ColdResult> results;
    for (int i = 0; i < runs; ++i) {
        if (const auto r = coldRun(self, path))
            results.push_back(*r);
    }
    if (results.empty())
        return {};
    std::sort(results.begin(), results.end(), [](const ColdResult &a, const ColdResult &b) { return a.ms < b.ms; });
    return results[results.size() / 2];
}

// Small designs, as most files of a home embroiderer's collection are: the fixed cost of a file
// (headers, a HUS file's code tables) weighs more than its stitches.
constexpr std::uint32_t smallFileCount = 64;

std::size_t smallFileStitches(std::uint32_t i)
{
    return 100 + std::size_t(i) * 550 / (smallFileCount - 1);
}

// Small design `i` (0 to 63) in `format`.
Bytes smallFile(std::string_view format, std::uint32_t i)
{
    const Encoder &e =
        *std::find_if(std::begin(encoders), std::end(encoders), [&](const Encoder &c) { return c.format == format; });
    return e.encode(fixtures::generatedDesign(smallFileStitches(i), 1 + int(i % 4), 1000 + i));
}

// The generated designs as DIR/<stitches>.<format>, and the first, middle and last small file as
// DIR/small-<index>.hus and .dst.
int writeAll(const fs::path &dir)
{
    fs::create_directories(dir);
    for (std::size_t count : sizes) {
        const EmbPattern design = fixtures::generatedDesign(count, 12, 42);
        for (const Encoder &e : encoders) {
            if (!writeFile(dir / (std::to_string(count) + "." + std::string(e.format)), e.encode(design)))
                return 1;
        }
    }
    for (const std::uint32_t i : {0u, smallFileCount / 2, smallFileCount - 1}) {
        for (const std::string_view format : {"hus", "dst"}) {
            const fs::path path = dir / ("small-" + std::to_string(i) + "." + std::string(format));
            if (!writeFile(path, smallFile(format, i)))
                return 1;
        }
    }
    return 0;
}

int smallFiles()
{
    std::printf("small files, 64 designs of 100 to 650 stitches, warm, best of 200 decodes each:\n");
    bool pass = true;
    for (const std::string_view format : {std::string_view("hus"), std::string_view("dst")}) {
        std::vector<double> perFile;
        std::size_t bytes = 0;
        for (std::uint32_t i = 0; i < smallFileCount; ++i) {
            const std::size_t stitches = smallFileStitches(i);
            const Bytes file = smallFile(format, i);
            bytes += file.size();
            double best = 1e9;
            for (int rep = 0; rep < 200; ++rep) {
                const auto start = std::chrono::steady_clock::now();
                const std::size_t decoded = readPattern(format, file).stitches.size();
                best = std::min(best, secondsSince(start));
                if (decoded < stitches)
                    return 1;
            }
            perFile.push_back(best * 1e6);
        }
        const double slowest = *std::max_element(perFile.begin(), perFile.end());
        std::sort(perFile.begin(), perFile.end());
        const bool judged = format == "hus";
        const bool ok = !judged || slowest <= 8;
        pass = pass && ok;
        std::printf("  %s: median %.2f µs a file, slowest %.2f µs (%zu bytes a file on average)%s\n",
                    std::string(format).c_str(), perFile[perFile.size() / 2], slowest, bytes / 64,
                    judged ? (ok ? "  goal 8 µs: PASS" : "  goal 8 µs: FAIL") : "");
    }
    return pass ? 0 : 1;
}

double loadNow()
{
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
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

// The files of one case in one format, on disk (for the cold runs) and in memory (for the warm
// ones).
struct CaseFiles
{
    std::vector<fs::path> paths;
    std::vector<Bytes> bytes;
};

// Time per stitch of one round of a case in one format, in ns, wall and CPU. Warm: each file
// decoded in 5 batches of at least 20,000 stitches (so that the clocks' own cost does not count),
// the median batch, summed over the files. Cold: one file (a different one each round when the case
// has several) in 3 fresh processes, the median.
struct RoundFigures
{
    double warmWall = 0, warmCpu = 0, coldWall = 0, coldCpu = 0;
};

std::optional<RoundFigures> runRound(const char *self, std::string_view format, const CaseFiles &files, int round)
{
    RoundFigures f;
    std::size_t stitches = 0;
    for (const Bytes &file : files.bytes) {
        const std::size_t one = readPattern(format, file).stitches.size();
        if (one == 0)
            return std::nullopt;
        const std::size_t batch = std::max<std::size_t>(1, 20'000 / one);
        std::vector<double> wall, cpu;
        for (int rep = 0; rep < 5; ++rep) {
            const double c0 = threadCpuMs();
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < batch; ++i) {
                if (readPattern(format, file).stitches.size() != one)
                    return std::nullopt;
            }
            wall.push_back(secondsSince(start) * 1e9 / double(batch));
            cpu.push_back((threadCpuMs() - c0) * 1e6 / double(batch));
        }
        f.warmWall += median(wall);
        f.warmCpu += median(cpu);
        stitches += one;
    }
    f.warmWall /= double(stitches);
    f.warmCpu /= double(stitches);
    const std::size_t which = std::size_t(round) * 7 % files.paths.size();
    const double coldStitches = double(readPattern(format, files.bytes[which]).stitches.size());
    std::vector<double> wall, cpu;
    for (int run = 0; run < 3; ++run) {
        const std::optional<ColdResult> cold = coldRun(self, files.paths[which]);
        if (!cold)
            return std::nullopt;
        wall.push_back(cold->ms * 1e6 / coldStitches);
        cpu.push_back(cold->cpu * 1e6 / coldStitches);
    }
    f.coldWall = median(wall);
    f.coldCpu = median(cpu);
    return f;
}

constexpr int roundCount = 9;
constexpr double husGoal = 3;

// HUS beside DST in rounds that take turns; true when every case met the goal in its worst round.
bool judgeHus(const char *self, const fs::path &dir, bool busy)
{
    struct Case
    {
        std::string name;
        CaseFiles hus, dst;
    };
    std::vector<Case> cases;
    for (std::size_t count : sizes) {
        Case c{std::to_string(count) + " stitches", {}, {}};
        for (auto [format, files] : {std::pair{"hus", &c.hus}, std::pair{"dst", &c.dst}}) {
            files->paths.push_back(dir / (std::to_string(count) + "." + format));
            files->bytes.push_back(readFile(files->paths.back()));
        }
        cases.push_back(std::move(c));
    }
    Case small{"small files", {}, {}};
    for (std::uint32_t i = 0; i < smallFileCount; ++i) {
        for (auto [format, files] : {std::pair{"hus", &small.hus}, std::pair{"dst", &small.dst}}) {
            files->paths.push_back(dir / ("small-" + std::to_string(i) + "." + format));
            files->bytes.push_back(smallFile(format, i));
            if (!writeFile(files->paths.back(), files->bytes.back()))
                return false;
        }
    }
    cases.push_back(std::move(small));

    const char *judgedBy = busy ? "CPU" : "wall";
    bool pass = true;
    for (const Case &c : cases) {
        std::vector<double> husWarm, dstWarm, husCold, dstCold, warmRatio, coldRatio;
        for (int round = 0; round < roundCount; ++round) {
            std::optional<RoundFigures> hus, dst;
            if (round % 2 == 0) {
                hus = runRound(self, "hus", c.hus, round);
                dst = runRound(self, "dst", c.dst, round);
            } else {
                dst = runRound(self, "dst", c.dst, round);
                hus = runRound(self, "hus", c.hus, round);
            }
            if (!hus || !dst) {
                std::fprintf(stderr, "a decode failed (%s)\n", c.name.c_str());
                return false;
            }
            husWarm.push_back(busy ? hus->warmCpu : hus->warmWall);
            dstWarm.push_back(busy ? dst->warmCpu : dst->warmWall);
            husCold.push_back(busy ? hus->coldCpu : hus->coldWall);
            dstCold.push_back(busy ? dst->coldCpu : dst->coldWall);
            warmRatio.push_back(husWarm.back() / dstWarm.back());
            coldRatio.push_back(husCold.back() / dstCold.back());
        }
        const double warmWorst = worst(husWarm) / worst(dstWarm), coldWorst = worst(husCold) / worst(dstCold);
        const bool ok = warmWorst <= husGoal && coldWorst <= husGoal;
        pass = pass && ok;
        std::printf("  %-16s warm %s ns/stitch: HUS %6.2f (slowest %6.2f), DST %6.2f (slowest %6.2f): slowest %.2fx "
                    "(medians %.2fx, worst round %.2fx)\n"
                    "  %-16s cold %s ns/stitch: HUS %6.2f (slowest %6.2f), DST %6.2f (slowest %6.2f): slowest %.2fx "
                    "(medians %.2fx, worst round %.2fx)  goal %.0fx: %s; load %.2f\n",
                    c.name.c_str(), judgedBy, median(husWarm), worst(husWarm), median(dstWarm), worst(dstWarm),
                    warmWorst, median(husWarm) / median(dstWarm), worst(warmRatio), "", judgedBy, median(husCold),
                    worst(husCold), median(dstCold), worst(dstCold), coldWorst, median(husCold) / median(dstCold),
                    worst(coldRatio), husGoal, ok ? "PASS" : "FAIL", loadNow());
    }
    return pass;
}

int husBesideDst(const char *self)
{
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path() / ("bench_decode_hus." + std::to_string(getpid()));
    if (writeAll(dir) != 0) {
        std::fprintf(stderr, "cannot write the designs to %s\n", dir.c_str());
        return 1;
    }
    std::printf("HUS beside DST, %d rounds in turns, time per stitch (a round's warm figure: each file the median "
                "of 5 batches of decodes; cold: one file, the median of 3 fresh processes); load %.2f\n",
                roundCount, loadNow());
    bool pass = judgeHus(self, dir, false);
    {
        const test::BusyMachine busy;
        std::printf("the same while %u threads spin, one per processor (judged by CPU time); load %.2f\n",
                    busy.threads(), loadNow());
        pass = judgeHus(self, dir, true) && pass;
    }
    std::printf("load average at the end: %.2f\n", loadNow());
    fs::remove_all(dir, ec);
    return pass ? 0 : 1;
}

int table(const char *self)
{
    // Freed memory stays with the process, so warm runs decode into pages that are already faulted in.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path() / ("bench_decode." + std::to_string(getpid()));
    if (writeAll(dir) != 0) {
        std::fprintf(stderr, "cannot write the designs to %s\n", dir.c_str());
        return 1;
    }
    std::printf("%-4s %9s %10s %10s %10s %9s %8s %9s\n", "fmt", "stitches", "bytes", "warm ms", "cold ms", "MB/s",
                "ns/st", "peak/min");
    for (std::size_t count : sizes) {
        for (const Encoder &e : encoders) {
            const fs::path path = dir / (std::to_string(count) + "." + std::string(e.format));
            const Bytes file = readFile(path);
            std::size_t decoded = readPattern(e.format, file).stitches.size(); // warms the allocator
            // Best of at least 5 runs and ~0.3 s.
            double best = 1e9, spent = 0;
            for (int reps = 0; reps < 5 || (spent < 0.3 && reps < 2000); ++reps) {
                const auto start = std::chrono::steady_clock::now();
                decoded = readPattern(e.format, file).stitches.size();
                const double s = secondsSince(start);
                best = std::min(best, s);
                spent += s;
            }
            const ColdResult cold = coldMedian(self, path, 5);
            std::printf("%-4s %9zu %10zu %10.3f %10.3f %9.0f %8.2f %9.2f\n", std::string(e.format).c_str(), decoded,
                        file.size(), best * 1e3, cold.ms, double(file.size()) / best / 1e6,
                        best * 1e9 / double(std::max<std::size_t>(decoded, 1)), cold.peakRatio);
        }
    }
    fs::remove_all(dir, ec);
    const int small = smallFiles();
    return husBesideDst(self) == 0 && small == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--write" && argc == 3)
        return writeAll(argv[2]);
    if (mode == "--decode" && argc == 4)
        return decodeRepeatedly(argv[2], std::atoi(argv[3]));
    if (mode == "--cold" && argc == 3)
        return coldDecode(argv[2]);
    if (mode == "--small" && argc == 2)
        return smallFiles();
    if (mode == "--hus" && argc == 2)
        return husBesideDst(argv[0]);
    if (argc == 1)
        return table(argv[0]);
    std::fprintf(stderr, "usage: %s [--write DIR | --decode FILE N | --cold FILE | --small | --hus]\n", argv[0]);
    return 2;
}
