/*
 * Finds the decoder for a file extension in one constant table, which listing, lookup and decoding
 * share. An extension taken from a file name goes with the file's bytes to readPattern, which
 * looks up the reader and runs it. An unknown format yields an empty pattern, not an error, so
 * callers test the result with isUsableDesign.
 */
#include "Formats.h"

#include "DstReader.h"
#include "ExpReader.h"
#include "HusReader.h"
#include "JefReader.h"
#include "PesReader.h"
#include "Vp3Reader.h"
#include "Vp4Reader.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace loomcast {

namespace {

// One line per format.
constexpr DesignFormat formats[] = {
    {"dst", readDst}, {"pes", readPes}, {"jef", readJef}, {"exp", readExp},
    {"sew", readSew}, {"hus", readHus}, {"vp3", readVp3}, {"vp4", Vp4Reader::read},
};

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

std::span<const DesignFormat> designFormats()
{
    return formats;
}

std::string formatForFileName(std::string_view fileName)
{
    // Without this cut, "v1.2/rose" would give "2/rose".
    const auto slash = fileName.find_last_of('/');
    if (slash != std::string_view::npos)
        fileName.remove_prefix(slash + 1);
    const auto dot = fileName.find_last_of('.');
    // A name like ".pes" has no extension; "rose." passes here but still yields an empty one.
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return lowerAscii(fileName.substr(dot + 1));
}

const DesignFormat *findDesignFormat(std::string_view extension)
{
    // Only one dot is dropped, so "..pes" matches nothing.
    if (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    const std::string wanted = lowerAscii(extension);
    for (const DesignFormat &f : formats) {
        if (f.name == wanted)
            return &f;
    }
    return nullptr;
}

EmbPattern readPattern(std::string_view extension, ByteView data)
{
    if (const DesignFormat *f = findDesignFormat(extension))
        return f->read(data);
    return EmbPattern();
}

bool isUsableDesign(const EmbPattern &pattern)
{
    return pattern.isValid && pattern.stitches.size() >= 2;
}

} // namespace loomcast
