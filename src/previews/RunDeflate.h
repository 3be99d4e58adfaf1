#pragma once

// A raw deflate encoder for picture data that codes runs of a repeated byte as copies at distance
// 1 and everything else as literals, in one block with its own Huffman codes: what zlib's
// run-length strategy does, without its per-symbol bookkeeping, at about half its cost on a
// thumbnail's rows. Internal to the PNG writer.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace loomcast::RunDeflate {

// Appends `in` to `out` as raw deflate data that ends on a byte boundary: as the stream's final
// block when `last`, else followed by an empty stored block, so that the next part can follow
// it (as zlib's Z_FULL_FLUSH ends a part). No copy reaches back before `in`.
void compress(const std::uint8_t *in, std::size_t size, bool last, std::vector<std::uint8_t> &out);

// The lengths of a Huffman code for `frequencies` of no more than `limit` bits each (0 for a
// symbol that does not occur); at least two symbols get a code, as decoders ask. Exposed for tests.
std::vector<std::uint8_t> codeLengths(const std::vector<std::uint32_t> &frequencies, int limit);

} // namespace loomcast::RunDeflate
