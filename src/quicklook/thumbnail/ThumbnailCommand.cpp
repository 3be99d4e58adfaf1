#include "ThumbnailCommand.h"

#include "ThumbnailTiles.h"

#include "embroidery/Formats.h"
#include "previews/ThinRender.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits.h>
#include <malloc.h>
#include <memory>
#include <new>
#include <optional>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace loomcast::ThumbnailCommand {

namespace {

constexpr const char *painterName = "loomcast-thumbnail-painter";

// The tile of `tile`'s size, as the painter paints it, in `rows`.
void fillTile(PixelRows rows, const ThumbnailTiles::Tile &tile)
{
    const int size = rows.size, corner = tile.corner;
    for (int y = 0; y < size; ++y)
        std::fill_n(rows.bits + std::ptrdiff_t(y) * rows.stride, size, PatternRendering::background);
    const std::uint32_t *from = tile.corners;
    for (const auto &[left, top] : ThumbnailTiles::cornerOrigins(size, corner)) {
        for (int y = top; y < top + corner; ++y, from += corner)
            std::copy_n(from, corner, rows.bits + std::ptrdiff_t(y) * rows.stride + left);
    }
}

// Memory for a design about to be decoded, touched by the waiting band threads meanwhile. The
// kernel hands in and clears each new page of memory on first touch, which here costs more than
// decoding: the threads touch that much of the heap while the file is read, and it is given back
// (when this goes) just before decoding, which then takes it. (100k-stitch designs one at a time,
// the bench's 22 files in turns with a build without it, 8 rounds on a quiet machine: 17.5-19.2 ms
// a file against 21.0-22.1 without; earlier, on a busy machine, 15.3 files/s against 13.2.)
class HeapWarmer
{
public:
    HeapWarmer(BandThreads *threads, std::size_t bytes)
        : m_threads(threads && threads->count() > 0 ? threads : nullptr),
          m_bytes(std::min(bytes + (64 << 10), std::size_t(16) << 20)),
          m_memory(m_threads ? static_cast<volatile std::uint8_t *>(std::malloc(m_bytes)) : nullptr)
    {
        if (m_memory)
            m_threads->start(pieces, m_touch);
    }
    ~HeapWarmer()
    {
        if (m_memory) {
            m_threads->finish();
            std::free(const_cast<std::uint8_t *>(m_memory));
        }
    }
    HeapWarmer(const HeapWarmer &) = delete;
    HeapWarmer &operator=(const HeapWarmer &) = delete;

private:
    static constexpr int pieces = 16;
    BandThreads *m_threads;
    std::size_t m_bytes;
    volatile std::uint8_t *m_memory;
    // Each piece a run of pages (any left when the file is read are touched on this thread: its
    // decoding would touch them anyway).
    const std::function<void(int)> m_touch = [this](int piece) {
        const std::size_t pages = m_bytes / 4096;
        for (std::size_t page = pages * std::size_t(piece) / pieces; page < pages * std::size_t(piece + 1) / pieces;
             ++page)
            m_memory[page * 4096] = 0;
    };
};

} // namespace

std::optional<std::vector<std::uint8_t>> readDesign(const char *path, int &code, std::string &error,
                                                    BandThreads *threads)
{
    // Without waiting: opening a pipe for reading would block until a writer comes.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        code = readFailed;
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int failure = errno;
        code = readFailed;
        error = S_ISREG(st.st_mode) ? std::strerror(failure) : notARegularFileText;
        ::close(fd);
        return std::nullopt;
    }
    if (st.st_size > maxFileSize) {
        ::close(fd);
        code = renderFailed;
        error = renderFailedText;
        return std::nullopt;
    }
    const HeapWarmer warmer(threads, std::size_t(std::max<off_t>(st.st_size, 0)) * 4);
    // The size may grow while reading: never more than one byte past the bound.
    std::vector<std::uint8_t> data(std::size_t(std::max<off_t>(st.st_size, 0)) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            if (data.size() > std::size_t(maxFileSize))
                break;
            data.resize(std::min(data.size() * 2, std::size_t(maxFileSize) + 1));
        }
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int failure = errno;
            ::close(fd);
            code = readFailed;
            error = std::strerror(failure);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    if (got > std::size_t(maxFileSize)) {
        code = renderFailed;
        error = renderFailedText;
        return std::nullopt;
    }
    data.resize(got);
    return data;
}

namespace {

// Designs of this many stitches or more are drawn on several threads.
constexpr std::size_t largeDesign = 20'000;

std::atomic<int> threadLimit{4};

// The processors no thread is running or waiting to run on just now (besides this one), from the
// count of runnable threads in /proc/loadavg; all of them when that cannot be read. More threads
// than idle processors would only wait for each other and cost more than they give: a file manager
// runs several thumbnailers at once.
int idleProcessors()
{
    const int online = int(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L));
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return online;
    char text[128] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // "0.52 0.58 0.59 3/467 12345": the fourth field counts the runnable threads, this one included.
    const char *end = text + std::max<ssize_t>(got, 0);
    const char *field = text;
    for (int spaces = 0; field < end && spaces < 3; ++field)
        spaces += *field == ' ';
    int runnable = 0;
    if (std::from_chars(field, end, runnable).ec != std::errc() || runnable < 1)
        return online;
    return std::max(online - runnable, 0);
}

// Replaces this process with the painter program; returns only when none could be started.
void runPainter(char **argv)
{
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    std::string folder(self, std::size_t(length));
    folder.erase(folder.rfind('/') + 1);
    for (const std::string &candidate : {folder + painterName, folder + "../libexec/loomcast/" + painterName}) {
        argv[0] = const_cast<char *>(candidate.c_str());
        ::execv(candidate.c_str(), argv);
    }
}

} // namespace

std::optional<std::string> formatWord(std::string_view path)
{
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    std::string suffix(name.substr(dot + 1));
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    if (suffix.empty() || !findDesignFormat(suffix))
        return std::nullopt;
    return suffix;
}

void tuneHeap()
{
    // Every block from one heap that is never given back: a block freed is taken again by the next
    // one instead of new pages, each of which the kernel has to hand in and clear on first touch.
    // (8 thumbnailers at once over 100k-stitch designs, held to one thread, 24 rounds in turns on a
    // quiet machine: 205 files/s and 33.3 ms CPU a file, against 177 files/s and 40.0 ms without,
    // slower in every round; earlier, on a busy machine, 33 files/s against 25.)
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // The band threads allocate from that heap too, not from fresh heaps of their own.
    ::mallopt(M_ARENA_MAX, 1);
}

std::optional<int> forcedThreadCount()
{
    const char *given = std::getenv(threadsVariable);
    if (!given)
        return std::nullopt;
    const char *end = given + std::strlen(given);
    int count = 0;
    const auto [at, error] = std::from_chars(given, end, count);
    if (error != std::errc() || at != end || at == given || count < 1 || count > 16)
        return std::nullopt;
    return count;
}

int threadCount()
{
    if (const std::optional<int> forced = forcedThreadCount())
        return std::min(*forced, threadLimit.load());
    // The processors this process may run on (a sandbox or `taskset` may allow fewer than there are).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int processors = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                               ? CPU_COUNT(&allowed)
                               : int(std::thread::hardware_concurrency());
    return std::min(threadsFor(processors, idleProcessors()), threadLimit.load());
}

int threadsFor(int processors, int idle)
{
    // Two idle processors are kept free: a file manager starts several thumbnailers at once, and
    // processors idle as one starts are taken by the next ones a moment later. (8 at once over
    // 100k-stitch designs, median of 8 rounds against the same program held to one thread: without
    // the margin 3.6-6 % fewer files a second and 1.3-2.4 ms more CPU a file; with it from 1.4 % more
    // to 2.6 % fewer files a second and -0.4 to +0.7 ms CPU a file.)
    constexpr int spare = 2;
    return std::clamp(std::min(processors, idle - spare + 1), 1, 4);
}

void limitThreads(int most)
{
    threadLimit = std::max(most, 1);
}

bool drawsHere(int pixelSize)
{
    return PatternRendering::hasThinLines(pixelSize) && ThumbnailTiles::find(pixelSize) != nullptr;
}

std::optional<std::vector<std::uint8_t>> renderPNG(ByteView data, std::string_view format, int pixelSize)
{
    return renderPNG(std::vector<std::uint8_t>(data.begin(), data.end()), format, pixelSize);
}

bool renderPNG(std::vector<std::uint8_t> &&data, std::string_view format, int pixelSize, BandThreads *threads,
               const std::function<void(std::span<const std::uint8_t>)> &take)
{
    const DesignFormat *reader = findDesignFormat(format);
    const ThumbnailTiles::Tile *tile = ThumbnailTiles::find(pixelSize);
    if (!reader || !tile || !PatternRendering::hasThinLines(pixelSize))
        return false;
    // A file manager waits for each thumbnail: a large design's picture is drawn in bands and
    // filtered in parts at the same time on the caller's threads (a small one is done sooner on
    // this thread alone).
    // Each buffer goes as soon as it is no longer needed, so that the next one takes its memory
    // (see `run`): new memory is what costs most in a program that draws one picture. The pixels
    // are not cleared first: the tile is painted over every one of them.
    std::unique_ptr<std::uint32_t[]> pixels;
    int helpers = 0;
    {
        const EmbPattern pattern = reader->read(data);
        std::vector<std::uint8_t>().swap(data);
        if (!PatternRendering::isDrawable(pattern, pixelSize))
            return false;
        // Only the threads that find a processor idle now (with the same margin) help: the
        // processors that were idle when they started may be busy now (a file manager starts
        // several thumbnailers at once), and drawing in bands costs more in all than drawing at
        // once, which only pays while other processors would wait.
        // A count set in the environment takes every thread there is.
        if (threads && pattern.stitches.size() >= largeDesign)
            helpers = forcedThreadCount() ? threads->count() : threadsFor(threads->count() + 1, idleProcessors()) - 1;
        pixels.reset(new (std::nothrow) std::uint32_t[std::size_t(pixelSize) * std::size_t(pixelSize)]);
        if (!pixels)
            return false;
        const PixelRows rows{pixels.get(), pixelSize, pixelSize};
        fillTile(rows, *tile);
        if (helpers > 0)
            drawThinStitches(pattern, rows, *threads, helpers + 1);
        else
            drawThinStitches(pattern, rows);
    }
    return Png::encode(pixels.get(), pixelSize, pixelSize, pixelSize, true, PatternRendering::dotsPerMeter,
                       PatternRendering::dotsPerMeter, take, helpers > 0 ? threads : nullptr);
}

std::optional<std::vector<std::uint8_t>> renderPNG(std::vector<std::uint8_t> &&data, std::string_view format,
                                                   int pixelSize, BandThreads *threads)
{
    std::optional<std::vector<std::uint8_t>> png;
    renderPNG(std::move(data), format, pixelSize, threads,
              [&](std::span<const std::uint8_t> file) { png.emplace(file.begin(), file.end()); });
    return png;
}

int writeWhole(const std::string &path, std::span<const std::uint8_t> bytes)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    // A replaced file keeps its permissions; a new one gets the usual ones.
    struct stat old = {};
    mode_t mode = 0;
    if (::stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    int failure = ::fchmod(fd, mode) == 0 ? 0 : errno;
    for (std::size_t done = 0; failure == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failure = n < 0 ? errno : ENOSPC;
        else
            done += std::size_t(n);
    }
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure != 0)
        ::unlink(temporary.c_str());
    return failure;
}

std::string writeFailureText(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return "the disk is full.";
    return std::strerror(error);
}

int run(int argc, char **argv)
{
    tuneHeap();
    int size = 0;
    const bool sizeOk = argc == 5 && std::strcmp(argv[1], "-s") == 0 && [&] {
        const char *end = argv[2] + std::strlen(argv[2]);
        const auto [at, error] = std::from_chars(argv[2], end, size);
        return error == std::errc() && at == end && at != argv[2] && size > 0 && size <= maxPixelSize;
    }();
    if (!sizeOk) {
        std::fputs("usage: loomcast-thumbnailer -s SIZE INPUT OUTPUT (SIZE from 1 to 4096)\n", stderr);
        return wrongArguments;
    }
    const char *input = argv[3];
    const std::string output = argv[4];
    auto failWith = [](int code, const std::string &text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return code;
    };
    // An unsupported file is not even read.
    const std::optional<std::string> format = formatWord(input);
    if (!format)
        return failWith(unsupportedFormat, unsupportedFormatText);
    if (!drawsHere(size)) {
        runPainter(argv);
        return failWith(renderFailed, renderFailedText);
    }
    // The threads that draw bands start while the design is read and decoded.
    BandThreads threads(threadCount() - 1);
    int code = 0;
    std::string error;
    std::optional<std::vector<std::uint8_t>> data = readDesign(input, code, error, &threads);
    if (!data)
        return failWith(code, error);
    // The picture must be a whole PNG of the size asked for (checked without decoding it again). It
    // is written straight from the encoder's memory.
    int failure = -1;
    renderPNG(std::move(*data), *format, size, &threads, [&](std::span<const std::uint8_t> png) {
        failure = Png::isWhole(png, size, size) ? writeWhole(output, png) : -1;
    });
    if (failure < 0)
        return failWith(renderFailed, renderFailedText);
    if (failure != 0)
        return failWith(readFailed, writeFailureText(failure));
    return 0;
}

} // namespace loomcast::ThumbnailCommand
