// preview-fixture FORMAT OUTPUT: writes the rose test design as a file of FORMAT (one of the eight),
// for trying the thumbnailer and the preview command by hand and in scripts.
#include "PreviewFixtures.h"

#include <cstdio>
#include <fstream>
#include <string_view>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: preview-fixture FORMAT OUTPUT\n", stderr);
        return 64;
    }
    const std::string_view format = argv[1];
    for (std::string_view known : loomcast::fixtures::previewFormats) {
        if (known == format) {
            const loomcast::Bytes bytes = loomcast::fixtures::designFile(format, loomcast::fixtures::roseDesign());
            std::ofstream out(argv[2], std::ios::binary);
            out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
            return out ? 0 : 1;
        }
    }
    std::fputs("unknown format\n", stderr);
    return 64;
}
