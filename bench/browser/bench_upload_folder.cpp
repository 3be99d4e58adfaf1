// bench_browser_upload [small files] [large MiB]   (defaults 2000 and 200)
// Uploads a chosen folder holding that many small designs and one large file through the file
// browser store to a fake adapter on a loopback address (large bodies spool to disk there), and
// prints the time and this process's peak RSS (store, client and fake together). Compare with
// bench_adapter_upload. Exits non-zero when a file is missing on the adapter or a row failed.
#include "FakeAdapter.h"
#include "JobWorld.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "browser/FileBrowserStore.h"
#include "devices/DeviceEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace loomcast;
using namespace loomcast::test;

namespace {

constexpr qint64 MiB = 1024 * 1024;

double peakRssMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0 / 1e6; // ru_maxrss is in KiB
}

bool writeFile(const QString &path, qint64 size, char fill)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk(std::min<qint64>(size, MiB), fill);
    for (qint64 written = 0; written < size;) {
        const qint64 n = std::min<qint64>(chunk.size(), size - written);
        if (f.write(chunk.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int smallFiles = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;
    const qint64 largeMiB = argc > 2 ? QByteArray(argv[2]).toLongLong() : 200;
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Designs"));
    QDir().mkpath(folder + QStringLiteral("/Large"));
    for (int i = 0; i < smallFiles; ++i) {
        if (!writeFile(QStringLiteral("%1/design-%2.pes").arg(folder).arg(i, 4, 10, QLatin1Char('0')), 2048, 'p'))
            return 2;
    }
    if (!writeFile(folder + QStringLiteral("/Large/big.pes"), largeMiB * MiB, 'b'))
        return 2;

    FakeAdapter adapter;
    if (!adapter.listenOnFreeAddress())
        return 2;
    adapter.extensions = QJsonObject{{"defaults", QJsonArray{"pes"}}, {"additional", QJsonArray()}};
    LoomAPIClient client(QStringLiteral("linux-bench-browser-upload"));
    DeviceEvents events;
    test::JobWorld work;
    FileBrowserStore store(adapter.host(), std::nullopt, nullptr,
                           FileBrowserStore::Services{&client, &events, nullptr, nullptr, work.services()});

    const double before = peakRssMB();
    QElapsedTimer timer;
    timer.start();
    const auto done = syncWait(store.upload({QUrl::fromLocalFile(folder)}, QString(), true), std::chrono::minutes(30));
    // The batch ends with a fixed pause before its rows go; it is not part of the transfer.
    const double seconds = double(timer.nsecsElapsed()) / 1e9 - double(FileBrowserStore::uploadRowsPause.count()) / 1e3;
    const double peak = peakRssMB();
    if (!done) {
        std::fprintf(stderr, "upload did not finish\n");
        return 1;
    }
    const int sent = int(adapter.requestsTo(QStringLiteral("/api/upload/file")).size());
    std::printf("browser upload: %d small files + %lld MiB in %.2f s without the final pause (%d uploads, %d folder "
                "requests)\n",
                smallFiles, static_cast<long long>(largeMiB), seconds, sent,
                int(adapter.requestsTo(QStringLiteral("/api/folder")).size()));
    std::printf("peak RSS: %.1f MB before, %.1f MB after (store, client and fake adapter)\n", before, peak);
    const bool complete = adapter.tree.isFile(QStringLiteral("Designs/Large/big.pes")) && sent == smallFiles + 1 &&
                          store.uploads().isEmpty() && !store.errorMessage();
    if (!complete) {
        std::fprintf(stderr, "incomplete: %s\n", qPrintable(store.errorMessage().value_or(QString())));
        return 1;
    }
    return 0;
}
