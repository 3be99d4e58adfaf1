// Decode speed of every design format on generated designs of 10k, 100k and 1M stitches, through the
// same dispatch the application uses.
//
//   bench_embroidery_decode                  the table: per format and size, warm time (best of N, the
//                                            allocator's pages already faulted in), cold time (median
//                                            of fresh processes, one decode each, as a thumbnailer
//                                            sees it), warm MB/s and the cold run's peak memory
//                                            against input + decoded array
//   bench_embroidery_decode --write DIR      writes the generated files as DIR/<stitches>.<format>
//   bench_embroidery_decode --decode FILE N  decodes FILE N times; prints the stitch count (callgrind.sh)
//   bench_embroidery_decode --cold FILE      one decode in this process; prints ms and peak ratio
//   bench_embroidery_decode --small          only the small files: 64 designs of 100 to 650 stitches
//                                            as HUS and as DST, each decoded warm (best of 200), the
//                                            median and the slowest file; goal: every HUS file
//                                            within 8 µs (also printed after the table)
#include "embroidery/Formats.h"
#include "embroidery/PesWriter.h"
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
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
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

// One decode in a fresh process: its time, and its peak memory over input + decoded array.
int coldDecode(const fs::path &path)
{
    const long before = peakKiB();
    const Bytes file = readFile(path);
    const auto start = std::chrono::steady_clock::now();
    const EmbPattern p = readPattern(extensionOf(path), file);
    const double ms = secondsSince(start) * 1e3;
    const double grown = double(peakKiB() - before) * 1024;
    const double floor = double(file.size() + p.stitches.size() * sizeof(Stitch));
    std::printf("%.3f %.2f %zu\n", ms, grown / floor, p.stitches.size());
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
    return 0;
}

struct ColdResult
{
    double ms = 0;
    double peakRatio = 0;
};

// Median time of `runs` fresh processes, each decoding `path` once.
ColdResult coldMedian(const char *self, const fs::path &path, int runs)
{
    std::vector<ColdResult> results;
    for (int i = 0; i < runs; ++i) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            break;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        const std::string file = path.string();
        char *argv[] = {const_cast<char *>(self), const_cast<char *>("--cold"), const_cast<char *>(file.c_str()),
                        nullptr};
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
        if (n > 0 && std::sscanf(line, "%lf %lf", &r.ms, &r.peakRatio) == 2)
            results.push_back(r);
    }
    if (results.empty())
        return {};
    std::sort(results.begin(), results.end(), [](const ColdResult &a, const ColdResult &b) { return a.ms < b.ms; });
    return results[results.size() / 2];
}

// Small designs, as most files of a home embroiderer's collection are: the fixed cost of a file
// (headers, a HUS file's code tables) weighs more than its stitches.
int smallFiles()
{
    std::printf("small files, 64 designs of 100 to 650 stitches, warm, best of 200 decodes each:\n");
    bool pass = true;
    for (const std::string_view format : {std::string_view("hus"), std::string_view("dst")}) {
        const Encoder &e = *std::find_if(std::begin(encoders), std::end(encoders),
                                         [&](const Encoder &c) { return c.format == format; });
        std::vector<double> perFile;
        std::size_t bytes = 0;
        for (std::uint32_t i = 0; i < 64; ++i) {
            const std::size_t stitches = 100 + std::size_t(i) * 550 / 63;
            const Bytes file = e.encode(fixtures::generatedDesign(stitches, 1 + int(i % 4), 1000 + i));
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
    return smallFiles();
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
    if (argc == 1)
        return table(argv[0]);
    std::fprintf(stderr, "usage: %s [--write DIR | --decode FILE N | --cold FILE | --small]\n", argv[0]);
    return 2;
}
