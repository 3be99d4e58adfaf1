// Fuzzes the writers: the first byte picks a reader; whatever it decodes from the rest is written as
// PES and as EXP with INF, and each written file must read back without more stitches than it has
// bytes.
#include "FuzzChecks.h"
#include "embroidery/ExpReader.h"
#include "embroidery/ExpWriter.h"
#include "embroidery/Formats.h"
#include "embroidery/InfReader.h"
#include "embroidery/InfWriter.h"
#include "embroidery/PesReader.h"
#include "embroidery/PesWriter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace loomcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto formats = designFormats();
    const EmbPattern p = formats[data[0] % formats.size()].read(ByteView(data + 1, size - 1));
    if (const auto pes = PesWriter::writePes(p))
        checkDecodedPattern(readPes(*pes), pes->size());
    if (const auto exp = PesWriter::writeExp(p))
        checkDecodedPattern(readExp(*exp), exp->size());
    if (const auto inf = PesWriter::writeInf(p);
        inf && InfReader::read(*inf).size() != p.threadColors.size() && !p.threadColors.empty())
        std::abort();
    return 0;
}
