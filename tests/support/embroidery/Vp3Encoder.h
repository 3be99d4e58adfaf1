#pragma once

// A VP3 writer for tests, fuzz seeds and benchmarks: the big-endian header with the design origin,
// then one block per colour with its start, thread table and stitch bytes.

#include "embroidery/ByteCursor.h"
#include "embroidery/EmbPattern.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace loomcast::fixtures {

struct Vp3Block
{
    std::int32_t startX = 0; // 0.001 mm
    std::int32_t startY = 0; // 0.001 mm, upwards
    std::vector<EmbColor> threads;
    Bytes stitchBytes;
    std::optional<std::uint32_t> length; // default: the block's true length
};

struct Vp3Layout
{
    std::int32_t originX = 0; // 0.001 mm
    std::int32_t originY = 0;
    std::vector<Vp3Block> blocks;
    std::optional<std::uint16_t> blockCount; // default: blocks.size()
};

// A counted text: 16-bit big-endian byte count, then the bytes.
Bytes vp3Text(std::string_view text);
// The header up to and including the block count.
Bytes vp3Header(const Vp3Layout &layout);
Bytes vp3Block(const Vp3Block &block);
Bytes vp3File(const Vp3Layout &layout);

// Stitch bytes for one move: a pair of signed bytes, or the 8-byte long form when a delta does not fit.
void appendVp3Move(Bytes &out, long dx, long dy);

// Encodes a design with one block per colour; travels become long moves, trims are kept.
Bytes encodeVp3(const EmbPattern &pattern);

} // namespace loomcast::fixtures
