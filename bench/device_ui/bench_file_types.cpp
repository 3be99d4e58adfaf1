// The "File Types" sheet of an adapter whose extensions reply lists N default and N additional
// formats (default 100,000 each), offscreen, from a fake adapter on a thread of its own. Prints for
// the refresh of the lists, the sheet's first frame and one added format: how long each took and
// the longest slice the main thread spent without returning to its event loop. Goals: the first
// frame within 1 s; no main-thread slice over 100 ms in the refresh or the edit.
//
//   bench_device_ui_file_types [N]

#include "DeviceTestSupport.h"
#include "FakeAdapter.h"
#include "JobWorld.h"
#include "PeerThread.h"
#include "ProcessMemory.h"
#include "SliceMeter.h"
#include "Watchdog.h"
#include "device_ui/SettingsView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLineEdit>

#include <cstdio>

using namespace loomcast;

namespace {

constexpr qint64 sliceGoalMs = 100;
constexpr qint64 frameGoalMs = 1000;

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100'000;

    QJsonArray defaults, additional;
    for (int i = 0; i < count; ++i) {
        defaults.append(QStringLiteral("d%1").arg(i));
        additional.append(QStringLiteral("a%1").arg(i));
    }
    test::PeerThread peer([&](test::FakeAdapter &a) {
        a.extensions = QJsonObject{{"defaults", defaults}, {"additional", additional}};
    });
    if (!peer.ok())
        return 2;

    LoomAPIClient client(QStringLiteral("linux-bench"));
    DeviceEvents events;
    test::JobWorld work;
    DeviceStore store(&client, &events, work.services());
    const DiscoveredDevice device{QStringLiteral("loomcast-a.local"), {peer.host()}, {}};
    test::stateOf(store).setDevices({device});
    test::stateOf(store).markScanned();

    bool pass = true;
    // Opening the sheet is judged by its first frame (its one slice builds the chips, as any
    // sheet's does; the figure of a sheet of 20 formats, `bench_device_ui_file_types 20`, stands
    // beside it); the refresh and an edit by their longest slice.
    const auto report = [&pass](const char *step, qint64 ms, qint64 slice, qint64 goalMs) {
        const bool ok = goalMs < 0 ? slice < sliceGoalMs : ms < goalMs;
        pass = pass && ok;
        std::printf("%-22s %6lld ms%s   longest main-thread slice %5lld ms%s   %s\n", step, static_cast<long long>(ms),
                    goalMs < 0 ? "            " : " (goal < 1 s)", static_cast<long long>(slice),
                    goalMs < 0 ? " (goal < 100)" : "             ", ok ? "PASS" : "FAIL");
        std::fflush(stdout);
    };

    {
        // What the machine itself costs: the same meter over an idle event loop.
        test::SliceMeter meter;
        settle(1000);
        std::printf("%-22s %6d ms               longest main-thread slice %5lld ms (the machine's own noise)\n",
                    "idle event loop", 1000, static_cast<long long>(meter.longestMs()));
    }
    {
        QElapsedTimer clock;
        clock.start();
        test::SliceMeter meter;
        if (!test::syncWait(store.loadExtensions(device), std::chrono::seconds(600)))
            return 3;
        report("refresh of the lists", clock.elapsed(), meter.longestMs(), -1);
    }
    SettingsView *sheet = nullptr;
    {
        QElapsedTimer clock;
        clock.start();
        test::SliceMeter meter;
        sheet = new SettingsView(&store, device);
        sheet->show();
        QCoreApplication::processEvents();
        sheet->grab(); // the first frame
        const qint64 frame = clock.elapsed();
        settle(300);
        report("sheet to first frame", frame, meter.longestMs(), frameGoalMs);
    }
    {
        QElapsedTimer clock;
        clock.start();
        test::SliceMeter meter;
        sheet->input()->setText(QStringLiteral("new"));
        sheet->addExtension();
        QCoreApplication::processEvents();
        sheet->grab(); // the frame that shows it
        const qint64 added = clock.elapsed();
        settle(300);
        report("one format added", added, meter.longestMs(), -1);
    }
    delete sheet;
    std::printf("%d default and %d additional formats: peak memory %ld MB   %s\n", count, count, test::peakKiB() / 1024,
                pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
