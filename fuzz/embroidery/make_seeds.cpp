// Writes the seed corpora of the embroidery fuzz targets: make_seeds OUTDIR writes OUTDIR/<format>/*.
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/HusEncoder.h"
#include "support/embroidery/Vp3Encoder.h"
#include "support/embroidery/Vp4Builder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace loomcast;
namespace fs = std::filesystem;

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    std::map<std::string, std::vector<Bytes>> seeds;
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        const EmbPattern design = fixtures::generatedDesign(40 * seed, int(seed), seed);
        seeds["dst"].push_back(fixtures::encodeDst(design));
        seeds["hus"].push_back(fixtures::encodeHus(design));
        seeds["vp3"].push_back(fixtures::encodeVp3(design));
        seeds["vp4"].push_back(fixtures::Vp4Builder::fromPattern(design));
    }
    for (const Bytes &sample : fixtures::Vp4Builder::samples())
        seeds["vp4"].push_back(sample);
    for (const auto &[format, files] : seeds) {
        fs::create_directories(out / format);
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::ofstream f(out / format / ("seed" + std::to_string(i)), std::ios::binary);
            f.write(reinterpret_cast<const char *>(files[i].data()), std::streamsize(files[i].size()));
        }
    }
    return 0;
}
