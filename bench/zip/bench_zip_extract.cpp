// Extraction throughput of ZIPReader on a generated archive of about 100 MB (deflated entries of
// moderately compressible data plus a few stored ones), next to Info-ZIP's `unzip` on the same file.
//
// Usage: bench_zip_extract [archive-megabytes=100] [rounds=3]
// Prints the best of the rounds for: opening and listing; decoding every entry in memory; extracting
// every entry to files (what the import does); `unzip -p` to /dev/null; `unzip -o -d` to files.

#include "ZipTestArchive.h"
#include "transfer/ZIPReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

using namespace loomcast;
namespace zt = loomcast::ziptest;

namespace {

constexpr std::size_t kEntrySize = 4 * 1024 * 1024;

// Bytes that deflate to roughly 80 % of their size, like dense stitch data.
std::string entryContent(std::uint32_t seed)
{
    std::string out(kEntrySize, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char((x & 0x3F) + ((x >> 8) & 0x3 ? 0 : 0x80));
    }
    return out;
}

std::string makeArchive(std::size_t targetBytes, std::size_t &uncompressed, int &count)
{
    std::vector<zt::Entry> entries;
    std::size_t estimated = 0;
    uncompressed = 0;
    for (std::uint32_t i = 0; estimated < targetBytes; ++i) {
        zt::Entry e;
        e.name = "Designs/set" + std::to_string(i / 8) + "/design" + std::to_string(i) + ".pes";
        e.content = entryContent(i);
        e.method = i % 6 == 5 ? 0 : 8;
        if (e.method == 8)
            e.data = zt::rawDeflate(e.content, 6);
        estimated += e.data ? e.data->size() : e.content.size();
        uncompressed += e.content.size();
        entries.push_back(std::move(e));
    }
    count = int(entries.size());
    return zt::build(entries);
}

double bestOf(int rounds, const std::function<bool()> &run)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run())
            return -1;
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

void report(const char *what, double seconds, std::size_t archiveBytes, std::size_t outputBytes)
{
    if (seconds < 0) {
        std::printf("%-34s failed\n", what);
        return;
    }
    std::printf("%-34s %8.3f s  %8.1f MB/s archive  %8.1f MB/s output\n", what, seconds,
                double(archiveBytes) / 1e6 / seconds, double(outputBytes) / 1e6 / seconds);
}

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// `--rss ARCHIVE`: lists ARCHIVE, extracts its .pes entries and prints the peak resident size,
// to show that a large archive costs no more than the entries taken from it.
int peakRss(const QString &archivePath)
{
    QTemporaryDir dir;
    const auto reader = ZIPReader::open(archivePath);
    if (!reader || !dir.isValid())
        return 1;
    const auto items = reader->entries({QStringLiteral("pes")});
    for (const auto &item : items) {
        if (!reader->extract(item.relativePath, dir.filePath(item.relativePath)))
            return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-40s %8lld entries listed+extracted, peak RSS %.1f MB\n", "ZIPReader open + extract .pes",
                qlonglong(items.size()), double(usage.ru_maxrss) / 1024.0);
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--rss") == 0)
        return peakRss(QString::fromLocal8Bit(argv[2]));
    const std::size_t megabytes = argc > 1 ? std::size_t(std::max(1, std::atoi(argv[1]))) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    std::size_t uncompressed = 0;
    int count = 0;
    const std::string bytes = makeArchive(megabytes * 1000 * 1000, uncompressed, count);
    const QString path = dir.filePath(QStringLiteral("bench.zip"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            return 1;
    }
    std::printf("archive: %.1f MB, %d entries, %.1f MB uncompressed, best of %d rounds\n", double(bytes.size()) / 1e6,
                count, double(uncompressed) / 1e6, rounds);

    report("ZIPReader open + list",
           bestOf(rounds,
                  [&] {
                      const auto reader = ZIPReader::open(path);
                      return reader && reader->entries({QStringLiteral("pes")}).size() == count;
                  }),
           bytes.size(), 0);

    const auto reader = ZIPReader::open(path);
    if (!reader)
        return 1;
    const auto items = reader->entries({QStringLiteral("pes")});

    report("zip decode in memory (all)",
           bestOf(rounds,
                  [&] {
                      std::vector<zip::CentralEntry> headers;
                      const zip::Bytes archive(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
                      if (!zip::readCentralDirectory(archive, headers))
                          return false;
                      return std::all_of(headers.begin(), headers.end(), [&](const zip::CentralEntry &h) {
                          return zip::extractEntry(archive, h.record, [](zip::Bytes) { return true; }) ==
                                 zip::ExtractStatus::Ok;
                      });
                  }),
           bytes.size(), uncompressed);

    const QString out = dir.filePath(QStringLiteral("out"));
    report("ZIPReader open + extract to files",
           bestOf(rounds,
                  [&] {
                      const auto opened = ZIPReader::open(path);
                      if (!opened)
                          return false;
                      int n = 0;
                      for (const ZIPEntryItem &item : items) {
                          if (!opened->extract(item.relativePath, out + QStringLiteral("/%1.pes").arg(n++)))
                              return false;
                      }
                      return true;
                  }),
           bytes.size(), uncompressed);

    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty()) {
        std::printf("unzip not found; install the unzip package for the comparison\n");
        return 0;
    }
    report("unzip -p > /dev/null",
           bestOf(rounds,
                  [&] {
                      return runTool(unzip, {QStringLiteral("-p"), path});
                  }),
           bytes.size(), uncompressed);
    const QString unzipped = dir.filePath(QStringLiteral("unzipped"));
    report("unzip -o -q -d (files)",
           bestOf(rounds,
                  [&] {
                      return runTool(
                          unzip, {QStringLiteral("-o"), QStringLiteral("-q"), path, QStringLiteral("-d"), unzipped});
                  }),
           bytes.size(), uncompressed);
    return 0;
}
