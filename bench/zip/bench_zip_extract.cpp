// Extraction throughput of ZIPReader next to Info-ZIP's `unzip` on the same generated archives:
// one of about 100 MB of large entries (4 MiB, deflated plus a few stored), and one of 20,000
// small designs (1 to 100 KB each, like a real collection). Goal: extracting to files at least as
// fast as `unzip -o -d` on both (ratio >= 1.0), and under 64 MB peak memory for an archive of
// 63,000 entries.
//
// Usage: bench_zip_extract [archive-megabytes=100] [rounds=3] [small-entries=20000] [rss-entries=63000]
// Prints the best of the rounds for: opening and listing; decoding every entry in memory; extracting
// every entry to files (what the import does); `unzip -p` to /dev/null; `unzip -o -d` to files; then
// the ratios and the peak memory, each judged against its goal.
//
// `bench_zip_extract --rss ARCHIVE` lists ARCHIVE, extracts its .pes entries and prints the peak
// resident size (the image-extraction memory check uses it).

#include "ZipTestArchive.h"
#include "transfer/ZIPReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

using namespace loomcast;
namespace zt = loomcast::ziptest;

namespace {

constexpr std::size_t kLargeEntry = 4 * 1024 * 1024;

// Bytes that deflate to roughly 80 % of their size, like dense stitch data.
std::string entryContent(std::uint32_t seed, std::size_t size)
{
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char((x & 0x3F) + ((x >> 8) & 0x3 ? 0 : 0x80));
    }
    return out;
}

struct Archive
{
    std::string bytes;
    std::size_t uncompressed = 0;
    int count = 0;
};

Archive finish(std::vector<zt::Entry> &entries)
{
    Archive a;
    for (const zt::Entry &e : entries)
        a.uncompressed += e.content.size();
    a.count = int(entries.size());
    a.bytes = zt::build(entries);
    return a;
}

Archive largeEntries(std::size_t targetBytes)
{
    std::vector<zt::Entry> entries;
    std::size_t estimated = 0;
    for (std::uint32_t i = 0; estimated < targetBytes; ++i) {
        zt::Entry e;
        e.name = "Designs/set" + std::to_string(i / 8) + "/design" + std::to_string(i) + ".pes";
        e.content = entryContent(i, kLargeEntry);
        e.method = i % 6 == 5 ? 0 : 8;
        if (e.method == 8)
            e.data = zt::rawDeflate(e.content, 6);
        estimated += e.data ? e.data->size() : e.content.size();
        entries.push_back(std::move(e));
    }
    return finish(entries);
}

// `count` designs of minBytes..maxBytes (spread evenly on a log scale), 40 to a folder, as a
// collection bought online is packed.
Archive smallEntries(int count, double minBytes, double maxBytes)
{
    std::vector<zt::Entry> entries;
    entries.reserve(std::size_t(count));
    std::uint32_t x = 12345;
    for (int i = 0; i < count; ++i) {
        x = x * 1664525u + 1013904223u;
        const double t = double(x >> 8) / double(1u << 24);
        const auto size = std::size_t(minBytes * std::pow(maxBytes / minBytes, t));
        zt::Entry e;
        e.name = "Collection/part" + std::to_string(i / 40) + "/design" + std::to_string(i) + ".pes";
        e.content = entryContent(std::uint32_t(i), size);
        e.data = zt::rawDeflate(e.content, 1);
        entries.push_back(std::move(e));
    }
    return finish(entries);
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

bool writeFile(const QString &path, const std::string &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

// Extracts every listed entry to its own file through one extraction run, as the import does.
bool extractAll(const QString &archive, const QString &folder)
{
    const auto reader = ZIPReader::open(archive);
    if (!reader)
        return false;
    QDir(folder).removeRecursively();
    const auto items = reader->entries({QStringLiteral("pes")});
    ZIPReader::Extraction run = reader->beginExtraction(folder);
    int n = 0;
    for (const ZIPEntryItem &item : items) {
        if (!run.extract(item.relativePath, folder + QStringLiteral("/%1.pes").arg(n++)))
            return false;
    }
    return true;
}

struct Ratio
{
    const char *what;
    double ours = -1;
    double peer = -1;
};

// Times our extraction to files against `unzip -o -q -d` on one archive; both write into fresh
// folders each round.
Ratio compare(const char *label, const Archive &archive, const QString &dir, int rounds, const QString &unzip)
{
    const QString path = dir + QStringLiteral("/archive.zip");
    if (!writeFile(path, archive.bytes))
        return {label};
    std::printf("\n%s: %.1f MB, %d entries, %.1f MB uncompressed, best of %d rounds\n", label,
                double(archive.bytes.size()) / 1e6, archive.count, double(archive.uncompressed) / 1e6, rounds);

    report("ZIPReader open + list",
           bestOf(rounds,
                  [&] {
                      const auto reader = ZIPReader::open(path);
                      return reader && reader->entries({QStringLiteral("pes")}).size() == archive.count;
                  }),
           archive.bytes.size(), 0);
    report("zip decode in memory (all)",
           bestOf(rounds,
                  [&] {
                      std::vector<zip::CentralEntry> headers;
                      const zip::Bytes bytes(reinterpret_cast<const std::uint8_t *>(archive.bytes.data()),
                                             archive.bytes.size());
                      if (zip::readCentralDirectory(bytes, headers) != zip::DirectoryStatus::Ok)
                          return false;
                      return std::all_of(headers.begin(), headers.end(), [&](const zip::CentralEntry &h) {
                          return zip::extractEntry(bytes, h.record, [](zip::Bytes) { return true; }) ==
                                 zip::ExtractStatus::Ok;
                      });
                  }),
           archive.bytes.size(), archive.uncompressed);

    Ratio ratio{label};
    const QString ours = dir + QStringLiteral("/ours");
    ratio.ours = bestOf(rounds, [&] { return extractAll(path, ours); });
    report("ZIPReader open + extract to files", ratio.ours, archive.bytes.size(), archive.uncompressed);
    QDir(ours).removeRecursively();
    if (unzip.isEmpty())
        return ratio;
    report("unzip -p > /dev/null",
           bestOf(rounds,
                  [&] {
                      return runTool(unzip, {QStringLiteral("-p"), path});
                  }),
           archive.bytes.size(), archive.uncompressed);
    const QString theirs = dir + QStringLiteral("/unzipped");
    ratio.peer = bestOf(rounds, [&] {
        QDir(theirs).removeRecursively();
        return runTool(unzip, {QStringLiteral("-o"), QStringLiteral("-q"), path, QStringLiteral("-d"), theirs});
    });
    report("unzip -o -q -d (files)", ratio.peer, archive.bytes.size(), archive.uncompressed);
    QDir(theirs).removeRecursively();
    QFile::remove(path);
    return ratio;
}

// Peak resident size, in MB, of a child process that runs `work`, or -1 when it fails.
double childPeakMB(const std::function<bool()> &work)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(work() ? 0 : 1); // `work` may exec another program, whose figure is then taken
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

// `--rss ARCHIVE`: lists ARCHIVE, extracts its .pes entries and prints the peak resident size,
// to show that a large archive costs no more than the entries taken from it.
int peakRss(const QString &archivePath)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !extractAll(archivePath, dir.path()))
        return 1;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-40s peak RSS %.1f MB\n", "ZIPReader open + extract .pes", double(usage.ru_maxrss) / 1024.0);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--rss") == 0) {
        QCoreApplication app(argc, argv);
        return peakRss(QString::fromLocal8Bit(argv[2]));
    }
    const std::size_t megabytes = argc > 1 ? std::size_t(std::max(1, std::atoi(argv[1]))) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int smallCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20000;
    const int rssCount = argc > 4 ? std::max(1, std::atoi(argv[4])) : 63000;

    // Peak memory of a fresh process of ours (this program's --rss mode) and of unzip, each
    // extracting the same archive of many small entries. Measured first, from a process that has
    // not yet made anything big: a child's peak counts what it shared with this process until exec.
    const QByteArray rssDir = QFile::encodeName(QDir::tempPath()) + "/bench_zip_rss_" + QByteArray::number(::getpid());
    const QByteArray rssPath = rssDir + "/many.zip";
    if (!QDir().mkpath(QFile::decodeName(rssDir)))
        return 1;
    const double madeOk = childPeakMB([&] {
        const Archive many = smallEntries(rssCount, 1000, 16000);
        return writeFile(QFile::decodeName(rssPath), many.bytes);
    });
    if (madeOk < 0)
        return 1;
    const QByteArray self = QFile::encodeName(QFileInfo(QString::fromLocal8Bit("/proc/self/exe")).canonicalFilePath());
    const double oursMB = childPeakMB([&] {
        ::execl(self.constData(), "bench_zip_extract", "--rss", rssPath.constData(), static_cast<char *>(nullptr));
        return false;
    });
    const QString unzipPath = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    double unzipMB = -1;
    if (!unzipPath.isEmpty()) {
        const QByteArray theirs = rssDir + "/unzipped";
        unzipMB = childPeakMB([&] {
            ::execl(QFile::encodeName(unzipPath).constData(), "unzip", "-o", "-q", rssPath.constData(), "-d",
                    theirs.constData(), static_cast<char *>(nullptr));
            return false;
        });
    }
    QDir(QFile::decodeName(rssDir)).removeRecursively();

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty())
        std::printf("unzip not found; install the unzip package for the comparison\n");

    std::vector<Ratio> ratios;
    ratios.push_back(compare("large entries", largeEntries(megabytes * 1000 * 1000), dir.path(), rounds, unzip));
    ratios.push_back(compare("small designs", smallEntries(smallCount, 1000, 100000), dir.path(), rounds, unzip));

    bool pass = true;
    std::printf("\n%-34s %10s %10s %8s  goal\n", "extract to files", "ours (s)", "unzip (s)", "ratio");
    for (const Ratio &r : ratios) {
        if (r.ours < 0 || r.peer <= 0) {
            std::printf("%-34s %10.3f %10s %8s  >= 1.0 not judged\n", r.what, r.ours, "-", "-");
            pass = pass && r.ours >= 0;
            continue;
        }
        const double ratio = r.peer / r.ours; // above 1: we are faster
        const bool ok = ratio >= 1.0;
        pass = pass && ok;
        std::printf("%-34s %10.3f %10.3f %7.2fx  >= 1.0 %s\n", r.what, r.ours, r.peer, ratio, ok ? "PASS" : "FAIL");
    }
    const bool memoryOk = oursMB >= 0 && oursMB < 64;
    pass = pass && memoryOk;
    std::printf("%-34s %7.1f MB (unzip %.1f MB)  < 64 MB %s\n",
                QStringLiteral("peak memory, %1 entries").arg(rssCount).toUtf8().constData(), oursMB, unzipMB,
                memoryOk ? "PASS" : "FAIL");
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2],
                    ::sysconf(_SC_NPROCESSORS_ONLN));
    return pass ? 0 : 2;
}
