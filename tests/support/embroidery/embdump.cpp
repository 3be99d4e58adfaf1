// embdump FILE...: prints one JSON object per file describing the decoded design.
#include "embroidery/Formats.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const loomcast::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string format = loomcast::formatForFileName(argv[i]);
        const loomcast::EmbPattern p = loomcast::readPattern(format, data);
        std::printf("{\"format\":\"%s\",\"stitches\":%zu}\n", format.c_str(), p.stitches.size());
    }
    return 0;
}
