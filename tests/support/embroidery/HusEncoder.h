#pragma once

// A HUS writer for tests, fuzz seeds and benchmarks: LZSS with static canonical Huffman codes in the
// block layout the HUS decompressor reads, and the file header around three such streams.

#include "embroidery/ByteCursor.h"
#include "embroidery/EmbPattern.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace loomcast::fixtures {

// Writes bits most significant first, as the decompressor reads them; bytes() pads with 0 bits.
class HusBitWriter
{
public:
    void write(std::uint32_t value, int bitCount);
    // A code length in the 3-bit form; 7 and above as 111, one 1 bit per step above 7 and a closing
    // 0 bit (20 is 111 and thirteen 1 bits, without the closing bit).
    void writeCodeLength(int length);
    std::int64_t bitCount() const { return m_bits; }
    const Bytes &bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
    std::int64_t m_bits = 0;
};

// One symbol of a stream: a literal (0...255), a copy (code 256...509 for 3...256 bytes, or 511
// for 258) with its distance (0 repeats the latest byte), or the end mark 510.
struct HusSymbol
{
    int code = 0;
    std::int64_t distance = 0;

    static HusSymbol literal(std::uint8_t byte) { return {byte, 0}; }
    static HusSymbol copy(int length, std::int64_t distance) { return {length + 253, distance}; }
    static HusSymbol endMark() { return {510, 0}; }
};

struct HusEncodeOptions
{
    std::size_t maxBlockSymbols = 65535; // symbols per block (at most 65535)
    bool copies = true;                  // look for repeats; false writes literals only
    std::size_t window = 8192;           // how far back copies are searched
    bool endMark = true;                 // close the stream with the end mark
};

// The symbols of `data`: a greedy longest-match parse (copies of 3...256 bytes).
std::vector<HusSymbol> husSymbols(ByteView data, const HusEncodeOptions &options = {});

// Writes one block: the symbol count, the pre-tree, the character code and the distance code, then
// the symbols. Codes come from the symbols' frequencies, at most 16 bits long; a code with a single
// symbol is written in the constant form (count 0 and the value) and costs no bits per symbol.
void writeHusBlock(HusBitWriter &out, std::span<const HusSymbol> symbols);

// A block header whose character and distance codes are constant: each of its `count` symbols is
// `symbol` (with distance class `distanceClass` for a copy) and costs no bits.
void writeConstantHusBlock(HusBitWriter &out, int count, int symbol, int distanceClass = 0);

// Hostile streams. A runaway stream: one literal, then `blocks` blocks of 65535 copies of 258 bytes at
// distance 0, about 16.9 MB of output per block from 7 bytes.
Bytes husRunawayStream(int blocks);
// A block whose pre-tree makes both character code lengths 28.
Bytes husLongCodeStream();

// Writes `symbols` in blocks of at most options.maxBlockSymbols (the end mark is not added here).
Bytes husStream(std::span<const HusSymbol> symbols, std::size_t maxBlockSymbols = 65535);

// Compresses `data` into one stream.
Bytes encodeHusStream(ByteView data, const HusEncodeOptions &options = {});

// A HUS file around three already compressed streams. The counts default to the sizes given.
struct HusFileLayout
{
    Bytes attributeStream;
    Bytes xStream;
    Bytes yStream;
    std::vector<std::int16_t> colorIndices;
    std::uint32_t stitchCount = 0;
    std::optional<std::uint32_t> colorCount; // default: colorIndices.size()
};
Bytes husFile(const HusFileLayout &layout);

// A HUS file of one colour around three already compressed streams, claiming `stitchCount` stitches.
Bytes husStreamsFile(const Bytes &attributeStream, const Bytes &xStream, const Bytes &yStream,
                     std::uint32_t stitchCount);

// A HUS file of the given per-stitch bytes (attribute, x delta, y delta upwards) and colours.
Bytes husFile(const Bytes &attributes, const Bytes &xs, const Bytes &ys, const std::vector<std::int16_t> &colors,
              const HusEncodeOptions &options = {});

// The palette index nearest to a colour.
std::int16_t nearestHusColor(EmbColor color);

// Encodes a design: moves longer than 127 units travel in extra jumps; colours become the nearest
// palette entries (index 0 when the design has none). Integral coordinates are kept exactly.
Bytes encodeHus(const EmbPattern &pattern, const HusEncodeOptions &options = {});

} // namespace loomcast::fixtures
