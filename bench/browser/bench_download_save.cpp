// bench_browser_download_save [MiB,MiB...] [rounds] [destination folder]
//     (defaults 512,1024, 3 and a new folder in the temporary folder)
// The whole download of one file as the file browser runs it (fetch, the save question answered
// by a scripted chooser, the save itself), against `curl -o FILE` followed by `sync -d FILE`,
// both from the same fake adapter (on a loopback address, on a thread of its own, serving the
// file from the disk) into the same destination folder. Runs alternate who goes first. Prints
// every run beside the load average, then the median and worst of each; the goal is judged by
// the worst runs: our worst throughput >= 0.95 of curl + sync's worst. Exits non-zero when a
// download fails, has the wrong size, or misses the goal (on a busy machine it may miss for the
// load alone: compare the figures with the load printed beside them).
#include "FakeAdapter.h"
#include "JobWorld.h"
#include "ScriptedFileChooser.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "browser/FileBrowserStore.h"
#include "devices/DeviceEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace loomcast;
using namespace loomcast::test;

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr double goalRatio = 0.95;

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(u' ', 0, 2) : QStringLiteral("?");
}

bool writeFile(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(MiB, Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i * 131 + 7);
    for (qint64 written = 0; written < size;) {
        const qint64 n = std::min<qint64>(chunk.size(), size - written);
        if (f.write(chunk.constData(), n) != n)
            return false;
        written += n;
    }
    return f.flush();
}

bool sameFileSystem(const QString &a, const QString &b)
{
    struct stat sa
    {
    }, sb{};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The fake adapter on a thread of its own, so that serving costs the measured side nothing.
class ServerThread
{
public:
    ServerThread()
    {
        m_thread.start();
        m_adapter = new FakeAdapter;
        m_adapter->moveToThread(&m_thread);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(m_adapter, &QObject::deleteLater);
        m_thread.quit();
        m_thread.wait();
    }

    // Listens and stores the file at `source` under `path`; the adapter's address, or empty.
    QString start(const QString &path, const QString &source, qint64 size)
    {
        QString host;
        QMetaObject::invokeMethod(
            m_adapter,
            [&] {
                if (!m_adapter->listenOnFreeAddress())
                    return;
                host = m_adapter->host();
                m_adapter->tree.addSpooledFile(path, std::make_shared<FakeSpool>(source), 0, size);
            },
            Qt::BlockingQueuedConnection);
        return host;
    }

    void add(const QString &path, const QString &source, qint64 size)
    {
        QMetaObject::invokeMethod(
            m_adapter, [&] { m_adapter->tree.addSpooledFile(path, std::make_shared<FakeSpool>(source), 0, size); },
            Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    FakeAdapter *m_adapter = nullptr;
};

struct Runs
{
    std::vector<double> ours, theirs; // seconds
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<qint64> sizes{512, 1024};
    if (argc > 1) {
        sizes.clear();
        for (const QByteArray &n : QByteArray(argv[1]).split(','))
            sizes.append(n.toLongLong());
    }
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    const QString sync = QStandardPaths::findExecutable(QStringLiteral("sync"));
    if (curl.isEmpty() || sync.isEmpty()) {
        std::fprintf(stderr, "the curl or sync program is missing\n");
        return 2;
    }

    QTemporaryDir sources, ownDestination;
    const QString destination = argc > 3 ? QString::fromLocal8Bit(argv[3]) : ownDestination.path();
    ServerThread server;
    QString host;
    for (const qint64 mib : sizes) {
        const QString name = QStringLiteral("big-%1.pes").arg(mib);
        const QString source = sources.filePath(name);
        if (!writeFile(source, mib * MiB)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(source));
            return 2;
        }
        if (host.isEmpty())
            host = server.start(name, source, mib * MiB);
        else
            server.add(name, source, mib * MiB);
    }
    if (host.isEmpty()) {
        std::fprintf(stderr, "no free loopback address\n");
        return 2;
    }
    ::sync();

    LoomAPIClient client(QStringLiteral("linux-bench-download-save"));
    DeviceEvents events;
    ScriptedFileChooser chooser;
    test::JobWorld work;
    FileBrowserStore store(host, std::nullopt, nullptr,
                           FileBrowserStore::Services{&client, &events, nullptr, &chooser, work.services()});

    std::printf("whole download (fetch, question, save) against curl -o + sync -d, %d rounds each, in turns\n", rounds);
    std::printf("fetched into %s, saved into %s (%s file system)\n", qPrintable(QDir::tempPath()),
                qPrintable(destination), sameFileSystem(QDir::tempPath(), destination) ? "the same" : "another");
    bool ok = true;
    for (const qint64 mib : sizes) {
        const qint64 size = mib * MiB;
        RemoteFileItem item;
        item.name = QStringLiteral("big-%1.pes").arg(mib);
        item.path = item.name;
        item.size = size;
        const QString target = QDir(destination).filePath(item.name);
        const QString url =
            QStringLiteral("http://%1:%2/api/download?path=%3").arg(host).arg(LoomAPIClient::port).arg(item.path);
        Runs runs;
        for (int i = 0; i < rounds; ++i) {
            // Alternate who goes first, so neither always meets a warmer cache or a calmer disk.
            for (const bool oursFirst : {i % 2 == 0, i % 2 != 0}) {
                QFile::remove(target);
                ::sync();
                QElapsedTimer timer;
                timer.start();
                if (oursFirst) {
                    chooser.saveAnswers.push_back(target);
                    const auto done = syncWait(store.downloadSingleFile(item, item.name), std::chrono::minutes(10));
                    if (!done || store.errorMessage()) {
                        std::fprintf(stderr, "our download failed: %s\n",
                                     qPrintable(store.errorMessage().value_or(QStringLiteral("time-out"))));
                        return 1;
                    }
                } else {
                    const int got = QProcess::execute(curl, {QStringLiteral("-s"), QStringLiteral("--noproxy"),
                                                             QStringLiteral("*"), QStringLiteral("-o"), target, url});
                    const int synced = QProcess::execute(sync, {QStringLiteral("-d"), target});
                    if (got != 0 || synced != 0) {
                        std::fprintf(stderr, "curl (exit %d) or sync (exit %d) failed\n", got, synced);
                        return 1;
                    }
                }
                const double seconds = double(timer.nsecsElapsed()) / 1e9;
                if (QFileInfo(target).size() != size) {
                    std::fprintf(stderr, "%s download has the wrong size\n", oursFirst ? "our" : "curl's");
                    return 1;
                }
                (oursFirst ? runs.ours : runs.theirs).push_back(seconds);
            }
            std::printf("  %4lld MiB round %d: ours %.2f s, curl + sync %.2f s   load %s\n",
                        static_cast<long long>(mib), i + 1, runs.ours.back(), runs.theirs.back(),
                        qPrintable(loadAverage()));
        }
        QFile::remove(target);
        const double ourWorst = *std::max_element(runs.ours.begin(), runs.ours.end());
        const double theirWorst = *std::max_element(runs.theirs.begin(), runs.theirs.end());
        const double ratio = theirWorst / ourWorst; // throughput ours / theirs
        std::printf("%4lld MiB: ours median %.2f s, worst %.2f s (%.0f MiB/s); curl + sync median %.2f s, worst %.2f s "
                    "(%.0f MiB/s)\n",
                    static_cast<long long>(mib), median(runs.ours), ourWorst, double(mib) / ourWorst,
                    median(runs.theirs), theirWorst, double(mib) / theirWorst);
        std::printf("%4lld MiB: worst against worst %.2fx, median against median %.2fx (goal >= %.2f)  %s   load %s\n",
                    static_cast<long long>(mib), ratio, median(runs.theirs) / median(runs.ours), goalRatio,
                    ratio >= goalRatio ? "PASS" : "FAIL", qPrintable(loadAverage()));
        ok &= ratio >= goalRatio;
    }
    return ok ? 0 : 1;
}
