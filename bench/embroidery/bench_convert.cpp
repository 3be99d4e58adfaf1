// Conversion time of a 1M-stitch design decoded from VP4 into PES and into EXP with its INF list.
#include "embroidery/Vp4Conversion.h"
#include "embroidery/Vp4Reader.h"
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/Vp4Builder.h"

#include <chrono>
#include <cstdio>

using namespace loomcast;

// Builds a design, encodes it as VP4 and decodes that once, so the conversions start from what the
// reader yields. The decode and each conversion are timed by a single run and printed without a
// goal; only a failed conversion makes the exit code 1.
int main()
{
    // Generated and encoded before the first clock reading, so neither step counts in the decode
    // time.
    const Bytes vp4 = fixtures::Vp4Builder::fromPattern(fixtures::generatedDesign(1'000'000, 12, 42));
    const auto clock = [] { return std::chrono::steady_clock::now(); };
    const auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };

    auto t0 = clock();
    const EmbPattern design = Vp4Reader::read(vp4);
    auto t1 = clock();
    std::printf("decode vp4: %zu bytes, %zu stitches, %.3f s\n", vp4.size(), design.stitches.size(), seconds(t0, t1));

    for (auto format : {Vp4Conversion::TargetFormat::Pes, Vp4Conversion::TargetFormat::Exp}) {
        const auto start = clock();
        const auto converted = Vp4Conversion::convertPattern(design, format);
        const auto end = clock();
        // Checked after the end time is taken; a PES failure ends the run before EXP is tried.
        if (!converted) {
            std::printf("%s: failed: %s\n", std::string(Vp4Conversion::extension(format)).c_str(),
                        std::string(Vp4Conversion::describe(converted.error())).c_str());
            return 1;
        }
        // The byte count covers the design alone, with an INF list only marked. The rate uses the
        // decoded stitch count: 1,000,000 in 0.25 s prints 4.0.
        std::printf("convert to %s: %zu bytes%s, %.3f s, %.1f M stitches/s\n",
                    std::string(Vp4Conversion::extension(format)).c_str(), converted->design.size(),
                    converted->inf ? " + inf" : "", seconds(start, end),
                    double(design.stitches.size()) / seconds(start, end) / 1e6);
    }
    return 0;
}
