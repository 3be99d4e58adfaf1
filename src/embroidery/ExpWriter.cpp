#include "ExpWriter.h"

#include "WriterSteps.h"

#include <cstdlib>

namespace loomcast::PesWriter {

namespace {

using steps::roundCoordinate;
using steps::splitMove;

// Travel move records: steps of at most 127 units on each axis until nothing remains.
void writeExpJumpMove(Bytes &out, long dx, long dy)
{
    splitMove(dx, dy, -127, 127, [&](long sx, long sy) {
        out.insert(out.end(), {0x80, 0x04, static_cast<std::uint8_t>(sx), static_cast<std::uint8_t>(sy)});
    });
}

// Walks the stitches as the EXP writer does, calling `travelMarker()`, `colorChange()` and
// `move(dx, dy, travel)` with moves of rounded positions (dy counting upwards).
template <typename Visitor> void walkExp(const EmbPattern &pattern, Visitor &&v)
{
    long prevX = 0, prevY = 0;
    bool inTravel = false;
    for (const Stitch &s : pattern.stitches) {
        if (s.flags.contains(StitchFlags::end))
            break;
        if (s.flags.contains(StitchFlags::colorChange)) {
            v.colorChange();
            inTravel = false;
            continue;
        }
        const long x = roundCoordinate(s.x), y = roundCoordinate(s.y);
        const bool travel = s.flags.isTravel();
        if (travel && !inTravel)
            v.travelMarker();
        inTravel = travel;
        // The file's y axis points up.
        v.move(x - prevX, -(y - prevY), travel);
        prevX = x;
        prevY = y;
    }
}

} // namespace

Outcome<Bytes, WriteError> writeExp(const EmbPattern &pattern)
{
    if (auto ok = checkCoordinates(pattern); !ok)
        return ok.error();
    // Size first, so a design of long moves is refused before anything is allocated for it.
    struct Counter
    {
        std::size_t bytes = 2;
        void travelMarker() { bytes += 4; }
        void colorChange() { bytes += 4; }
        void move(long dx, long dy, bool travel)
        {
            const std::size_t records = std::size_t((std::max(std::abs(dx), std::abs(dy)) + 126) / 127);
            bytes += records * (travel ? 4 : 2);
        }
    } counter;
    walkExp(pattern, counter);
    if (counter.bytes > maxOutputSize)
        return WriteError::TooLarge;

    struct Writer
    {
        Bytes out;
        void travelMarker() { out.insert(out.end(), {0x80, 0x80, 0x00, 0x00}); }
        void colorChange() { out.insert(out.end(), {0x80, 0x01, 0x00, 0x00}); }
        void move(long dx, long dy, bool travel)
        {
            if (travel) {
                writeExpJumpMove(out, dx, dy);
                return;
            }
            splitMove(dx, dy, -127, 127, [&](long sx, long sy) {
                out.insert(out.end(), {static_cast<std::uint8_t>(sx), static_cast<std::uint8_t>(sy)});
            });
        }
    } writer;
    writer.out.reserve(counter.bytes);
    walkExp(pattern, writer);
    writer.out.insert(writer.out.end(), {0x80, 0x10});
    return std::move(writer.out);
}

} // namespace loomcast::PesWriter
