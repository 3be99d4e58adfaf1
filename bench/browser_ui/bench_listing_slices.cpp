// Lists a folder of N entries (default 300,000) from a fake adapter on a thread of its own into the
// shown file browser, offscreen, and prints the longest slice the main thread spent without
// returning to its event loop (from the request until the listing is shown and painted), the time
// until it is shown and the peak memory. Goal: no main-thread slice over 100 ms, the worst slice
// of three runs judged, each run in a process of its own.
//
//   bench_browser_ui_listing_slices [N]
//
// The reply is built before the clock starts and sent by the peer's thread: its work is not ours.

#include "BenchRun.h"
#include "FakeAdapter.h"
#include "JobWorld.h"
#include "PeerThread.h"
#include "ProcessMemory.h"
#include "SliceMeter.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "browser/FileBrowserStore.h"
#include "browser_ui/BrowserContent.h"
#include "browser_ui/FileBrowserModel.h"
#include "browser_ui/FileBrowserView.h"
#include "browser_ui/FileCells.h"
#include "devices/DeviceEvents.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <numeric>

using namespace loomcast;

namespace {

constexpr qint64 sliceGoalMs = 100;

// N entries of the folder "Big" in no order: every tenth a folder, the rest designs.
QByteArray listingReply(int count)
{
    std::vector<int> order(std::size_t(count), 0);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
    const QString modified = QStringLiteral("2026-12-01T10:20:30Z");
    QJsonArray items;
    for (int i : order) {
        const bool folder = i % 10 == 0;
        const QString name = folder ? QStringLiteral("Folder %1").arg(i) : QStringLiteral("Design %1.pes").arg(i);
        QJsonObject item{{"name", name}, {"path", QStringLiteral("Big/") + name}, {"modified_at", modified}};
        if (folder)
            item.insert("is_dir", true);
        else
            item.insert("size", 1000 + i);
        items.append(item);
    }
    return QJsonDocument(QJsonObject{{"success", true}, {"path", QStringLiteral("Big")}, {"items", items}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    test::useBenchHome(home);
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 300'000;
    if (argc <= 2) {
        // Each run in a process of its own, so that no run meets what an earlier one left behind.
        int failed = 0;
        for (int run = 1; run <= 3; ++run) {
            if (!test::runAlone({QString::number(count), QString::number(run)}))
                ++failed;
        }
        std::printf("%d of 3 runs missed the goal\n", failed);
        return failed == 0 ? 0 : 1;
    }
    const int run = std::atoi(argv[2]);

    QElapsedTimer building;
    building.start();
    const QByteArray reply = listingReply(count);
    const qint64 peerBuild = building.elapsed();
    test::PeerThread peer([&reply](test::FakeAdapter &a) {
        a.setHandler("GET", QStringLiteral("/api/files"), [&reply](const test::FakeRequest &) {
            return test::FakeResponse::text(200, reply, "application/json");
        });
    });
    if (!peer.ok())
        return 2;

    LoomAPIClient client(QStringLiteral("linux-bench"));
    DeviceEvents events;
    qint64 worstSlice = 0;
    {
        test::JobWorld work;
        FileBrowserStore store(peer.host(), std::nullopt, nullptr,
                               {&client, &events, nullptr, nullptr, work.services()});
        FileBrowserView view(&store, nullptr);
        view.resize(900, 700);
        view.show();
        QCoreApplication::processEvents();

        QElapsedTimer clock;
        clock.start();
        test::SliceMeter meter;
        if (!test::syncWait(store.load(QStringLiteral("Big")), std::chrono::seconds(600)))
            return 3;
        const qint64 listed = clock.elapsed();
        // What the screens do after the store published the listing until its rows show, a little
        // more, and a first frame.
        auto *content = view.findChild<BrowserContent *>();
        while (content->currentIndex() != BrowserContent::ItemsPage && clock.elapsed() < 600'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const qint64 shownAt = clock.elapsed();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        view.grab();
        QCoreApplication::processEvents();
        const qint64 slice = meter.longestMs();
        worstSlice = std::max(worstSlice, slice);
        // The parts of the screen's update, each timed alone.
        QElapsedTimer part;
        part.start();
        const QList<RemoteFileItem> shown = browser_model::displayedItems(store.items(), false);
        const qint64 displayedMs = part.restart();
        FileContentModel model;
        model.setItems(shown, store.items());
        const qint64 modelMs = part.elapsed();
        std::printf("run %d: %d entries listed in %lld ms, shown at %lld ms, %d rows, longest main-thread slice %lld "
                    "ms ending at "
                    "%lld ms (alone: shown items %lld ms, rows %lld ms)\n",
                    run, count, static_cast<long long>(listed), static_cast<long long>(shownAt),
                    int(content->model()->rowCount()), static_cast<long long>(slice),
                    static_cast<long long>(meter.longestEndedAtMs()), static_cast<long long>(displayedMs),
                    static_cast<long long>(modelMs));
        std::fflush(stdout);
    }
    const long peakMB = test::peakKiB() / 1024;
    const bool pass = worstSlice < sliceGoalMs;
    std::printf("run %d: listing of %d entries (reply %.1f MB, built by the peer in %lld ms): longest main-thread "
                "slice %lld ms (goal < %lld), peak memory %ld MB   %s\n",
                run, count, double(reply.size()) / (1 << 20), static_cast<long long>(peerBuild),
                static_cast<long long>(worstSlice), static_cast<long long>(sliceGoalMs), peakMB,
                pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
