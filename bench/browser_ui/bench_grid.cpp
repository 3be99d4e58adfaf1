// Lists a folder of N items (default 10,000) from a loopback fake adapter, shows it in the grid
// and scrolls through it, printing: listing (request, decode, sort), first paint, and the mean time
// per scroll step. Run with QT_QPA_PLATFORM=offscreen. Goal: the folder listed and first painted
// under 200 ms from the request, listing and paint together.
//
// The fake adapter runs on this program's own thread, and building its reply (10,000 JSON objects
// through QJsonObject) costs more than everything Loomcast does with it. That is the peer's work,
// not ours: the reply is built once before the clock starts (its time is printed beside ours), and
// the fake sends those bytes for every listing.

#include "FakeAdapter.h"
#include "JobWorld.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "browser/FileBrowserStore.h"
#include "browser_ui/BrowserContent.h"
#include "browser_ui/FileBrowserView.h"
#include "browser_ui/FileCells.h"
#include "devices/DeviceEvents.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>

using namespace loomcast;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;

    test::FakeAdapter adapter;
    if (!adapter.listenOnFreeAddress())
        return 2;
    adapter.tree.addFolder(QStringLiteral("Big"));
    for (int i = 0; i < count; ++i)
        adapter.tree.addFile(QStringLiteral("Big/design-%1.pes").arg(i, 5, 10, QLatin1Char('0')), "x");
    QElapsedTimer building;
    building.start();
    QJsonArray items;
    const QString modified = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("design-%1.pes").arg(i, 5, 10, QLatin1Char('0'));
        items.append(QJsonObject{{"name", name},
                                 {"path", QStringLiteral("Big/") + name},
                                 {"is_dir", false},
                                 {"modified_at", modified},
                                 {"size", 1}});
    }
    const QByteArray reply =
        QJsonDocument(QJsonObject{{"success", true}, {"path", QStringLiteral("Big")}, {"items", items}})
            .toJson(QJsonDocument::Compact);
    const qint64 peerBuild = building.elapsed();
    adapter.setHandler("GET", QStringLiteral("/api/files"), [&reply](const test::FakeRequest &) {
        return test::FakeResponse::text(200, reply, "application/json");
    });

    LoomAPIClient client(QStringLiteral("linux-bench"));
    DeviceEvents events;
    test::JobWorld work;
    FileBrowserStore store(adapter.host(), std::nullopt, nullptr,
                           {&client, &events, nullptr, nullptr, work.services()});
    FileBrowserView view(&store, nullptr);
    view.resize(900, 700);
    view.show();

    QElapsedTimer clock;
    clock.start();
    if (!test::syncWait(store.load(QStringLiteral("Big")), std::chrono::seconds(60)))
        return 3;
    const qint64 listed = clock.elapsed();
    view.grab(); // first paint
    const qint64 painted = clock.elapsed();

    QScrollBar *bar = view.content()->list()->verticalScrollBar();
    const int steps = 100;
    QElapsedTimer scrolling;
    scrolling.start();
    for (int i = 1; i <= steps; ++i) {
        bar->setValue(bar->maximum() * i / steps);
        view.content()->list()->viewport()->grab();
    }
    const double perStep = double(scrolling.elapsed()) / steps;

    QElapsedTimer selecting;
    selecting.start();
    store.setSelection({QStringLiteral("Big/design-00001.pes")});
    const qint64 selected = selecting.elapsed();

    std::printf("the fake adapter's reply (%lld bytes): built in %lld ms before the clock starts\n",
                static_cast<long long>(reply.size()), static_cast<long long>(peerBuild));
    std::printf("items %d (shown %d)\nlisting (request, decode, sort): %lld ms\nfirst paint after listing: %lld ms "
                "(total %lld ms)\nscroll step: %.2f ms\nselection change (marks of the changed cells): %lld ms\n",
                count, view.content()->model()->rowCount(), static_cast<long long>(listed),
                static_cast<long long>(painted - listed), static_cast<long long>(painted), perStep,
                static_cast<long long>(selected));
    const bool pass = painted < 200;
    double load = 0;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    std::printf("listing + first paint: %lld ms, goal < 200 ms: %s (load average %.2f)\n",
                static_cast<long long>(painted), pass ? "PASS" : "FAIL", load);
    return pass ? 0 : 1;
}
