/*
 * Exercises the settings page for preview cache figures and clearing, the preview switch, the VP4
 * choice and the rows of staged images. init() empties the shared preferences and builds a client,
 * a cache executor and a preview service over both; cleanup() takes the last two down and deletes
 * the cache folder, so tests start with an empty cache. A test that needs figures calls
 * fillCache() before it builds the view. The image tests add a FlashStore over a staging folder
 * that is filled first. Cache results arrive through the event loop, so they are polled with QTRY
 * macros, while clicks are checked at once.
 */
#include "DeviceTestSupport.h"
#include "Screenshot.h"
#include "adapter_api/LoomAPIClient.h"
#include "app/AppSettingsView.h"
#include "common/AppPreferences.h"
#include "common/Async.h"
#include "common/Timings.h"
#include "devices/DeviceEvents.h"
#include "devices/DeviceStore.h"
#include "flash_store/FlashStore.h"
#include "previews/EmbroideryPreviewCache.h"
#include "previews/EmbroideryPreviewService.h"
#include "previews/PreviewCacheExecutor.h"
#include "previews/download/AdapterDownload.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace loomcast;

class TestAppSettings : public QObject
{
    Q_OBJECT
    test::TestHome m_home; // settings and data of the test live in a temporary home
    // One folder for the whole run. cleanup() removes only its "previews" part, so staging folders
    // made by one row are still there for the next.
    QTemporaryDir m_tmp;
    std::unique_ptr<LoomAPIClient> m_client;
    std::unique_ptr<EmbroideryPreviewService> m_service;
    // Shared with the service, so a test can fill and query the very cache the view reports on
    // without going through the view.
    std::shared_ptr<PreviewCacheExecutor> m_cache;

    // Three cached previews of 10,000 bytes in all.
    void fillCache()
    {
        QEventLoop loop;
        auto done = false;
        m_cache->start([](EmbroideryPreviewCache &c) {
            // The three paths differ, so they count as separate entries: 4000 + 3000 + 3000 =
            // 10000 bytes.
            c.store(QStringLiteral("http://a"), QStringLiteral("/1.dst"), 1, {}, QByteArray(4000, 'x'), {});
            c.store(QStringLiteral("http://a"), QStringLiteral("/2.dst"), 1, {}, QByteArray(3000, 'x'), {});
            c.store(QStringLiteral("http://a"), QStringLiteral("/3.dst"), 1, {}, QByteArray(3000, 'x'), {});
        });
        // The figures themselves don't matter here; their arrival tells the helper that the cache
        // has answered.
        launch(this, m_cache->stats(), [&](std::pair<qint64, qint64>) { done = true; });
        QTRY_VERIFY(done);
    }

private slots:
    void init()
    {
        // The preferences are one object for the whole process. Without this, a VP4 format or a
        // switched-off preview from an earlier test would change what the next view shows at its
        // start.
        AppPreferences::shared().defaults().clear();
        m_client = std::make_unique<LoomAPIClient>(QStringLiteral("test"));
        m_cache = std::make_shared<PreviewCacheExecutor>(m_tmp.filePath(QStringLiteral("previews")));
        m_service = std::make_unique<EmbroideryPreviewService>(
            adapterDownload(*m_client), [] { return true; }, m_cache);
    }
    void cleanup()
    {
        // The service goes first: it holds a share of the cache and its download function was made
        // from the client, which the next init() replaces. The folder is deleted only after both
        // holders have let go of the cache.
        m_service.reset();
        m_cache.reset();
        QDir(m_tmp.filePath(QStringLiteral("previews"))).removeRecursively();
    }

    void statusText_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // The test passes whole kilobytes, rounded down: 10000 / 1024 gives 9.
        QTest::newRow("10,000 bytes in 3 entries") << qint64(3) << qint64(10000) << "3 files, 9 KB";
        QTest::newRow("one file") << qint64(1) << qint64(2048) << "1 file, 2 KB";
        // 3 * 1024 * 1024 bytes are passed as 3072 KB, and the expected 3.1 is 3072 / 1000 rounded
        // to one decimal; dividing by 1024 would give 3.0.
        QTest::newRow("megabytes") << qint64(40) << qint64(3 * 1024 * 1024) << "40 files, 3.1 MB";
        // 1023 / 1024 is 0 in whole kilobytes, and zero size reads as empty even though the count
        // is 2.
        QTest::newRow("below 1024 bytes") << qint64(2) << qint64(1023) << "Cache is empty";
        QTest::newRow("nothing") << qint64(0) << qint64(0) << "Cache is empty";
    }
    void statusText()
    {
        QFETCH(qint64, count);
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(AppSettingsView::cacheStatusText(count, bytes / 1024), text);
    }

    void vp4Section_data()
    {
        QTest::addColumn<QStringList>("defaults");
        QTest::addColumn<QStringList>("additional");
        QTest::addColumn<bool>("shown");
        QTest::newRow("never reported") << QStringList() << QStringList() << false;
        QTest::newRow("without vp4") << QStringList{"dst", "pes"} << QStringList() << false;
        QTest::newRow("vp4 by default") << QStringList{"dst", "vp4"} << QStringList() << true;
        // Either list is enough to show the section, and the comparison must ignore case.
        QTest::newRow("VP4 added, upper case") << QStringList{"dst"} << QStringList{"VP4"} << true;
    }
    void vp4Section()
    {
        QFETCH(QStringList, defaults);
        QFETCH(QStringList, additional);
        QFETCH(bool, shown);
        // Declared before the store, which keeps pointers to them, so that they are destroyed
        // after it.
        DeviceEvents events;
        test::JobWorld work;
        DeviceStore store(m_client.get(), &events, work.services());
        const QString host = QStringLiteral("loomcast-a.local");
        test::stateOf(store).setDevices({DiscoveredDevice{host, {QStringLiteral("127.0.0.1")}, {}}});
        // With both lists empty the adapter's state is left untouched, which is the "never
        // reported" row; "without vp4" does set a list.
        if (!defaults.isEmpty() || !additional.isEmpty()) {
            test::editAdapter(store, host, [&](AdapterState &s) {
                s.defaultExtensions = defaults;
                s.additionalExtensions = additional;
            });
        }
        QCOMPARE(AppSettingsView::anyAdapterTakesVp4(store), shown);
    }

    void cacheFiguresAndClear()
    {
        fillCache();
        AppSettingsView view(nullptr, false, m_service.get());
        QTRY_COMPARE(view.cacheStatusLabel()->text(), QStringLiteral("3 files, 9 KB"));
        QVERIFY(view.clearCacheButton()->isEnabled());
        // The view is never shown in this test, so isVisible() would be false for every child.
        // isVisibleTo() asks whether the child would appear if the view did.
        QVERIFY(!view.imagesSection()->isVisibleTo(&view));
        // Built with false as its second argument, the view has no VP4 options, and the lookup
        // returns null.
        QVERIFY(!view.vp4Option(QStringLiteral("off")));
        view.clearCacheButton()->click();
        QTRY_VERIFY(view.clearedLabel()->isVisibleTo(&view));
        QVERIFY(!view.clearCacheButton()->isVisibleTo(&view));
        QCOMPARE(view.cacheStatusLabel()->text(), QStringLiteral("Cache is empty"));
        // Asks the cache itself, so the test does not rest on the label alone.
        bool emptied = false;
        launch(this, m_cache->stats(), [&](std::pair<qint64, qint64> s) { emptied = s.first == 0 && s.second == 0; });
        QTRY_VERIFY(emptied);
        // The confirmation takes the button's place for a while; the button then returns, disabled
        // because nothing is left to clear.
        QTRY_VERIFY_WITH_TIMEOUT(view.clearCacheButton()->isVisibleTo(&view), 5000);
        QVERIFY(!view.clearCacheButton()->isEnabled());
    }

    void previewsToggle()
    {
        auto &prefs = AppPreferences::shared();
        AppSettingsView view(nullptr, false, m_service.get());
        QVERIFY(view.previewToggle()->isChecked());
        int changes = 0;
        // The view is the context object, so the connection ends with it. The preferences outlive
        // the test, and a later signal would otherwise write to a counter that is gone.
        connect(&prefs, &AppPreferences::previewEnabledDidChange, &view, [&] { ++changes; });
        view.previewToggle()->setChecked(false);
        QCOMPARE(prefs.defaults().value(QStringLiteral("loomcast.previewEnabled")).toBool(), false);
        QVERIFY(prefs.pendingCacheClear());
        view.previewToggle()->setChecked(true);
        QCOMPARE(prefs.defaults().value(QStringLiteral("loomcast.previewEnabled")).toBool(), true);
        QVERIFY(prefs.pendingCacheClear()); // a wipe asked for earlier stays pending
        QCOMPARE(changes, 2);
    }

    void vp4Choice()
    {
        auto &prefs = AppPreferences::shared();
        // Set before the view is built, as the check below expects the stored format to be
        // selected from the start.
        prefs.defaults().setValue(QStringLiteral("loomcast.vp4ConvertFormat"), QStringLiteral("pes"));
        AppSettingsView view(nullptr, true, m_service.get());
        QVERIFY(view.vp4Option(QStringLiteral("pes"))->isChecked());
        view.vp4Option(QStringLiteral("exp"))->click();
        QCOMPARE(prefs.defaults().value(QStringLiteral("loomcast.vp4ConvertFormat")).toString(), QStringLiteral("exp"));
        view.vp4Option(QStringLiteral("off"))->click();
        QCOMPARE(prefs.defaults().value(QStringLiteral("loomcast.vp4ConvertFormat")).toString(), QStringLiteral("off"));
    }

    void stagedImagesAndScreenshot()
    {
        const QString staging = m_tmp.filePath(QStringLiteral("staging"));
        QVERIFY(QDir().mkpath(staging));
        // The images are there before the store starts, as at the program's start: the store
        // clears the staging folder's remainders on a worker as it starts, and an empty image
        // (one still being made here) is one of them.
        const QList<QPair<QString, int>> images = {{QStringLiteral("linux/armv6"), 480000},
                                                   {QStringLiteral("linux/arm64"), 2300000}};
        for (const auto &[platform, size] : images) {
            QFile f(staging + QLatin1Char('/') + StagingFolder::containerName(platform));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Gives the file its length without writing any data; a length above zero is what sets
            // it apart from the remainders the store clears.
            QVERIFY(f.resize(size));
        }
        FlashStoreServices services;
        services.staging = StagingFolder(staging);
        FlashStore store(std::move(services));
        fillCache();
        AppSettingsView view(&store, true, m_service.get());
        QTRY_COMPARE(view.cacheStatusLabel()->text(), QStringLiteral("3 files, 9 KB"));
        QVERIFY(view.imagesSection()->isVisibleTo(&view));
        QVERIFY(view.deleteButton(QStringLiteral("linux/armv6")));
        QVERIFY(view.deleteButton(QStringLiteral("linux/arm64")));
        test::saveScreenshot(&view, QStringLiteral("app-settings"));

        view.deleteButton(QStringLiteral("linux/arm64"))->click();
        // The row changes to its deleted state within the click, whereas the store's own list is
        // polled below because it may follow later.
        QVERIFY(view.isDeleted(QStringLiteral("linux/arm64")));
        QVERIFY(!view.deleteButton(QStringLiteral("linux/arm64")));
        QVERIFY(view.deleteButton(QStringLiteral("linux/armv6")));
        QTRY_COMPARE(store.cachedImages().size(), 1);
        QCOMPARE(store.cachedImages().first().platform, QStringLiteral("linux/armv6"));
        view.setPalette(test::darkPalette());
        view.scrollArea()->verticalScrollBar()->setValue(view.scrollArea()->verticalScrollBar()->maximum());
        test::saveScreenshot(&view, QStringLiteral("app-settings-deleted-dark"));
    }

    // "Deleted" stays for a moment; then the row goes, and with the last row the whole section.
    void deletedRowGoesAfterAMoment_data()
    {
        QTest::addColumn<QStringList>("staged");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<bool>("sectionStays");
        QTest::newRow("only image") << QStringList{QStringLiteral("linux/armv6")} << "linux/armv6" << false;
        QTest::newRow("one of two") << QStringList{QStringLiteral("linux/armv6"), QStringLiteral("linux/arm64")}
                                    << "linux/armv6" << true;
    }
    void deletedRowGoesAfterAMoment()
    {
        QFETCH(QStringList, staged);
        QFETCH(QString, deleted);
        QFETCH(bool, sectionStays);
        // The folder is named after the number of images, so the two rows get "staging-1" and
        // "staging-2" and neither sees files left by the other.
        const QString staging = m_tmp.filePath(QStringLiteral("staging-") + QString::number(staged.size()));
        QVERIFY(QDir().mkpath(staging));
        for (const QString &platform : staged) { // before the store starts, as above
            QFile f(staging + QLatin1Char('/') + StagingFolder::containerName(platform));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(100000));
        }
        FlashStoreServices services;
        services.staging = StagingFolder(staging);
        FlashStore store(std::move(services));
        const double scale = Timings::scale();
        Timings::setScale(0.2); // the 2.5 s confirmation lasts 0.5 s here
        // The scale is global, so the guard puts it back even when a failed check returns early.
        auto restore = qScopeGuard([scale] { Timings::setScale(scale); });
        AppSettingsView view(&store, false, m_service.get());
        view.show();
        QVERIFY(view.imagesSection()->isVisibleTo(&view));
        QElapsedTimer clock;
        // Started before the click, so the measured time cannot be shorter than the confirmation
        // itself. The later comparison fails if the row disappears too soon, for example after 100
        // ms instead of 500 ms.
        clock.start();
        view.deleteButton(deleted)->click();
        QVERIFY(view.isDeleted(deleted));
        QVERIFY(view.imagesSection()->isVisibleTo(&view));
        QTRY_VERIFY_WITH_TIMEOUT(!view.isDeleted(deleted), 10000);
        QVERIFY(clock.elapsed() >= Timings::scaled(AppSettingsView::kConfirmationTime).count());
        QVERIFY(!view.deleteButton(deleted));
        QCOMPARE(view.imagesSection()->isVisibleTo(&view), sectionStays);
        // The remaining image is looked up as the last of the list, so a data row with two images
        // must name the first one as deleted.
        if (sectionStays)
            QVERIFY(view.deleteButton(staged.last()));
        test::saveLightAndDark(&view, QStringLiteral("app-settings-after-delete-") + QString::number(staged.size()));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestAppSettings)
#include "JobWorld.h"
#include "tst_appsettings.moc"
