// Writes the designs the journey uploads into a folder: a.vp4, b.exp with its b.inf, c.dst.
//   journey-designs FOLDER
#include "embroidery/ExpWriter.h"
#include "embroidery/InfWriter.h"
#include "support/embroidery/EmbFixtures.h"
#include "support/embroidery/Vp4Builder.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace loomcast;

namespace {
// A folder that does not exist makes the open fail, and the stream stays failed through the write,
// so the result is false.
bool save(const std::string &path, const Bytes &bytes)
{
    // Binary mode stops Windows from expanding newline bytes inside the design data.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: journey-designs FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const EmbPattern vp4 = fixtures::generatedDesign(600, 3, 1);
    const EmbPattern exp = fixtures::generatedDesign(500, 2, 2);
    const EmbPattern dst = fixtures::generatedDesign(400, 2, 3);
    const auto expBytes = PesWriter::writeExp(exp);
    // Built from the same pattern as b.exp, so the pair describes one design.
    const auto infBytes = PesWriter::writeInf(exp);
    // Both results must hold a value before they are dereferenced below; leaving here writes no
    // files.
    if (!expBytes || !infBytes)
        return 1;
    // Saving stops at the first failure: if b.exp fails, a.vp4 stays on disk, b.inf and c.dst are
    // not attempted, and the exit code is 1.
    const bool ok = save(folder + "/a.vp4", fixtures::Vp4Builder::fromPattern(vp4)) &&
                    save(folder + "/b.exp", *expBytes) && save(folder + "/b.inf", *infBytes) &&
                    save(folder + "/c.dst", fixtures::encodeDst(dst));
    return ok ? 0 : 1;
}
