// Hostile sizes from outside on the screens that show them: a fake adapter listing names of
// 10,000 to 10,000,000 characters or failing with an error text of 100,000 characters, and ZIP
// archives of 65,000 and 200,000 entries in the selection sheet. Each screen must come up and paint
// its first frame (a watchdog ends the program when a step freezes), show what came from outside
// cut to a readable size without reaching past the window, and stay under a memory ceiling. How
// fast each first frame comes is measured by bench_browser_ui_hostile_sizes, not here.

#include "BrowserTestSupport.h"
#include "FreezeWatchdog.h"
#include "ProcessMemory.h"
#include "Screenshot.h"
#include "ZipTestArchive.h"
#include "adapter_api/AdapterText.h"
#include "browser_ui/BrowserContent.h"
#include "browser_ui/BrowserTopBar.h"
#include "browser_ui/FileBrowserView.h"
#include "browser_ui/FileCells.h"
#include "browser_ui/ZIPSelectionView.h"
#include "ui_kit/DialogScript.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace loomcast;
using namespace loomcast::test;
using Phase = ZIPSelectionViewModel::Phase;

namespace {

// A step that should take well under a second; far beyond it the screen is frozen.
constexpr std::chrono::seconds freezeLimit(30);
// The whole program, fake adapter and archives included, with a 10,000,000-character name (a
// 10 MB listing) or 200,000 archive entries in memory.
constexpr long memoryCeilingKiB = 450 * 1024;

// A name of `length` characters: words (so a layout may wrap it) ending in ".pes", or one run of
// letters without a break.
QString longName(int length, bool words)
{
    const QString piece = words ? QStringLiteral("rose ") : QStringLiteral("E");
    QString name = piece.repeated(length / piece.size() + 1).left(length - 4);
    return name + QStringLiteral(".pes");
}

// An archive of `count` entries (`ziptest::manyEntries`); `statedCount` replaces the count of the
// end record (0xFFFF as ZIP64 writers mark it, or a count that wrapped at 65,536).
QString writeArchive(const QTemporaryDir &dir, int count, std::optional<std::uint16_t> statedCount)
{
    ziptest::Options options;
    options.count = statedCount;
    const std::string bytes = ziptest::manyEntries(count, options);
    const QString path = dir.filePath(QStringLiteral("big.zip"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        return {};
    return path;
}

} // namespace

// build/screens/hostile-NAME.png and hostile-NAME-dark.png.
void shoot(QWidget *widget, const QString &name)
{
    saveLightAndDark(widget, QStringLiteral("hostile-") + name);
}

class TestHostileSizes : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;
    std::unique_ptr<BrowserFixture> m_fixture;
    FreezeWatchdog m_watchdog;

    void checkMemory()
    {
        const long peak = peakKiB();
        QVERIFY2(peak < memoryCeilingKiB, qPrintable(QStringLiteral("peak %1 MB").arg(peak / 1024)));
    }

private slots:
    void init()
    {
        m_fixture = std::make_unique<BrowserFixture>();
        QVERIFY(m_fixture->start());
    }
    void cleanup() { m_fixture.reset(); }

    // A listing with one entry of a hostile length, shown as the grid, as the list, and opened
    // (its name in the breadcrumbs).
    void longNames_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("words");
        QTest::addColumn<QString>("screen");
        for (const int length : {10'000, 1'000'000, 10'000'000}) {
            for (const char *screen : {"grid", "list", "opened"}) {
                QTest::addRow("%d characters, %s", length, screen) << length << false << QString::fromLatin1(screen);
                if (length == 1'000'000)
                    QTest::addRow("%d characters of words, %s", length, screen)
                        << length << true << QString::fromLatin1(screen);
            }
        }
    }

    void longNames()
    {
        QFETCH(int, length);
        QFETCH(bool, words);
        QFETCH(QString, screen);
        const QString name = longName(length, words);
        const bool opened = screen == QLatin1String("opened");
        if (opened) {
            m_fixture->adapter.tree.addFolder(name);
            m_fixture->adapter.tree.addFile(name + QStringLiteral("/rose.pes"), "x");
        } else {
            m_fixture->adapter.tree.addFile(name, "x");
        }
        auto store = m_fixture->makeStore();
        FileBrowserView view(store.get(), nullptr);
        view.resize(900, 600);
        if (screen == QLatin1String("list"))
            view.setViewMode(FileBrowserView::ViewMode::List);
        view.show();
        {
            auto step = m_watchdog.arm(freezeLimit, QTest::currentDataTag());
            BROWSER_RUN(store->load(QString()));
            QCOMPARE(store->items().size(), 1);
            if (opened)
                BROWSER_RUN(store->open(store->items().first()));
            QVERIFY(!view.grab().isNull()); // the first frame
            QCoreApplication::processEvents();
        }
        if (opened && store->listingFailure()) {
            // A path longer than a request may carry (over 1 MB once encoded): the folder's page
            // says so, and the breadcrumbs show the folder with its name cut.
            QCOMPARE(store->listingFailure()->message,
                     QStringLiteral("The path is too long for a request to the device."));
            QCOMPARE(store->listingFailure()->path, name);
            QCOMPARE(view.content()->currentIndex(), int(BrowserContent::FailedPage));
            const auto crumbs = view.topBar()->breadcrumbButtons();
            QCOMPARE(crumbs.size(), 2);
            QVERIFY(crumbs.last()->toolTip().size() <= maxDisplayedNameLength);
            QVERIFY(crumbs.last()->property("current").toBool());
        } else if (opened) {
            // The request went by the whole path; the breadcrumb shows a cut name.
            QCOMPARE(store->currentPath().size(), name.size());
            QCOMPARE(namesOf(store->items()), QStringList{"rose.pes"});
            const auto crumbs = view.topBar()->breadcrumbButtons();
            QCOMPARE(crumbs.size(), 2);
            QVERIFY(crumbs.last()->toolTip().size() <= maxDisplayedNameLength);
        } else {
            // The entry keeps its path for requests; the name it shows is cut and keeps its extension.
            const RemoteFileItem &item = store->items().first();
            QCOMPARE(item.path, name);
            QVERIFY(item.name.size() <= maxDisplayedNameLength);
            QVERIFY(item.name.endsWith(QStringLiteral(".pes")));
            QVERIFY(item.name.contains(QChar(0x2026)) == (length > maxDisplayedNameLength));
            QCOMPARE(view.content()->currentIndex(), int(BrowserContent::ItemsPage));
        }
        if (length == 1'000'000 && !words)
            shoot(&view, QStringLiteral("name-") + screen);
        // Nothing reaches past the window.
        QVERIFY2(view.minimumSizeHint().width() <= view.width(),
                 qPrintable(QString::number(view.minimumSizeHint().width())));
        QVERIFY(!view.content()->list()->horizontalScrollBar()->isVisible());
        checkMemory();
    }

    // A listing large enough to have its rows made on the thread pool: the spinner shows meanwhile,
    // then every entry is a row, folders first.
    void largeListingRowsMadeOffTheMainThread()
    {
        const int count = int(BrowserContent::prepareOffThreadFrom) + 5;
        QJsonArray items;
        for (int i = count - 1; i >= 0; --i) {
            const QString name = QStringLiteral("d%1.pes").arg(i, 6, 10, QLatin1Char('0'));
            items.append(QJsonObject{{"name", name}, {"path", name}, {"size", 1}});
        }
        items.append(QJsonObject{{"name", "Folder"}, {"path", "Folder"}, {"is_dir", true}});
        m_fixture->adapter.scriptOnce("GET", QStringLiteral("/api/files"),
                                      FakeResponse::json(QJsonObject{{"items", items}}));
        auto store = m_fixture->makeStore();
        FileBrowserView view(store.get(), nullptr);
        view.resize(900, 600);
        view.show();
        {
            auto step = m_watchdog.arm(freezeLimit, "a listing of 20,005 entries");
            BROWSER_RUN(store->load(QString()));
            QTRY_COMPARE_WITH_TIMEOUT(view.content()->currentIndex(), int(BrowserContent::ItemsPage), 20000);
            QVERIFY(!view.grab().isNull());
        }
        FileContentModel *model = view.content()->model();
        QCOMPARE(model->rowCount(), count + 1);
        QCOMPARE(model->itemAt(0).name, QStringLiteral("Folder"));
        QCOMPARE(model->itemAt(1).name, QStringLiteral("d000000.pes"));
        QCOMPARE(model->rowOf(QStringLiteral("d000007.pes")), std::optional<int>(8));
    }

    // A folder 500,000 levels deep (a path of 1 MB): opening it says the path is too long for a
    // request, and the breadcrumbs show the folder's last levels behind "…", a handful of
    // widgets however deep it is.
    void deepPath()
    {
        const QString deep = QStringLiteral("a/").repeated(499'999) + QStringLiteral("z");
        // The folder as its parent's listing gives it (a listing of the root shows only what sits
        // in the root).
        RemoteFileItem folder;
        folder.name = QStringLiteral("z");
        folder.path = deep;
        folder.isDirectory = true;
        auto store = m_fixture->makeStore();
        FileBrowserView view(store.get(), nullptr);
        view.resize(900, 600);
        view.show();
        {
            auto step = m_watchdog.arm(freezeLimit, "deep path");
            BROWSER_RUN(store->load(QString()));
            BROWSER_RUN(store->open(folder));
            QVERIFY(!view.grab().isNull());
            QCoreApplication::processEvents();
        }
        QVERIFY(store->listingFailure());
        QCOMPARE(store->listingFailure()->message, QStringLiteral("The path is too long for a request to the device."));
        QCOMPARE(view.content()->currentIndex(), int(BrowserContent::FailedPage));
        const auto crumbs = view.topBar()->breadcrumbButtons();
        QCOMPARE(crumbs.size(), 1 + FileBrowserStore::maxBreadcrumbFolders);
        QCOMPARE(crumbs.at(1)->toolTip(), QStringLiteral("…"));
        QCOMPARE(crumbs.last()->toolTip(), QStringLiteral("z"));
        QVERIFY(crumbs.last()->property("current").toBool());
        shoot(&view, QStringLiteral("deep-path"));
        QVERIFY(view.minimumSizeHint().width() <= view.width());
        checkMemory();
    }

    // A listing that fails with a hostile error text: the folder's page says it once, cut to a
    // readable length, and no alert repeats it. An error reply past the transport's limit for
    // error bodies is told by its status alone.
    void longErrorText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("adapterWords"); // else the sentence for the status
        QTest::newRow("100,000 characters without a break") << QString(100'000, QLatin1Char('E')) << false;
        QTest::newRow("100,000 characters of words")
            << QStringLiteral("Storage error ").repeated(100'000 / 14) << false;
        QTest::newRow("10,000 characters without a break") << QString(10'000, QLatin1Char('E')) << true;
        QTest::newRow("10,000 characters of words") << QStringLiteral("Storage error ").repeated(10'000 / 14) << true;
        QTest::newRow("10,000 line breaks and letters") << QStringLiteral("E\n").repeated(5'000) << true;
    }

    void longErrorText()
    {
        QFETCH(QString, text);
        QFETCH(bool, adapterWords);
        m_fixture->adapter.script("GET", QStringLiteral("/api/files"), FakeResponse::error(500, text));
        DialogScript script;
        auto store = m_fixture->makeStore();
        FileBrowserView view(store.get(), nullptr);
        view.resize(700, 500);
        view.show();
        {
            auto step = m_watchdog.arm(freezeLimit, QTest::currentDataTag());
            BROWSER_RUN(store->load(QString()));
            QVERIFY(!view.grab().isNull());
            QCoreApplication::processEvents();
        }
        QCOMPARE(view.content()->currentIndex(), int(BrowserContent::FailedPage));
        const QLabel *message = view.content()->failureMessage();
        QVERIFY(message->isVisible());
        QVERIFY(message->text().size() <= maxAdapterTextLength);
        QCOMPARE(message->text().startsWith(text.left(1)), adapterWords);
        QVERIFY(!message->text().contains(QLatin1Char('\n')));
        // The message wraps inside the page: it widens neither the page nor the window.
        QVERIFY2(view.minimumSizeHint().width() <= view.width(),
                 qPrintable(QString::number(view.minimumSizeHint().width())));
        QVERIFY2(
            message->geometry().right() < message->parentWidget()->width(),
            qPrintable(
                QStringLiteral("%1 of %2").arg(message->geometry().right()).arg(message->parentWidget()->width())));
        if (text == QString(10'000, QLatin1Char('E'))) {
            // 300 characters without a break wrap inside the word instead of running off the page.
            QVERIFY2(message->height() >= 3 * message->fontMetrics().height(),
                     qPrintable(QString::number(message->height())));
            shoot(&view, QStringLiteral("error-text"));
        }
        // Said once: no alert.
        QVERIFY(!store->errorMessage());
        QVERIFY(script.presented().isEmpty());
        checkMemory();
    }

    // The ZIP selection sheet with archives far larger than anyone sends: the list comes up at
    // once as rows of an item model, never as a widget per entry.
    void bigArchives_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("statedCount"); // -1: the real count
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("listed");
        QTest::newRow("65,000 entries") << 65'000 << -1 << true << 65'000;
        // What ZIP tools write for more entries than the count field holds: ZIP64, which is refused.
        QTest::newRow("200,000 entries, marked ZIP64") << 200'000 << 0xFFFF << false << 0;
        // A writer that let the count wrap: the reader walks the directory and lists every entry.
        QTest::newRow("200,000 entries, count wrapped") << 200'000 << 200'000 % 65'536 << true << 200'000;
    }

    void bigArchives()
    {
        QFETCH(int, count);
        QFETCH(int, statedCount);
        QFETCH(bool, readable);
        QFETCH(int, listed);
        const Phase::Kind phase = readable ? Phase::Kind::ready : Phase::Kind::error;
        QTemporaryDir dir;
        const QString zip = writeArchive(
            dir, count, statedCount < 0 ? std::nullopt : std::optional<std::uint16_t>(std::uint16_t(statedCount)));
        QVERIFY(!zip.isEmpty());
        ZIPSelectionView sheet(zip, m_fixture->adapter.host(), QSet<QString>{QStringLiteral("pes")}, QString(),
                               ZIPSelectionViewModel::Completion{}, &m_fixture->client);
        {
            // Reading the archive runs off the main thread; the sheet must keep painting meanwhile
            // and come up with the result.
            auto step = m_watchdog.arm(2 * freezeLimit, QTest::currentDataTag());
            sheet.show();
            QTRY_VERIFY_WITH_TIMEOUT(sheet.model().phase().kind != Phase::Kind::analyzing, 45'000);
            QVERIFY(!sheet.grab().isNull());
            QCoreApplication::processEvents();
        }
        QCOMPARE(sheet.model().phase().kind, phase);
        QCOMPARE(sheet.model().phase().entries.size(), listed);
        // However many entries: a handful of widgets.
        QVERIFY2(sheet.findChildren<QWidget *>().size() < 60,
                 qPrintable(QString::number(sheet.findChildren<QWidget *>().size())));
        if (phase == Phase::Kind::ready) {
            auto *list = sheet.findChild<QListView *>();
            QVERIFY(list);
            QCOMPARE(list->model()->rowCount(), listed);
            QVERIFY(!list->horizontalScrollBar()->isVisible());
            // A row still toggles its entry, and the button counts at once.
            auto step = m_watchdog.arm(freezeLimit, "choosing a row");
            const QRect row = list->visualRect(list->model()->index(0, 0));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.right() - 3, row.center().y()));
            QCOMPARE(int(sheet.model().selectedIDs().size()), listed - 1);
            const auto buttons = sheet.findChildren<QPushButton *>();
            QVERIFY(std::any_of(buttons.begin(), buttons.end(), [&](const QPushButton *b) {
                return b->text() == QStringLiteral("Upload %1 Files").arg(listed - 1);
            }));
            list->scrollToBottom();
            QVERIFY(!list->viewport()->grab().isNull());
            if (count == 65'000)
                shoot(&sheet, QStringLiteral("zip-65000"));
        }
        checkMemory();
    }
};

QTEST_MAIN(TestHostileSizes)
#include "tst_hostile_sizes.moc"
