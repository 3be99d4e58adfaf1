// Decode throughput of every design format on generated designs of 10k, 100k and 1M stitches,
// through the same dispatch the application uses. Prints MB/s and stitches/s per format and size.
#include "embroidery/Formats.h"
#include "embroidery/PesWriter.h"
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/HusEncoder.h"
#include "support/embroidery/Vp3Encoder.h"
#include "support/embroidery/Vp4Builder.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string_view>

using namespace loomcast;

namespace {

struct Encoder
{
    std::string_view format;
    std::function<Bytes(const EmbPattern &)> encode;
};

} // namespace

int main()
{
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
    std::printf("%-5s %10s %12s %10s %14s %8s\n", "fmt", "stitches", "bytes", "MB/s", "stitches/s", "decoded");
    for (std::size_t count : {10'000u, 100'000u, 1'000'000u}) {
        const EmbPattern design = fixtures::generatedDesign(count, 12, 42);
        for (const Encoder &e : encoders) {
            if (!findDesignFormat(e.format))
                continue;
            const Bytes file = e.encode(design);
            // Repeat small inputs so each figure covers at least ~0.2 s of work.
            std::size_t decoded = 0;
            int reps = 0;
            const auto start = std::chrono::steady_clock::now();
            double seconds = 0;
            do {
                decoded = readPattern(e.format, file).stitches.size();
                ++reps;
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            } while (seconds < 0.2 && reps < 1000);
            const double perRun = seconds / reps;
            std::printf("%-5s %10zu %12zu %10.1f %14.0f %8zu\n", std::string(e.format).c_str(), count, file.size(),
                        double(file.size()) / perRun / 1e6, double(decoded) / perRun, decoded);
        }
    }
    return 0;
}
