// First frames of the screens that show hostile sizes from outside, offscreen: the browser with a
// listing that holds a name of 10,000 / 1,000,000 / 10,000,000 characters or fails with an error
// text of 100,000 characters (from a loopback fake adapter), and the ZIP selection sheet with
// archives of 65,000 and 200,000 entries. Each case runs in a process of its own (this program
// starts itself again) so that its peak memory is its own.
//
//   bench_browser_ui_hostile_sizes            every case
//   bench_browser_ui_hostile_sizes CASE       one case: name-10000, name-1000000, name-10000000,
//                                             error-100000, zip-65000, zip-200000, zip-200000-wrapped
//
// Goals per case: the first frame within 1 s (browser: from the listing request; sheet: from
// showing it, reading the archive included) and the process's peak memory under the bound printed
// beside it. As in bench_browser_ui_grid, the fake adapter's reply is built before the clock starts.

#include "BenchRun.h"
#include "FakeAdapter.h"
#include "JobWorld.h"
#include "ProcessMemory.h"
#include "Watchdog.h"
#include "ZipTestArchive.h"
#include "adapter_api/LoomAPIClient.h"
#include "browser/FileBrowserStore.h"
#include "browser_ui/FileBrowserView.h"
#include "browser_ui/ZIPSelectionView.h"
#include "devices/DeviceEvents.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

using namespace loomcast;

namespace {

const char *const allCases[] = {"name-10000", "name-1000000", "name-10000000",     "error-100000",
                                "zip-65000",  "zip-200000",   "zip-200000-wrapped"};

constexpr qint64 frameGoalMs = 1000;

struct Outcome
{
    qint64 frameMs = -1;
    long boundMB = 0;
    QString note;
};

// The browser showing the listing (or the failure) that `reply` answers with `status`.
Outcome browserCase(int status, const QByteArray &reply, long boundMB, const QString &note)
{
    test::FakeAdapter adapter;
    if (!adapter.listenOnFreeAddress())
        return {};
    adapter.setHandler("GET", QStringLiteral("/api/files"), [&reply, status](const test::FakeRequest &) {
        return test::FakeResponse::text(status, reply, "application/json");
    });
    LoomAPIClient client(QStringLiteral("linux-bench"));
    DeviceEvents events;
    test::JobWorld work;
    FileBrowserStore store(adapter.host(), std::nullopt, nullptr,
                           {&client, &events, nullptr, nullptr, work.services()});
    FileBrowserView view(&store, nullptr);
    view.resize(900, 700);
    view.show();
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    if (!test::syncWait(store.load(QString()), std::chrono::seconds(600)))
        return {};
    const qint64 listed = clock.elapsed();
    view.grab(); // the first frame
    const qint64 frame = clock.elapsed();
    return {frame, boundMB, note + QStringLiteral(", listed in %1 ms").arg(listed)};
}

Outcome nameCase(int length)
{
    const QString name = QString(length - 4, QLatin1Char('E')) + QStringLiteral(".pes");
    const QByteArray reply =
        QJsonDocument(QJsonObject{{"success", true},
                                  {"path", QString()},
                                  {"items", QJsonArray{QJsonObject{{"name", name}, {"path", name}, {"size", 1}}}}})
            .toJson(QJsonDocument::Compact);
    // The listing's text held a few times over (reply, parsed document, the path that is kept).
    const long bound = 150 + long(reply.size() / (1 << 20)) * 8;
    return browserCase(200, reply, bound,
                       QStringLiteral("reply %1 MB").arg(double(reply.size()) / (1 << 20), 0, 'f', 1));
}

Outcome errorCase(int length)
{
    const QByteArray reply =
        QJsonDocument(QJsonObject{{"error", QString(length, QLatin1Char('E'))}}).toJson(QJsonDocument::Compact);
    return browserCase(500, reply, 150, QStringLiteral("reply %1 KB").arg(reply.size() / 1024));
}

// The sheet from showing it to its first frame after the archive was read.
Outcome zipCase(int count, std::optional<std::uint16_t> statedCount)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.zip"));
    {
        ziptest::Options options;
        options.count = statedCount;
        const std::string bytes = ziptest::manyEntries(count, options);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            return {};
    }
    const qint64 archiveBytes = QFileInfo(path).size();
    LoomAPIClient client(QStringLiteral("linux-bench"));
    ZIPSelectionView sheet(path, QStringLiteral("127.0.0.1"), QSet<QString>{QStringLiteral("pes")}, QString(),
                           ZIPSelectionViewModel::Completion{}, &client);
    QElapsedTimer clock;
    clock.start();
    sheet.show();
    while (sheet.model().phase().kind == ZIPSelectionViewModel::Phase::Kind::analyzing) {
        if (clock.elapsed() > 600'000)
            return {};
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const qint64 read = clock.elapsed();
    sheet.grab(); // the first frame with the result
    const qint64 frame = clock.elapsed();
    const auto listed = sheet.model().phase().entries.size();
    // Memory in proportion: a baseline and about 1 KB per listed entry, the archive read once.
    const long bound = 150 + long(listed / 1000) + long(archiveBytes / (1 << 20)) * 2;
    return {frame, bound,
            QStringLiteral("archive %1 MB, %2 listed, read in %3 ms")
                .arg(double(archiveBytes) / (1 << 20), 0, 'f', 1)
                .arg(listed)
                .arg(read)};
}

int runCase(const QString &name)
{
    Outcome outcome;
    if (name.startsWith(QLatin1String("name-")))
        outcome = nameCase(name.mid(5).toInt());
    else if (name.startsWith(QLatin1String("error-")))
        outcome = errorCase(name.mid(6).toInt());
    else if (name == QLatin1String("zip-65000"))
        outcome = zipCase(65'000, std::nullopt);
    else if (name == QLatin1String("zip-200000"))
        outcome = zipCase(200'000, 0xFFFF); // as ZIP tools mark more entries than the field holds
    else if (name == QLatin1String("zip-200000-wrapped"))
        outcome = zipCase(200'000, std::uint16_t(200'000 % 65'536));
    else {
        std::fprintf(stderr, "unknown case %s\n", qPrintable(name));
        return 2;
    }
    if (outcome.frameMs < 0) {
        std::printf("%-20s did not come up\n", qPrintable(name));
        return 1;
    }
    const long peakMB = test::peakKiB() / 1024;
    const bool pass = outcome.frameMs < frameGoalMs && peakMB < outcome.boundMB;
    std::printf("%-20s first frame %5lld ms (goal < %lld)   peak memory %4ld MB (bound %ld)   %s   %s\n",
                qPrintable(name), static_cast<long long>(outcome.frameMs), static_cast<long long>(frameGoalMs), peakMB,
                outcome.boundMB, qPrintable(outcome.note), pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    test::useBenchHome(home);
    QApplication app(argc, argv);
    if (argc > 1)
        return runCase(QString::fromLocal8Bit(argv[1]));

    int failed = 0;
    for (const char *name : allCases) {
        if (!test::runAlone({QString::fromLatin1(name)}))
            ++failed;
    }
    double load = 0;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    std::printf("%d of %zu cases missed a goal (load average %.2f)\n", failed, std::size(allCases), load);
    return failed == 0 ? 0 : 1;
}
