// Writes the seed corpora of the embroidery fuzz targets: make_seeds OUTDIR writes OUTDIR/<format>/*.
#include "embroidery/Formats.h"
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
    // The key serves twice: as the output directory's name and, for the metadata seeds, as the
    // format name looked up from designFormats().
    std::map<std::string, std::vector<Bytes>> seeds;
    // The rounds call generatedDesign with (40, 1, 1), (80, 2, 2) and (120, 3, 3); every encoder
    // gets the same three designs.
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        const EmbPattern design = fixtures::generatedDesign(40 * seed, int(seed), seed);
        seeds["dst"].push_back(fixtures::encodeDst(design));
        seeds["exp"].push_back(fixtures::encodeExp(design));
        seeds["jef"].push_back(fixtures::encodeJef(design));
        seeds["sew"].push_back(fixtures::encodeSew(design));
        seeds["hus"].push_back(fixtures::encodeHus(design));
        seeds["vp3"].push_back(fixtures::encodeVp3(design));
        seeds["vp4"].push_back(fixtures::Vp4Builder::fromPattern(design));
    }
    for (const Bytes &sample : fixtures::Vp4Builder::samples())
        seeds["vp4"].push_back(sample);
    using namespace fixtures;
    // All five PES seeds share these stitch bytes, so they differ in magic, header body and colour
    // bytes.
    const Bytes pecStitches = hex("0A 76 91 00 05 A0 01 91 00 8F FF 00 FE B0 02 05 05 FF 00");
    seeds["pes"].push_back(pesFile("#PES0001", {}, pecSection(hex("03 0D 44"), pecStitches)));
    for (const char *magic : {"#PES0040", "#PES0060", "#PES0080", "#PES0100"}) {
        seeds["pes"].push_back(pesFile(magic, pesHeaderBody(magic, "Leaf", {EmbColor(1, 2, 3), EmbColor(4, 5, 6)}),
                                       pecSection(hex("01 05"), pecStitches)));
    }
    seeds["inf"].push_back(infFile(2, concat({infRecord(16, EmbColor(10, 20, 30), ascii("Red")),
                                              infRecord(25, EmbColor(1, 2, 3), ascii("Unknown"))})));
    // The metadata target: the first byte picks the format.
    const auto formats = designFormats();
    // The target takes its first byte modulo the number of formats, so prefix i selects
    // formats[i]. A format with no seeds under its exact name is skipped; the others give their
    // first seed only.
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const auto it = seeds.find(std::string(formats[i].name));
        if (it == seeds.end() || it->second.empty())
            continue;
        seeds["metadata"].push_back(concat({Bytes{std::uint8_t(i)}, it->second.front()}));
    }
    // The literal 0 here and the 2 below are positions in designFormats(), so reordering that list
    // would send these files to different readers.
    seeds["metadata"].push_back(concat({Bytes{0}, dstFile(hex("01 00 03 00 01 03"), "LA:Rose   \rST:  12\r")}));
    seeds["metadata"].push_back(
        concat({Bytes{2}, jefFile({3, 81}, 3, hex("0A 05 80 01 02 03 80 10"), 0, "20240315143000")}));
    // A header date in a year the clock cannot hold.
    seeds["metadata"].push_back(
        concat({Bytes{2}, jefFile({3, 81}, 3, hex("0A 05 80 01 02 03 80 10"), 0, "99991231235959")}));
    // The writers target takes the same inputs as the metadata target.
    seeds["writers"] = seeds["metadata"];
    // This runs last because metadata and writers are built from the earlier seeds and need
    // directories too. A rerun overwrites seed0, seed1 and so on, but leaves any other file
    // already there.
    for (const auto &[format, files] : seeds) {
        fs::create_directories(out / format);
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Binary mode keeps the bytes exact on platforms that translate line ends in text
            // mode.
            std::ofstream f(out / format / ("seed" + std::to_string(i)), std::ios::binary);
            f.write(reinterpret_cast<const char *>(files[i].data()), std::streamsize(files[i].size()));
        }
    }
    return 0;
}
