// The fixed-width places at their smallest widths with the longest texts an adapter sends: every
// one-line text is shortened, nothing reaches past its sheet and nothing scrolls sideways.
#include "BrowserTestSupport.h"
#include "DeviceTestSupport.h"
#include "FakeServiceBrowser.h"
#include "Screenshot.h"
#include "browser_ui/BrowserActions.h"
#include "browser_ui/MovePicker.h"
#include "browser_ui/PreviewDetailPanel.h"
#include "device_ui/DeviceTile.h"
#include "device_ui/DevicesView.h"
#include "device_ui/ShareTargetPicker.h"
#include "device_ui/UpdateSheet.h"
#include "ui_kit/ElidedLabel.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QJsonArray>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// 58 characters.
const QString kHost = QStringLiteral("loomcast-stickerei-im-dachgeschoss-hinten-links-2b7f.local");
const QString kModel = QStringLiteral("Raspberry Pi Zero 2 W Rev 1.0 with a long board name text");
// 41 characters.
const QString kFirmware = QStringLiteral("2026.11.30-nightly+build.48213.g9f3c2e1a7");
// 88 characters (84 for the folder).
const QString kDesign =
    QStringLiteral("Weihnachtsstern mit Tannenzweigen und Glocken fuer die grosse Tischdecke im Esszimmer.pes");
const QString kFolder =
    QStringLiteral("Weihnachtsmotive fuer Tischdecken Servietten und Kissenbezuege aus dem Jahr 2026 Teil");

// The ElidedLabel cast comes first because its text() may hold only the shortened form; fullText()
// gives the text the widget was handed. A widget that matches none of the casts gets an empty text
// and is identified by class and object name. The three-argument arg() fills all places in one
// pass, so a "%1" inside a widget's text is not replaced.
QString describe(QWidget *w)
{
    QString text;
    if (auto *elided = qobject_cast<PlainText::ElidedLabel *>(w))
        text = elided->fullText();
    else if (auto *label = qobject_cast<QLabel *>(w))
        text = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        text = button->text();
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text.left(40));
}

// What does not fit `sheet`: a visible widget beyond its left or right edge, a widget narrower
// than its content needs (a text cut without "…"), a scroll area that shows a horizontal bar or
// whose content is wider than its viewport.
QStringList overflows(QWidget *sheet)
{
    QStringList out;
    for (QWidget *w : sheet->findChildren<QWidget *>()) {
        // isVisibleTo() asks whether the widget would show once `sheet` does, so hidden pages are
        // left out. Child windows have positions of their own, and scroll bars are judged through
        // their area further down.
        if (w->isWindow() || !w->isVisibleTo(sheet) || qobject_cast<QScrollBar *>(w))
            continue;
        // Position in the coordinates of `sheet`, however deeply the widget is nested.
        // QRect::right() is left + width - 1: in a sheet 300 wide, a child at 0 with width 300
        // ends at 299 and fits, while one at 10 ends at 309 and is listed as "spans 10..309 of
        // 300".
        const QRect r(w->mapTo(sheet, QPoint(0, 0)), w->size());
        if (r.left() < 0 || r.right() >= sheet->width())
            out << describe(w) + QStringLiteral(" spans %1..%2 of %3").arg(r.left()).arg(r.right()).arg(sheet->width());
        else if (w->width() < w->minimumSizeHint().width())
            out << describe(w) +
                       QStringLiteral(" is %1 wide, needs %2").arg(w->width()).arg(w->minimumSizeHint().width());
        // A separate test, not part of the chain above, so one area can be listed both for its own
        // position and for its content. Comparing the content with the viewport also catches an
        // area whose horizontal bar is switched off, where the surplus would just be cut.
        if (auto *area = qobject_cast<QScrollArea *>(w)) {
            if (area->horizontalScrollBar()->isVisible())
                out << describe(w) + QStringLiteral(" shows a horizontal scroll bar");
            if (area->widget() && area->widget()->width() > area->viewport()->width())
                out << describe(w) + QStringLiteral(" holds %1 in %2")
                                         .arg(area->widget()->width())
                                         .arg(area->viewport()->width());
        }
    }
    return out;
}

// Checks `sheet` in the light and the dark palette and saves both screenshots.
void checkFits(QWidget *sheet, const QString &name)
{
    // The picture is saved before the check, so a failing layout leaves an image to look at.
    // QVERIFY2 returns from this helper only: the test is marked as failed, the dark pass is
    // skipped, and the caller carries on with its next line. After a full run the sheet keeps the
    // dark palette.
    saveScreenshot(sheet, name);
    QStringList problems = overflows(sheet);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    sheet->setPalette(darkPalette());
    saveScreenshot(sheet, name + QStringLiteral("-dark"));
    problems = overflows(sheet);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

// The shortened texts keep what they were given and show "…".
bool elidedSomewhere(QWidget *sheet, const QString &full)
{
    // `full` may be just a part of the label's text, such as a version behind a prefix. The text
    // must both differ from the full one and contain "…", so a text that had an ellipsis from the
    // start does not count.
    for (auto *label : sheet->findChildren<PlainText::ElidedLabel *>()) {
        if (label->isVisibleTo(sheet) && label->fullText().contains(full) && label->text() != label->fullText() &&
            label->text().contains(QChar(0x2026)))
            return true;
    }
    return false;
}

// A one-line text of `sheet` on screen that holds `full`.
bool shownIn(QWidget *sheet, const QString &full)
{
    // Unlike elidedSomewhere(), this accepts a label whether or not it is shortened, so it can
    // serve as the condition to wait for before measuring.
    const auto labels = sheet->findChildren<PlainText::ElidedLabel *>();
    return std::any_of(labels.begin(), labels.end(), [&](PlainText::ElidedLabel *label) {
        return label->isVisibleTo(sheet) && label->fullText().contains(full);
    });
}

// Builds a thread list in memory: 12 zero bytes, the number of names as a big-endian 32-bit value,
// then one record for each name. Three names give the count bytes 0, 0, 0, 3.
QByteArray infNamed(const QStringList &names)
{
    QByteArray data(12, '\0');
    const auto count = quint32(names.size());
    data.append(char(count >> 24)).append(char(count >> 16)).append(char(count >> 8)).append(char(count));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray text = names.at(i).toUtf8();
        // The length covers the whole record, its own two bytes included: 2 + 2 + 3 + 2 = 9 fixed
        // bytes, the name in UTF-8 bytes and the closing zero. An empty name gives 10.
        const auto length = quint16(9 + text.size() + 1);
        data.append(char(length >> 8)).append(char(length)).append(2, '\0');
        // The index makes the records differ: 0, 200, 90 for the first, 40, 170, 90 for the
        // second. From the eighth name on, both computed values leave the 0 to 255 range and wrap.
        data.append(char(40 * i)).append(char(200 - 30 * i)).append(char(90)).append(2, '\0');
        data.append(text).append('\0');
    }
    return data;
}

} // namespace

class TestLayout : public QObject
{
    Q_OBJECT
    StoreFixture m_world;
    BrowserTestHome m_home;

private slots:
    void initTestCase() { FakeServiceBrowser::install({}); }

    // The sidebar at its smallest width (300) and at its default (380): every line of the tile is
    // shortened and the storage block with the SD-card warning stays inside.
    void deviceTile_data()
    {
        // The column name and type must match the QFETCH in deviceTile(), which runs once for each
        // row.
        QTest::addColumn<int>("width");
        QTest::newRow("smallest") << 300;
        QTest::newRow("default") << 380;
    }
    void deviceTile()
    {
        QFETCH(int, width);
        QVERIFY(m_world.begin(1));
        FakeAdapter &adapter = m_world.adapter();
        // 14 characters of prefix and 44 of the model make a name of 58.
        adapter.device.insert("display_name", QStringLiteral("Stickmaschine ") + kModel.left(44));
        adapter.device.insert("has_custom_name", true);
        adapter.device.insert("firmware_version", kFirmware);
        adapter.device.insert("model", kModel);
        adapter.sdcard = QJsonObject{{"status", "warning"}, {"message", "Card errors found."}};
        // The LL suffix keeps the value a 64-bit number; it does not fit into 32 bits.
        adapter.storage.insert("drop", QJsonObject{{"used_bytes", 11'000'000'000LL}});
        auto store = m_world.makeStore();
        stateOf(*store).markScanned();
        const DiscoveredDevice device = deviceAt(adapter, kHost);
        stateOf(*store).setDevices({device});
        // The refreshes read what the fake adapter was given above, so its answers have to be
        // complete before this point.
        QVERIFY(run(store->refreshDevice(device.host)));
        QVERIFY(run(store->refreshSDCard(device.host, true)));
        QVERIFY(run(store->refreshStorage(device.host, true)));
        {
            // The view works on a raw pointer to the store. The inner block ends its life before
            // store.reset(), and the store goes before m_world.end().
            DevicesView view(store.get());
            view.resize(width, 400);
            QTRY_COMPARE(view.tiles().size(), 1);
            DeviceTile *tile = view.tile(device.host);
            // Wait for the storage block and require the card state before measuring; without them
            // the layout check would pass on a tile that lacks the parts it is meant to cover.
            QTRY_VERIFY(tile->view().showStorage);
            QVERIFY(tile->view().sd);
            checkFits(&view, QStringLiteral("layout-sidebar-%1").arg(width));
            QVERIFY(elidedSomewhere(tile, kFirmware));
            QVERIFY(elidedSomewhere(tile, kHost));
        }
        store.reset();
        m_world.end();
    }

    // The detail panel (220 wide): the owner row and thread descriptions are shortened, the
    // title keeps its three lines.
    void detailPanel_data()
    {
        QTest::addColumn<QString>("item");
        // replace() changes the string in place, so it works on a copy of the constant.
        QTest::newRow("picture of a design") << QString(kDesign).replace(".pes", ".png");
        QTest::newRow("thread list") << QString(kDesign).replace(".pes", ".inf");
    }
    void detailPanel()
    {
        QFETCH(QString, item);
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFile(kDesign, "x");
        // Design, thread list and picture share one base name, which is what the "Belongs to" line
        // checked below relies on. The list has a long name, a longer one and an empty one.
        f.adapter.tree.addFile(QString(kDesign).replace(".pes", ".inf"),
                               infNamed({kDesign, QStringLiteral("Madeira Polyneon 1801 ") + kDesign, {}}));
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(QColor(200, 40, 90));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The format is named because a buffer has no file name to derive it from.
        picture.save(&buffer, "PNG");
        f.adapter.tree.addFile(QString(kDesign).replace(".pes", ".png"), png);
        auto store = f.makeStore();
        BROWSER_RUN(store->load(QString()));
        PreviewDetailPanel panel(store.get(), nullptr);
        panel.resize(220, 520);
        RemoteFileItem file = fileItem(item);
        file.size = 123'456;
        // The listing is passed along with the item, so load() must have finished first.
        panel.setItem(file, store->items());
        QTRY_VERIFY(!panel.isLoading());
        QVERIFY(!panel.loadFailed());
        // detailTexts() is expected to hold the unshortened line; the last check then demands that
        // its label on screen is shortened.
        QVERIFY(panel.detailTexts().contains(QStringLiteral("Belongs to ") + kDesign));
        checkFits(&panel, QStringLiteral("layout-detail-") +
                              (item.endsWith(u".inf") ? QStringLiteral("inf") : QStringLiteral("picture")));
        QVERIFY(elidedSomewhere(&panel, QStringLiteral("Belongs to ") + kDesign));
    }

    // The move sheet (380 wide) in a folder with a long name, listing folders with long names.
    void moveSheet()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        f.adapter.tree.addFolder(kFolder);
        f.adapter.tree.addFolder(kFolder + QStringLiteral("/") + kFolder);
        f.adapter.tree.addFolder(kFolder + QStringLiteral("/Short"));
        f.adapter.tree.addFile(kFolder + QStringLiteral("/") + kDesign, "x");
        auto store = f.makeStore();
        BROWSER_RUN(store->load(kFolder));
        store->setSelection({kFolder + QStringLiteral("/") + kDesign});
        BrowserActions actions(store.get(), nullptr);
        // Created with new because WA_DeleteOnClose deletes the picker when it is closed; an
        // object on the stack would be destroyed twice.
        auto *picker = new MovePicker(&actions, nullptr);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->show();
        QTRY_COMPARE(picker->browsePath(), kFolder);
        QTRY_VERIFY(!picker->isLoading());
        // The two subfolders, one long and one short; the design in the same folder gets no row.
        QCOMPARE(picker->folderRows().size(), 2);
        checkFits(picker, QStringLiteral("layout-move-sheet"));
        QVERIFY(elidedSomewhere(picker, kFolder));
        picker->close();
    }

    // The share picker (380 wide) with long adapter names and hosts.
    void sharePicker()
    {
        PendingShareSelection selection;
        selection.fileCount = 3;
        selection.devices = {DiscoveredDevice{kHost, {QStringLiteral("127.0.0.9")}, {}},
                             DiscoveredDevice{QStringLiteral("loomcast-a1.local"), {QStringLiteral("127.0.0.10")}, {}}};
        // The name function gives the long host a long name and the other one "Studio", so both
        // extremes stand in the same list.
        ShareTargetPicker picker(
            selection, [](const QString &host) { return host == kHost ? kModel : QStringLiteral("Studio"); }, {}, {});
        picker.show();
        checkFits(&picker, QStringLiteral("layout-share-picker"));
        QVERIFY(elidedSomewhere(&picker, kHost));
    }

    // The update sheet (440 wide): the offer with long versions and file names, and the
    // up-to-date screen with a long version.
    void updateSheet_data()
    {
        QTest::addColumn<bool>("offer");
        QTest::newRow("offer") << true;
        QTest::newRow("up to date") << false;
    }
    void updateSheet()
    {
        QFETCH(bool, offer);
        FakeAdapter adapter;
        QVERIFY(adapter.listenOnFreeAddress());
        // Set before the sheet is shown, so the check finds this reply. "nightly" and "release"
        // have the same length, which makes both versions equally long.
        adapter.updateCheck = QJsonObject{
            {"success", true},
            {"update_available", offer},
            {"current_version", kFirmware},
            {"available_version", QString(kFirmware).replace("nightly", "release")},
            {"released_at_utc", "2026-11-02T09:00:00Z"},
            {"changed_files", QJsonArray{QJsonObject{{"name", "usr/lib/loomcast/" + kDesign}, {"size", 1'500'000}}}}};
        LoomAPIClient client(QStringLiteral("linux-layout-test"));
        auto *store = new UpdateStore(adapter.host(), kHost, kModel, &client, JobServices{});
        auto *sheet = new UpdateSheet(store);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->show();
        // The screen for the reply; beside the new version the current one is shortened.
        QTRY_VERIFY(store->checkResponse().has_value() && shownIn(sheet, kFirmware));
        // Works both ways: the offer must shorten the current version, and the up-to-date screen
        // must show it in full. The available version cannot satisfy the search, since it no
        // longer contains "nightly".
        QCOMPARE(elidedSomewhere(sheet, kFirmware), offer);
        checkFits(sheet,
                  QStringLiteral("layout-update-") + (offer ? QStringLiteral("offer") : QStringLiteral("current")));
        sheet->close();
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
