// 256-pixel thumbnails of generated designs of 10k, 100k and 1M stitches: CPU time per picture on
// one thread, PNG encoding included, and the PNG output rate. Target: 100k stitches under 20 ms.
#include "PreviewFixtures.h"
#include "previews/PatternRenderer.h"

#include "support/embroidery/EmbFixtures.h"

#include <cstdio>
#include <ctime>

using namespace loomcast;

namespace {
// CPU time of this thread in ms: on a busy machine wall time mostly measures the wait.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
} // namespace

int main()
{
    std::printf("%10s %8s %10s %10s %10s %10s\n", "stitches", "runs", "ms/png", "draw ms", "png bytes", "MB/s");
    for (std::size_t count : {10'000u, 100'000u, 1'000'000u}) {
        const EmbPattern design = fixtures::generatedDesign(count, 12, 7);
        const int runs = count >= 1'000'000 ? 3 : 20;
        qint64 bytes = 0;
        double start = cpuMs();
        for (int i = 0; i < runs; ++i)
            bytes += renderPatternPNG(design, 256).value_or(QByteArray()).size();
        const double ms = (cpuMs() - start) / runs;
        start = cpuMs();
        for (int i = 0; i < runs; ++i)
            renderPatternImage(design, 256);
        const double drawMs = (cpuMs() - start) / runs;
        std::printf("%10zu %8d %10.2f %10.2f %10lld %10.2f\n", count, runs, ms, drawMs, bytes / runs,
                    double(bytes / runs) / 1e6 / (ms / 1e3));
    }
    return 0;
}
