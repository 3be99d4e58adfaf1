#include "ZipFormat.h"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace loomcast::zip {

namespace {

// Decoded bytes are handed on in pieces of at most this size, whatever the entry says it holds.
constexpr std::size_t kDecodeChunk = 256 * 1024;

std::uint16_t u16(Bytes b, std::size_t at)
{
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(Bytes b, std::size_t at)
{
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}

std::uint64_t u64(Bytes b, std::size_t at)
{
    return std::uint64_t(u32(b, at)) | (std::uint64_t(u32(b, at + 4)) << 32);
}

constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kZip64EndSize = 56; // without extensible data
constexpr std::size_t kZip64LocatorSize = 20;

// Where the central directory ends, given the end record at `end` of `tail` (the file's last
// bytes, from file offset `tailStart`): at the end record, or, when a ZIP64 end record and its
// locator stand before it (a writer that streams adds them even to a small archive), where that
// record starts. The record is looked for where the locator says, and else right before the
// locator (its offset is then shifted like all others).
std::size_t directoryEnd(Bytes tail, std::uint64_t tailStart, std::size_t end)
{
    if (end < kZip64LocatorSize || u32(tail, end - kZip64LocatorSize) != kZip64LocatorSignature)
        return end;
    const std::size_t locator = end - kZip64LocatorSize;
    const auto recordEndsAtLocator = [&](std::uint64_t at) {
        if (at < tailStart || at - tailStart > locator || locator - (at - tailStart) < kZip64EndSize)
            return false;
        const std::size_t i = std::size_t(at - tailStart);
        return u32(tail, i) == kZip64EndSignature && u64(tail, i + 4) == locator - i - 12;
    };
    if (const std::uint64_t recorded = u64(tail, locator + 8); recordEndsAtLocator(recorded))
        return std::size_t(recorded - tailStart);
    if (locator >= kZip64EndSize && recordEndsAtLocator(tailStart + locator - kZip64EndSize))
        return locator - kZip64EndSize;
    return end;
}

// The end record nearest to the end whose comment reaches exactly to the end of the archive.
std::optional<std::size_t> findEndRecord(Bytes archive)
{
    const std::size_t n = archive.size();
    if (n < kEndRecordSize)
        return std::nullopt;
    const std::size_t last = n - kEndRecordSize;
    const std::size_t first = n > kEndRecordSize + kMaxCommentLength ? n - kEndRecordSize - kMaxCommentLength : 0;
    for (std::size_t pos = last + 1; pos-- > first;) {
        if (u32(archive, pos) == kEndRecordSignature && pos + kEndRecordSize + u16(archive, pos + 20) == n)
            return pos;
    }
    return std::nullopt;
}

// True when an end record before the one at `end` (which ends the archive) could as well be the archive's own: one
// whose comment reaches exactly to the file's end holds `end` inside its comment, and one that ends where `end` starts
// had `end` appended after it. Readers differ in which of the two they take, so neither is believed.
bool hasRivalEndRecord(Bytes archive, std::size_t end)
{
    const std::size_t n = archive.size();
    const std::size_t first = end > kEndRecordSize + kMaxCommentLength ? end - kEndRecordSize - kMaxCommentLength : 0;
    for (std::size_t pos = end; pos-- > first;) {
        if (u32(archive, pos) != kEndRecordSignature)
            continue;
        const std::size_t reach = pos + kEndRecordSize + u16(archive, pos + 20);
        if (reach == n || reach == end)
            return true;
    }
    return false;
}

struct Crc
{
    uLong value = crc32_z(0L, Z_NULL, 0);
    void add(Bytes b) { value = crc32_z(value, b.data(), b.size()); }
};

ExtractStatus decodeStored(Bytes data, Crc &crc, const ChunkSink &sink)
{
    for (std::size_t at = 0; at < data.size(); at += kDecodeChunk) {
        const Bytes chunk = data.subspan(at, std::min(kDecodeChunk, data.size() - at));
        crc.add(chunk);
        if (!sink(chunk))
            return ExtractStatus::SinkFailed;
    }
    return ExtractStatus::Ok;
}

class RawInflater
{
public:
    RawInflater() { m_ok = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK; }
    ~RawInflater()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    RawInflater(const RawInflater &) = delete;
    RawInflater &operator=(const RawInflater &) = delete;

    bool ok() const { return m_ok; }
    z_stream &stream() { return m_stream; }

private:
    z_stream m_stream{};
    bool m_ok = false;
};

// Raw inflate up to `expected` bytes. Output stops at the stated size even when the stream goes on.
// A stream that ends early is accepted with what it produced (the CRC-32 then decides); a stream
// that produced nothing, or is not valid deflate, fails.
ExtractStatus decodeDeflated(Bytes data, std::uint32_t expected, Crc &crc, const ChunkSink &sink)
{
    if (expected == 0)
        return ExtractStatus::Ok;
    RawInflater inflater;
    if (!inflater.ok())
        return ExtractStatus::DecompressionFailed;
    z_stream &zs = inflater.stream();
    // compressedSize is 32-bit, so the whole input fits in one avail_in.
    zs.next_in = const_cast<Bytef *>(data.data());
    zs.avail_in = uInt(data.size());

    std::vector<std::uint8_t> buffer(std::min<std::size_t>(expected, kDecodeChunk));
    std::size_t remaining = expected;
    std::size_t produced = 0;
    while (remaining > 0) {
        const std::size_t room = std::min(remaining, buffer.size());
        zs.next_out = buffer.data();
        zs.avail_out = uInt(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t got = room - zs.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return ExtractStatus::DecompressionFailed;
        if (got > 0) {
            const Bytes chunk(buffer.data(), got);
            crc.add(chunk);
            if (!sink(chunk))
                return ExtractStatus::SinkFailed;
            remaining -= got;
            produced += got;
        }
        if (rc == Z_STREAM_END)
            break;
        if (got == 0 && (rc == Z_BUF_ERROR || zs.avail_in == 0))
            break; // input used up before the stream ended
    }
    return produced > 0 ? ExtractStatus::Ok : ExtractStatus::DecompressionFailed;
}

} // namespace

DirectoryStatus readCentralDirectory(Bytes archive, std::vector<CentralEntry> &out)
{
    return readCentralDirectory(archive, 0, out);
}

DirectoryStatus locateDirectory(Bytes tail, std::uint64_t tailStart, DirectoryPlace &place)
{
    const auto end = findEndRecord(tail);
    if (!end)
        return DirectoryStatus::NotZip;
    const std::uint16_t count = u16(tail, *end + 10);
    const std::uint64_t size = u32(tail, *end + 12);
    const std::uint64_t offset = u32(tail, *end + 16);
    if (count == 0xFFFF || offset == 0xFFFFFFFFu)
        return DirectoryStatus::NotZip;
    if (hasRivalEndRecord(tail, *end))
        return DirectoryStatus::TwoEnds;
    const std::uint64_t directoryEnds = tailStart + directoryEnd(tail, tailStart, *end);
    if (size > directoryEnds || offset > directoryEnds - size)
        return DirectoryStatus::Misplaced;
    place.start = directoryEnds - size;
    place.size = size;
    place.shift = place.start - offset;
    place.count = count;
    return DirectoryStatus::Ok;
}

bool hasZip64Markers(Bytes tail)
{
    const auto end = findEndRecord(tail);
    return end && (u16(tail, *end + 10) == 0xFFFF || u32(tail, *end + 16) == 0xFFFFFFFFu);
}

bool startsWithLocalHeader(Bytes bytes)
{
    return bytes.size() >= 4 && u32(bytes, 0) == kLocalHeaderSignature;
}

bool entriesOverlap(const std::vector<CentralEntry> &entries)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans; // [start, end) in the archive
    spans.reserve(entries.size());
    for (const CentralEntry &e : entries) {
        const std::uint64_t start = e.record.localHeaderOffset;
        spans.emplace_back(start, start + kLocalHeaderSize + e.record.compressedSize);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second)
            return true;
    }
    return false;
}

namespace {

// Walks the headers from the directory's start (`pos`) to its recorded end (`end`, within
// `archive`); true when they fill it exactly. Stops at the first header that is damaged or runs
// past the end, with `out` holding the whole headers before it. Each header needs at least 46
// bytes present, so `out` grows only with bytes that exist.
bool walkDirectory(Bytes archive, std::size_t pos, std::size_t end, std::uint64_t shift, std::vector<CentralEntry> &out)
{
    while (pos < end) {
        if (end - pos < kCentralHeaderSize || u32(archive, pos) != kCentralHeaderSignature)
            return false;
        const std::uint16_t flags = u16(archive, pos + 8);
        const std::size_t nameLength = u16(archive, pos + 28);
        const std::size_t extraLength = u16(archive, pos + 30);
        const std::size_t commentLength = u16(archive, pos + 32);
        const std::size_t nameStart = pos + kCentralHeaderSize;
        const std::size_t next = nameStart + nameLength + extraLength + commentLength;
        if (next > end)
            return false;

        CentralEntry entry;
        entry.name = std::string_view(reinterpret_cast<const char *>(archive.data() + nameStart), nameLength);
        entry.utf8Name = (flags & kFlagUtf8Name) != 0;
        entry.record.compressionMethod = u16(archive, pos + 10);
        entry.record.crc32 = u32(archive, pos + 16);
        entry.record.compressedSize = u32(archive, pos + 20);
        entry.record.uncompressedSize = u32(archive, pos + 24);
        entry.record.localHeaderOffset = std::uint64_t(u32(archive, pos + 42)) + shift;
        entry.record.isEncrypted = (flags & kFlagEncrypted) != 0;
        out.push_back(entry);
        pos = next;
    }
    return true;
}

// Walks the directory of the file whose last bytes are `window` (from `windowStart` on).
DirectoryStatus walk(Bytes window, std::uint64_t windowStart, std::vector<CentralEntry> &out, std::uint16_t &count)
{
    out.clear();
    DirectoryPlace place;
    const DirectoryStatus located = locateDirectory(window, windowStart, place);
    if (located != DirectoryStatus::Ok)
        return located;
    count = place.count;
    if (place.start < windowStart)
        return DirectoryStatus::Misplaced; // not within what we hold
    const std::size_t pos = std::size_t(place.start - windowStart);
    const std::size_t end = std::size_t(std::min<std::uint64_t>(pos + place.size, window.size()));
    // Room for the headers the end record counts, up to as many as the bytes held can hold (a
    // count that wrapped past 65,535 only means the vector grows).
    out.reserve(std::min<std::size_t>(place.count, end > pos ? (end - pos) / kCentralHeaderSize : 0));
    const bool whole = walkDirectory(window, pos, end, place.shift, out);
    // Entries counted and no header where the directory must start: the end record does not
    // describe this file.
    if (out.empty() && (place.count != 0 || place.size != 0))
        return DirectoryStatus::Misplaced;
    return whole ? DirectoryStatus::Ok : DirectoryStatus::Broken;
}

} // namespace

DirectoryStatus readCentralDirectory(Bytes window, std::uint64_t windowStart, std::vector<CentralEntry> &out)
{
    std::uint16_t count = 0;
    const DirectoryStatus status = walk(window, windowStart, out, count);
    if (status != DirectoryStatus::Ok) {
        out.clear();
        return status;
    }
    // Another number of headers than counted: only a count that wrapped at 65,536 is believed.
    if (out.size() % 0x10000 != count) {
        out.clear();
        return DirectoryStatus::CountMismatch;
    }
    return DirectoryStatus::Ok;
}

DirectoryCounts directoryCounts(Bytes window, std::uint64_t windowStart)
{
    std::vector<CentralEntry> headers;
    std::uint16_t count = 0;
    walk(window, windowStart, headers, count);
    return {count, headers.size()};
}

ExtractStatus locateEntryRange(Bytes localHeader, std::uint64_t archiveSize, const EntryRecord &entry,
                               std::uint64_t &start)
{
    if (entry.isEncrypted)
        return ExtractStatus::Encrypted;
    const std::uint64_t local = entry.localHeaderOffset;
    if (local + kLocalHeaderSize > archiveSize || localHeader.size() < kLocalHeaderSize ||
        u32(localHeader, 0) != kLocalHeaderSignature)
        return ExtractStatus::CorruptedArchive;
    start = local + kLocalHeaderSize + u16(localHeader, 26) + u16(localHeader, 28);
    if (start + entry.compressedSize > archiveSize)
        return ExtractStatus::CorruptedArchive;
    if (entry.compressionMethod != kMethodStored && entry.compressionMethod != kMethodDeflated)
        return ExtractStatus::UnsupportedCompression;
    return ExtractStatus::Ok;
}

ExtractStatus locateEntryData(Bytes archive, const EntryRecord &entry, Bytes &data)
{
    const std::size_t local = std::min<std::size_t>(entry.localHeaderOffset, archive.size());
    std::uint64_t start = 0;
    const ExtractStatus status = locateEntryRange(archive.subspan(local), archive.size(), entry, start);
    if (status == ExtractStatus::Ok)
        data = archive.subspan(std::size_t(start), entry.compressedSize);
    return status;
}

ExtractStatus decodeEntryData(const EntryRecord &entry, Bytes data, const ChunkSink &sink)
{
    Crc crc;
    ExtractStatus status = ExtractStatus::UnsupportedCompression;
    if (entry.compressionMethod == kMethodStored)
        status = decodeStored(data, crc, sink);
    else if (entry.compressionMethod == kMethodDeflated)
        status = decodeDeflated(data, entry.uncompressedSize, crc, sink);
    if (status != ExtractStatus::Ok)
        return status;
    return crc.value == entry.crc32 ? ExtractStatus::Ok : ExtractStatus::ChecksumMismatch;
}

ExtractStatus extractEntry(Bytes archive, const EntryRecord &entry, const ChunkSink &sink)
{
    Bytes data;
    const ExtractStatus status = locateEntryData(archive, entry, data);
    if (status != ExtractStatus::Ok)
        return status;
    return decodeEntryData(entry, data, sink);
}

} // namespace loomcast::zip
