#pragma once

// Builds ZIP archives byte by byte for tests, benchmarks and fuzz seeds, including damaged and
// unusual ones (lying sizes, wrong CRCs, odd methods and flags). Plain C++ and zlib.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace loomcast::ziptest {

inline std::string rawDeflate(const std::string &input, int level = Z_DEFAULT_COMPRESSION)
{
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&zs, uLong(input.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    zs.avail_in = uInt(input.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

inline std::uint32_t crcOf(const std::string &data)
{
    return std::uint32_t(crc32_z(0, reinterpret_cast<const Bytef *>(data.data()), data.size()));
}

struct Entry
{
    std::string name;
    std::string content;
    std::uint16_t method = 8;         // 0 stored, 8 deflated; anything else is written as given
    std::uint16_t flags = 0;          // 0x0800 marks a UTF-8 name, 0x0001 encryption
    bool dataDescriptor = false;      // sizes and CRC after the data, zero in the local header
    std::optional<std::string> data;  // bytes stored as the entry's data instead of encoding content
    std::optional<std::uint32_t> crc; // stated CRC-32 instead of the content's
    std::optional<std::uint32_t> compressedSize;
    std::optional<std::uint32_t> uncompressedSize;
    std::optional<std::uint32_t> localHeaderOffset;
    std::string extra; // extra field, in both headers
};

struct Options
{
    std::string comment;
    std::optional<std::uint16_t> commentLength; // stated length instead of the real one
    std::optional<std::uint16_t> count;         // stated entry count
    std::optional<std::uint32_t> directoryOffset;
    std::string prefix; // bytes before the first local header (a self-extractor stub)
};

class Writer
{
public:
    void u16(std::uint32_t v)
    {
        m_out.push_back(char(v & 0xFF));
        m_out.push_back(char((v >> 8) & 0xFF));
    }
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void bytes(const std::string &s) { m_out += s; }
    std::uint32_t size() const { return std::uint32_t(m_out.size()); }
    std::string take() { return std::move(m_out); }

private:
    std::string m_out;
};

inline std::string build(const std::vector<Entry> &entries, const Options &options = {})
{
    struct Placed
    {
        const Entry *entry;
        std::string data;
        std::uint32_t crc, compressed, uncompressed, offset;
        std::uint16_t flags;
    };
    Writer w;
    w.bytes(options.prefix);
    std::vector<Placed> placed;
    for (const Entry &e : entries) {
        Placed p{&e, {}, 0, 0, 0, w.size(), std::uint16_t(e.flags | (e.dataDescriptor ? 0x0008 : 0))};
        p.data = e.data ? *e.data : (e.method == 8 ? rawDeflate(e.content) : e.content);
        p.crc = e.crc.value_or(crcOf(e.content));
        p.compressed = e.compressedSize.value_or(std::uint32_t(p.data.size()));
        p.uncompressed = e.uncompressedSize.value_or(std::uint32_t(e.content.size()));
        w.u32(0x04034b50);
        w.u16(20);
        w.u16(p.flags);
        w.u16(e.method);
        w.u16(0);    // time
        w.u16(0x21); // date
        w.u32(e.dataDescriptor ? 0 : p.crc);
        w.u32(e.dataDescriptor ? 0 : p.compressed);
        w.u32(e.dataDescriptor ? 0 : p.uncompressed);
        w.u16(std::uint32_t(e.name.size()));
        w.u16(std::uint32_t(e.extra.size()));
        w.bytes(e.name);
        w.bytes(e.extra);
        w.bytes(p.data);
        if (e.dataDescriptor) {
            w.u32(0x08074b50);
            w.u32(p.crc);
            w.u32(p.compressed);
            w.u32(p.uncompressed);
        }
        placed.push_back(std::move(p));
    }
    const std::uint32_t directoryStart = w.size();
    for (const Placed &p : placed) {
        const Entry &e = *p.entry;
        w.u32(0x02014b50);
        w.u16(0x031E); // made by: Unix, 3.0
        w.u16(20);
        w.u16(p.flags);
        w.u16(e.method);
        w.u16(0);
        w.u16(0x21);
        w.u32(p.crc);
        w.u32(p.compressed);
        w.u32(p.uncompressed);
        w.u16(std::uint32_t(e.name.size()));
        w.u16(std::uint32_t(e.extra.size()));
        w.u16(0); // comment
        w.u16(0); // disk
        w.u16(0); // internal attributes
        w.u32(0); // external attributes
        w.u32(e.localHeaderOffset.value_or(p.offset));
        w.bytes(e.name);
        w.bytes(e.extra);
    }
    const std::uint32_t directorySize = w.size() - directoryStart;
    const auto count = options.count.value_or(std::uint16_t(entries.size()));
    w.u32(0x06054b50);
    w.u16(0);
    w.u16(0);
    w.u16(count);
    w.u16(count);
    w.u32(directorySize);
    w.u32(options.directoryOffset.value_or(directoryStart));
    w.u16(options.commentLength.value_or(std::uint16_t(options.comment.size())));
    w.bytes(options.comment);
    return w.take();
}

// `count` stored one-byte entries "Folder F/design-NNNNNN.pes" in 100 folders: an archive far
// larger than anyone sends, quick to write.
inline std::string manyEntries(int count, const Options &options = {})
{
    std::vector<Entry> entries(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string number = std::to_string(i);
        number.insert(0, number.size() < 6 ? 6 - number.size() : 0, '0');
        entries[std::size_t(i)].name = "Folder " + std::to_string(i % 100) + "/design-" + number + ".pes";
        entries[std::size_t(i)].content.assign(1, 'x');
        entries[std::size_t(i)].method = 0;
    }
    return build(entries, options);
}

// The end record alone: an archive without entries.
inline std::string emptyArchive()
{
    return build({});
}

} // namespace loomcast::ziptest
