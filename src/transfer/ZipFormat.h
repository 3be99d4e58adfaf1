#pragma once

// The byte-level part of the ZIP reader: finding the central directory, reading its headers,
// locating an entry's data and decoding it (stored or raw deflate) with its CRC-32 checked.
// Plain C++ and zlib only, so the fuzzer can build it without Qt.
//
// Nothing here sizes an allocation from a number stored in the archive: every loop and buffer is
// bounded by the bytes actually present, and decoding never produces more than the entry's stated
// uncompressed size.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace loomcast::zip {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kMaxCommentLength = 0xFFFF;

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagUtf8Name = 0x0800;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

// What the reader keeps of one central directory header.
struct EntryRecord
{
    std::uint16_t compressionMethod = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0; // in the file: with the bytes before the archive added
    std::uint32_t crc32 = 0;
    bool isEncrypted = false;
};

struct CentralEntry
{
    std::string_view name; // raw bytes as stored; points into the archive
    bool utf8Name = false;
    EntryRecord record;
};

enum class DirectoryStatus {
    Ok,
    NotZip,        // shorter than an end record, no end record, or the ZIP64 markers in it
    CountMismatch, // the directory's headers are not as many as the end record counts, beyond a wrap
    Misplaced,     // the directory is not where the end record says it is
    Broken,        // a header inside the directory's recorded size is damaged or cut off, or runs past it
    TwoEnds,       // another end record could as well be the archive's own: its contents are not certain
};

// Where the central directory lies. It ends where the end record starts (or the ZIP64 end record
// a streaming writer puts before it), so it starts `size` bytes before that; the offset the archive records for it may
// be smaller by the bytes of something put before the archive (a self-extracting program), and every offset the archive
// records is then `shift` bytes short.
struct DirectoryPlace
{
    std::uint64_t start = 0; // file offset of its first header
    std::uint64_t size = 0;
    std::uint64_t shift = 0; // bytes before the archive proper
    std::uint16_t count = 0; // the end record's entry count
};

// The directory's place from the end record in `tail` (the file's last bytes, from file offset
// `tailStart` on): NotZip as for readCentralDirectory; Misplaced when the recorded offset lies
// past the place the directory must start at (past the end record, or inside the directory);
// TwoEnds when another end record in `tail` ends where this one starts (one appended after the
// archive) or where the file ends (this one is a fake inside the other's comment). `tail` should
// hold twice the longest end record, so that the other is seen wherever it lies.
DirectoryStatus locateDirectory(Bytes tail, std::uint64_t tailStart, DirectoryPlace &place);

// Reads the central directory by walking its headers over the whole size the end record gives
// it, so that an archive whose 16-bit entry count wrapped past 65,535 (a writer without ZIP64) is
// read whole. The walk must fill that size exactly: a damaged header inside it, or one that runs
// past it, is Broken, and a walk that finds another number of headers than the count says, by
// anything but a multiple of 65,536, is CountMismatch. Either way part of the archive would
// otherwise be shown as if it were all of it, so `out` is then empty.
// The directory is read where locateDirectory places it, and each entry's local header offset
// gets the place's shift; no header there while the end record counts entries is Misplaced.
DirectoryStatus readCentralDirectory(Bytes archive, std::vector<CentralEntry> &out);

// The same for an archive held only in part: `window` is the file's last bytes, starting at
// file offset `windowStart`. A directory that starts before the window is Misplaced.
DirectoryStatus readCentralDirectory(Bytes window, std::uint64_t windowStart, std::vector<CentralEntry> &out);

// The end record's entry count and the number of whole headers the walk found, after a
// CountMismatch or Broken.
struct DirectoryCounts
{
    std::uint16_t stated = 0;
    std::size_t walked = 0;
};
DirectoryCounts directoryCounts(Bytes window, std::uint64_t windowStart);

// True when `tail` (the archive's last bytes) ends with an end record holding the ZIP64 markers.
bool hasZip64Markers(Bytes tail);

// True when `bytes` (read at an entry's local header offset) start with a local header's signature.
bool startsWithLocalHeader(Bytes bytes);

// True when two entries' local headers and stored bytes would share archive bytes. Each entry
// takes at least its local header's fixed part and its compressed size from its offset on.
bool entriesOverlap(const std::vector<CentralEntry> &entries);

enum class ExtractStatus {
    Ok,
    UnsupportedCompression,
    CorruptedArchive,
    DecompressionFailed,
    Encrypted,
    ChecksumMismatch,
    SinkFailed,
};

// Finds the entry's stored bytes behind its local header. Checks, in this order: encryption, the
// local header's place and signature, the data's end within the archive, the method.
ExtractStatus locateEntryData(Bytes archive, const EntryRecord &entry, Bytes &data);

// The same checks for an archive of `archiveSize` bytes of which only the bytes from the local
// header on are at hand (`localHeader`, at least kLocalHeaderSize of them where the archive has
// them). On Ok, `start` is the archive offset of the entry's stored bytes.
ExtractStatus locateEntryRange(Bytes localHeader, std::uint64_t archiveSize, const EntryRecord &entry,
                               std::uint64_t &start);

// Receives decoded bytes in order; returns false to stop (the decode then reports SinkFailed).
using ChunkSink = std::function<bool(Bytes chunk)>;

// Decodes located data: stored bytes as they are, deflated bytes with raw inflate, never more than
// the stated uncompressed size (a longer stream is cut there). The CRC-32 of everything handed to
// `sink` must equal the entry's CRC-32; a mismatch is reported after the last chunk.
ExtractStatus decodeEntryData(const EntryRecord &entry, Bytes data, const ChunkSink &sink);

// locateEntryData followed by decodeEntryData.
ExtractStatus extractEntry(Bytes archive, const EntryRecord &entry, const ChunkSink &sink);

} // namespace loomcast::zip
