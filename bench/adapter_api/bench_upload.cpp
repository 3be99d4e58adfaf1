// bench_adapter_upload [MiB]   (default 256)
// Uploads a generated file of that size to a fake adapter on a loopback address with the
// client's multipart upload and prints the throughput and this process's peak RSS (client and
// fake together); each time, it then sends the same file to the same server with curl for
// comparison. Three rounds; the best of each side gives the throughput ratio.
// Exits non-zero when the upload fails, the bytes differ or the peak RSS reaches 100 MB.
#include "FakeAdapter.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 MiB = 1024 * 1024;

double peakRssMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0 / 1e6; // ru_maxrss is in KiB
}

bool writeFile(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(MiB, Qt::Uninitialized);
    for (qint64 written = 0; written < size;) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        const qint64 n = std::min<qint64>(chunk.size(), size - written);
        if (f.write(chunk.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

QByteArray sha256OfFile(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f))
        return {};
    return h.result();
}

QByteArray sha256OfUpload(const FakeAdapter &adapter, const QString &path)
{
    const FakeEntry *e = adapter.tree.entry(path);
    if (!e || !e->spool)
        return {};
    QFile f(e->spool->path());
    if (!f.open(QIODevice::ReadOnly) || !f.seek(e->spoolOffset))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    QByteArray chunk;
    for (qint64 left = e->size; left > 0; left -= chunk.size()) {
        chunk = f.read(std::min(left, 4 * MiB));
        if (chunk.isEmpty())
            return {};
        h.addData(chunk);
    }
    return h.result();
}

void report(const char *who, qint64 bytes, qint64 ms)
{
    std::printf("%-8s %8.1f MB/s  (%lld bytes in %lld ms)\n", who, double(bytes) / 1e6 / (double(ms) / 1000.0),
                static_cast<long long>(bytes), static_cast<long long>(ms));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 256) * MiB;
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("design.bin"));
    if (!dir.isValid() || size <= 0 || !writeFile(local, size)) {
        std::fprintf(stderr, "cannot make the %lld-byte source file\n", static_cast<long long>(size));
        return 2;
    }
    const QByteArray expected = sha256OfFile(local);

    FakeAdapter adapter;
    if (!adapter.listenOnFreeAddress()) {
        std::fprintf(stderr, "cannot listen on a loopback address\n");
        return 2;
    }
    LoomAPIClient client(QStringLiteral("macos-00000000-0000-4000-8000-000000000000"));
    const QUrl address = *LoomAPIClient::makeURL(adapter.host(), QStringLiteral("/api/upload/file"));
    std::printf("file     %lld MiB to %s\n", static_cast<long long>(size / MiB), qPrintable(address.toString()));
    std::printf("rss      %8.1f MB before the upload\n", peakRssMB());

    // Rounds of one upload each, side by side, so that a passing load spike on the machine
    // hits both about equally; the best round of each is compared.
    constexpr int rounds = 3;
    qint64 bestOurs = -1, bestCurl = -1;
    double rss = 0;
    bool identical = true;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        auto result = syncWait(client.uploadFile(address, local, QStringLiteral("design.bin"), QString()), 600s);
        const qint64 ours = clock.elapsed();
        if (!result || !*result || !(*result)->success) {
            std::fprintf(stderr, "upload failed: %s\n",
                         result && !*result ? qPrintable((*result).error().message) : "no answer");
            return 1;
        }
        report("loomcast", size, ours);
        rss = std::max(rss, peakRssMB());
        identical = identical && sha256OfUpload(adapter, QStringLiteral("design.bin")) == expected;
        adapter.tree.clear();
        bestOurs = bestOurs < 0 ? ours : std::min(bestOurs, ours);

        // curl, with the fake still answering on this thread.
        QProcess curl;
        curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QEventLoop loop;
        QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&curl, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        clock.restart();
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("-H"), QStringLiteral("Expect:"),
                    QStringLiteral("-F"), QStringLiteral("path="), QStringLiteral("-F"),
                    QStringLiteral("file=@%1;type=application/octet-stream;filename=curl.bin").arg(local),
                    address.toString()});
        loop.exec();
        const qint64 theirs = clock.elapsed();
        const bool curlOk = curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0 &&
                            adapter.tree.isFile(QStringLiteral("curl.bin"));
        adapter.tree.clear();
        if (!curlOk) {
            std::printf("curl     failed (%s)\n", qPrintable(curl.errorString()));
            continue;
        }
        report("curl", size, theirs);
        bestCurl = bestCurl < 0 ? theirs : std::min(bestCurl, theirs);
    }
    std::printf("peak rss %8.1f MB (client and fake adapter in this process)\n", rss);
    std::printf("bytes    %s\n", identical ? "identical" : "DIFFERENT");
    if (bestCurl > 0)
        std::printf("ratio    %8.2f of curl's throughput, best rounds (goal: at least 0.90)\n",
                    double(bestCurl) / double(std::max<qint64>(bestOurs, 1)));

    const bool rssOk = rss < 100.0;
    std::printf("verdict  %s\n", identical && rssOk ? "ok" : "FAILED");
    return identical && rssOk ? 0 : 1;
}
