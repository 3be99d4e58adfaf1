#pragma once

// The file-manager thumbnailer's whole work without Qt: a file manager starts the thumbnailer once
// per file, and most of the time of a program linked with Qt Gui goes to loading its libraries.
// Sizes whose tile was made while building and whose lines are thin are drawn here; any other
// size is handed to the Qt painter program (`loomcast-thumbnail-painter`), which gives the same
// pictures.

#include "embroidery/ByteCursor.h"
#include "previews/ThinRender.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace loomcast::ThumbnailCommand {

// Exit codes and texts of the thumbnailer.
inline constexpr int readFailed = 1;
inline constexpr int unsupportedFormat = 2;
inline constexpr int renderFailed = 3;
inline constexpr int wrongArguments = 64;
inline constexpr const char *unsupportedFormatText = "Unsupported format.";
inline constexpr const char *renderFailedText = "Failed to render thumbnail.";
inline constexpr const char *notARegularFileText = "Not a regular file";

// Files larger than this are not read.
inline constexpr std::int64_t maxFileSize = 32 * 1024 * 1024;
// Largest picture side drawn.
inline constexpr int maxPixelSize = 4096;

// The lower-cased extension of the file name of `path` when it is one of the format words.
std::optional<std::string> formatWord(std::string_view path);

// The threads a large design's thumbnail is drawn on: `threadsFor` the processors this process may
// run on and those idle now, and no more than `limitThreads` allows. The environment variable
// `threadsVariable` (1 to 16) sets the count whatever the load, still within `limitThreads`: the
// tests and the thread checks use it to reach the band threads on a busy machine.
inline constexpr const char *threadsVariable = "LOOMCAST_THUMBNAIL_THREADS";
int threadCount();
// The count `threadsVariable` sets, when it holds one.
std::optional<int> forcedThreadCount();
// This thread, and one more for each of `processors` that is idle (`idle`, besides this thread's)
// with two idle ones to spare; at most four.
int threadsFor(int processors, int idle);
void limitThreads(int most);

// Sets up the heap for a program that draws one picture: freed memory is kept for the next block.
void tuneHeap();

// The whole content of a regular file of at most `maxFileSize` bytes. Sets `code` and `error` when
// it cannot be had: `readFailed` and the reason when unreadable, `renderFailed` when too large. The
// decoded design's memory is warmed on `threads` meanwhile (it takes about four times the file's
// size, as a DST file's does).
std::optional<std::vector<std::uint8_t>> readDesign(const char *path, int &code, std::string &error,
                                                    BandThreads *threads);

// Whether a picture of this size is drawn here rather than by the painter program.
bool drawsHere(int pixelSize);

// The PNG of a design's bytes decoded by the reader of `format`, `pixelSize` pixels a side (a
// size `drawsHere` takes); nothing for an unknown format, fewer than 2 stitches or no picture.
std::optional<std::vector<std::uint8_t>> renderPNG(ByteView data, std::string_view format, int pixelSize);
// The same, letting go of the bytes once they are decoded; a large design is drawn in bands and
// filtered in parts on this thread and those of `threads` that find a processor idle when the
// design is decoded, else on this thread alone.
std::optional<std::vector<std::uint8_t>> renderPNG(std::vector<std::uint8_t> &&data, std::string_view format,
                                                   int pixelSize, BandThreads *threads = nullptr);
// The same, handing the PNG to `take` straight from the encoder's memory, valid only while `take`
// runs (see Png::encode); false, without calling `take`, when there is no picture.
bool renderPNG(std::vector<std::uint8_t> &&data, std::string_view format, int pixelSize, BandThreads *threads,
               const std::function<void(std::span<const std::uint8_t>)> &take);

// Writes `bytes` as the whole new content of `path`: into a new file beside it, every write and the
// close checked, then put in its place, so that a failure of any kind leaves the old file (or its
// absence) as it was. Not synced: a thumbnail is a cache file, which the file manager copies into
// its own cache and makes again when it is lost; the sync cost a millisecond a file, up to 15.
// The errno of the failure, or 0.
int writeWhole(const std::string &path, std::span<const std::uint8_t> bytes);

// Why a write failed, for the end of a sentence ("the disk is full." for a full disk).
std::string writeFailureText(int error);

// The whole command, `loomcast-thumbnailer -s SIZE INPUT OUTPUT`; its exit code. Sizes drawn
// elsewhere replace this process with the painter program (found beside this program or in
// ../libexec/loomcast), with the same arguments.
int run(int argc, char **argv);

} // namespace loomcast::ThumbnailCommand
