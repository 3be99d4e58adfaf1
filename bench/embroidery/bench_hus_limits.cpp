// bench_embroidery_hus_limits: how long hostile HUS files take and how much memory they need.
// Each case runs in a child process so its peak resident size is its own; prints one line per case.
#include "embroidery/HusReader.h"
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/HusEncoder.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace loomcast;
using namespace loomcast::fixtures;

namespace {

constexpr std::uint32_t largestCount = 2147483647;

Bytes sameStreams(const Bytes &stream)
{
    return husStreamsFile(stream, stream, stream, largestCount);
}

// Peak resident size (MB) and wall time (ms) of reading `file` in a fresh child.
void measure(const char *name, const Bytes &file)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        const auto start = std::chrono::steady_clock::now();
        const EmbPattern p = readHus(file);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const double result[2] = {ms, double(p.stitches.size())};
        (void)!write(pipeFds[1], result, sizeof result);
        _exit(0);
    }
    close(pipeFds[1]);
    double result[2] = {0, 0};
    (void)!read(pipeFds[0], result, sizeof result);
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    std::printf("%-44s %8zu bytes  %9.0f stitches  %8.1f ms  peak RSS %6.1f MB\n", name, file.size(), result[1],
                result[0], usage.ru_maxrss / 1024.0);
}

} // namespace

int main()
{
    measure("baseline: 2-stitch design", encodeHus(generatedDesign(2, 1, 1)));
    measure("design of 100,000 stitches", encodeHus(generatedDesign(100000, 8, 2)));
    measure("design of 1,000,000 stitches", encodeHus(generatedDesign(1000000, 8, 3)));

    const Bytes deltas = encodeHusStream(hex("01 02 03 04 05"));
    measure("2^31-1 stitches claimed, 5 present",
            husStreamsFile(encodeHusStream(hex("00 00 00 00 00")), deltas, deltas, largestCount));
    measure("2^31-1 stitches claimed, runaway copies", sameStreams(husRunawayStream(40)));
    measure("2^31-1 claimed, runaway, 64 KB of blocks", sameStreams(husRunawayStream(3000)));
    measure("28-bit character code in every stream", sameStreams(husLongCodeStream()));
    return 0;
}
