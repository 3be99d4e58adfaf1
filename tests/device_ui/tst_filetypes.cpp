/*
 * Drives the File Types sheet against a fake adapter, from the rules for a single typed extension
 * up to whole rounds of loading, editing and saving. An edit changes only the sheet's draft; the
 * status line and the Save button follow from comparing that draft with the list last loaded, and
 * a save posts the whole additional list. The tests therefore check three places: the chips shown,
 * the draft, and the requests the adapter received. Opening a sheet always starts a read, even
 * when the store already holds lists, so tests wait for isLoading() to end before they edit.
 */
#include "FakeServiceBrowser.h"
#include "FreezeWatchdog.h"
#include "Screenshot.h"
#include "SheetTestWorld.h"
#include "common/Async.h"
#include "device_ui/DevicesView.h"
#include "device_ui/SettingsView.h"
#include "ui_kit/DialogScript.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// Reads the chip texts in widget order. A missing box gives a marker instead of an empty list, so
// it cannot pass for a sheet without formats.
QStringList chips(QWidget *sheet)
{
    QStringList out;
    auto *box = sheet->findChild<QWidget *>(QStringLiteral("additionalChips"));
    if (!box)
        return {QStringLiteral("<missing>")};
    for (ExtensionTag *tag : box->findChildren<ExtensionTag *>())
        out << tag->text();
    return out;
}

// One entry for each save, oldest first. Loads go to the same path, so the method has to be
// checked, and only the "additional" part of the body is kept.
QList<QJsonArray> postedLists(const FakeAdapter &adapter)
{
    QList<QJsonArray> out;
    for (const FakeRequest &r : adapter.requestsTo(QStringLiteral("/api/extensions")))
        if (r.method == "POST")
            out << QJsonDocument::fromJson(r.body).object().value("additional").toArray();
    return out;
}

} // namespace

// SheetTest gives each test function a new adapter and store, so lists and scripted replies set in
// one test do not reach the next.
class TestFileTypes : public SheetTest
{
    Q_OBJECT

    // Opens the sheet as the tile's menu does: the sheet the dialog script saw, or none.
    SettingsView *openFromTile(DevicesView &view, DialogScript &script)
    {
        view.handle(TileAction::FileTypes, deviceA());
        // The QTRY macros leave a function with a bare return, which one that returns a pointer
        // cannot do. The wait gives nullptr instead and leaves the failing to the caller's
        // QVERIFY.
        if (!QTest::qWaitFor([&] { return script.presented().size() == 1; }))
            return nullptr;
        return qobject_cast<SettingsView *>(script.presented().first().dialog.data());
    }

    // Goes through the input's Return key as a user would, so normalizing, the duplicate checks
    // and the clearing of the input all take part.
    void add(SettingsView &sheet, const QString &typed)
    {
        sheet.input()->setText(typed);
        QTest::keyClick(sheet.input(), Qt::Key_Return);
    }

private slots:
    // The rule these rows pin down: trim blanks, drop one leading dot, lower the case, then accept
    // one to ten letters or digits and nothing else.
    void normalized_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("result"); // "-" for none
        QTest::newRow("dot, capitals, blanks") << "  .TAP \n"
                                               << "tap";
        // Only one dot is dropped; the second stays in the text and is refused like other
        // punctuation.
        QTest::newRow("two dots") << "..tap"
                                  << "-";
        QTest::newRow("inner space") << "t ap"
                                     << "-";
        QTest::newRow("punctuation") << "ta!"
                                     << "-";
        QTest::newRow("hyphen") << "ta-p"
                                << "-";
        QTest::newRow("ten letters") << "abcdefghij"
                                     << "abcdefghij";
        QTest::newRow("eleven letters") << "abcdefghijk"
                                        << "-";
        // Eleven characters are typed, but the length is measured after the dot has gone, so ten
        // remain and pass.
        QTest::newRow("dot and ten") << ".abcdefghij"
                                     << "abcdefghij";
        QTest::newRow("digits") << "123"
                                << "123";
        QTest::newRow("mixed") << "3D"
                               << "3d";
        // Letters and digits outside ASCII count as well, here an accented letter and, in the next
        // row, an Arabic-Indic digit.
        QTest::newRow("accented") << "\u00e9mb"
                                  << "\u00e9mb";
        QTest::newRow("other digits") << "\u0663"
                                      << "\u0663";
        QTest::newRow("blank") << "  "
                               << "-";
        QTest::newRow("dot only") << "."
                                  << "-";
    }

    void normalized()
    {
        QFETCH(QString, input);
        QFETCH(QString, result);
        // "-" can stand for no result because a hyphen is itself refused and so is never a real
        // one.
        QCOMPARE(normalizedExtension(input).value_or(QStringLiteral("-")), result);
    }

    // Lists are shown sorted and without repeats, and compared without regard to order or repeats:
    // b, a, a equals a, b. Digits sort before letters, which puts 3d first.
    void listsAsSets()
    {
        QCOMPARE(displayedExtensions({"vp4", "3d", "tap", "vp4", "art"}), (QStringList{"3d", "art", "tap", "vp4"}));
        QVERIFY(!extensionsDiffer({"b", "a", "a"}, {"a", "b"}));
        QVERIFY(extensionsDiffer({"a"}, {"a", "b"}));
    }

    // Loads on opening, edits chips and saves the sorted unique list.
    void editAndSave()
    {
        m_w->a->extensions.insert("additional", QJsonArray{"zzz", "art", "art"});
        DevicesView view(m_w->store.get());
        DialogScript script;
        SettingsView *sheet = openFromTile(view, script);
        QVERIFY(sheet);
        QCOMPARE(sheet->statusLabel()->text(), QStringLiteral("Loading configuration\u2026"));
        QTRY_VERIFY(!sheet->isLoading());
        QCOMPARE(sheet->statusLabel()->text(), QStringLiteral("Up to date"));
        QCOMPARE(chips(sheet), (QStringList{".art", ".zzz"}));
        // The adapter's own list was unsorted and held art twice. Tidying it for display is not an
        // edit, so there is nothing to save.
        QVERIFY(!sheet->saveButton()->isEnabled());
        // The second half covers a window that the platform did not make active: the input is then
        // the sheet's chosen focus widget without having the focus.
        QTRY_VERIFY(sheet->input()->hasFocus() || sheet->focusWidget() == sheet->input());

        add(*sheet, QStringLiteral("tmp"));
        sheet->removeExtension(QStringLiteral("tmp"));
        // The status comes from comparing lists, not from noting that an edit took place.
        QCOMPARE(sheet->statusLabel()->text(), QStringLiteral("Up to date")); // added and removed again

        add(*sheet, QStringLiteral(" .VP4 "));
        add(*sheet, QStringLiteral("3d"));
        QCOMPARE(sheet->input()->text(), QString());
        // Typed as " .VP4 ", stored as vp4 and shown as .vp4; the dot belongs to the chip's text
        // only.
        QCOMPARE(chips(sheet), (QStringList{".3d", ".art", ".vp4", ".zzz"}));
        QCOMPARE(sheet->statusLabel()->text(), QStringLiteral("Unsaved changes"));
        QVERIFY(sheet->saveButton()->isEnabled());
        test::saveLightAndDark(sheet, QStringLiteral("device-file-types"));

        // The remove button turns red under the pointer and drops its chip.
        ExtensionTag *first = sheet->findChildren<ExtensionTag *>().first();
        // The event is sent directly, so the real pointer plays no part, and sendEvent returns
        // only after it was handled, so the hover state can be checked at once.
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(first->findChild<QToolButton *>("removeTag"), &enter);
        QVERIFY(first->isHovering());
        first->findChild<QToolButton *>("removeTag")->click();
        QTRY_COMPARE(chips(sheet), (QStringList{".art", ".vp4", ".zzz"}));
        sheet->saveButton()->click();
        QTRY_VERIFY(!sheet->isSaving());
        QTRY_COMPARE(sheet->statusLabel()->text(), QStringLiteral("Up to date"));
        // Exactly one save went out, without dots, without the removed 3d, and with art once
        // although the adapter had listed it twice.
        QCOMPARE(postedLists(*m_w->a), (QList<QJsonArray>{QJsonArray{"art", "vp4", "zzz"}}));
        QVERIFY(!sheet->saveButton()->isEnabled());
    }

    // The adapter changed its formats after the store last read them (another computer, 26 s
    // later): the sheet shows the store's lists while it reads them again, then the adapter's.
    void opensWithTheListsOfNow()
    {
        m_w->a->extensions.insert("additional", QJsonArray{"art"});
        // Fills the store with art alone, before the adapter's lists change behind its back.
        QVERIFY(run(m_w->store->loadExtensions(deviceA())));
        m_w->a->extensions.insert("defaults", QJsonArray{"dst", "pes", "xxx"});
        m_w->a->extensions.insert("additional", QJsonArray{"art", "tap"});
        // Forgets the read just made, so the count at the end covers only what opening the sheet
        // caused.
        m_w->a->clearRequests();
        DevicesView view(m_w->store.get());
        DialogScript script;
        SettingsView *sheet = openFromTile(view, script);
        QVERIFY(sheet);
        QCOMPARE(sheet->statusLabel()->text(), QStringLiteral("Loading configuration\u2026"));
        // This is still the store's older list; tap appears only once the new read has ended.
        QCOMPARE(chips(sheet), QStringList{".art"});
        QTRY_VERIFY(!sheet->isLoading());
        QCOMPARE(chips(sheet), (QStringList{".art", ".tap"}));
        QCOMPARE(m_w->store->defaultExtensions(deviceA().host), (QStringList{"dst", "pes", "xxx"}));
        QCOMPARE(sheet->statusLabel()->text(), QStringLiteral("Up to date"));
        // View and sheet together cause one read, not one each.
        QCOMPARE(m_w->a->requestsTo(QStringLiteral("/api/extensions")).size(), 1);
        test::saveLightAndDark(sheet, QStringLiteral("device-file-types-read-on-opening"));
    }

    // An adapter that lists 100,000 formats in each list: the sheet comes up at once with chips
    // for the first 100 of each and says how many more there are; typing and adding stay quick,
    // and a save sends the whole list the adapter gave, with the new format.
    void hundredThousandFormats()
    {
        QJsonArray defaults, additional;
        for (int i = 0; i < 100'000; ++i) {
            // Padding to six digits makes text order equal number order, so a000000 is sure to be
            // the first chip and a099999 the last format.
            defaults.append(QStringLiteral("d%1").arg(i, 6, 10, QLatin1Char('0')));
            additional.append(QStringLiteral("a%1").arg(i, 6, 10, QLatin1Char('0')));
        }
        m_w->a->extensions = QJsonObject{{"defaults", defaults}, {"additional", additional}};
        FreezeWatchdog watchdog;
        {
            // The braces bound the life of each step, so that every stretch of work is watched by
            // itself with its own 30 s.
            auto step = watchdog.arm(std::chrono::seconds(30), "the refresh of 100,000 formats");
            QVERIFY(run(m_w->store->loadExtensions(deviceA())));
        }
        DevicesView view(m_w->store.get());
        DialogScript script;
        SettingsView *sheet = nullptr;
        {
            auto step = watchdog.arm(std::chrono::seconds(30), "the File Types sheet of 100,000 formats");
            view.handle(TileAction::FileTypes, deviceA());
            QTRY_COMPARE(script.presented().size(), 1);
            sheet = qobject_cast<SettingsView *>(script.presented().first().dialog.data());
            QVERIFY(sheet);
            sheet->grab(); // the lists the store holds, while they are read again
            // Longer than the usual 5 s of QTRY_VERIFY, yet shorter than the 30 s of the watchdog.
            QTRY_VERIFY_WITH_TIMEOUT(!sheet->isLoading(), 20000);
            sheet->grab();
        }
        QCOMPARE(chips(sheet).size(), 100);
        QCOMPARE(chips(sheet).first(), QStringLiteral(".a000000"));
        // Two lists of 100 chips stay far below this limit, while a label for each format would
        // make 200,000. It shows that the formats left out have no hidden widgets.
        QCOMPARE(sheet->findChildren<QLabel *>().size() < 1000, true);
        QStringList more;
        for (QLabel *label : sheet->findChildren<QLabel *>(QStringLiteral("moreFormats")))
            more << label->text();
        // 100,000 formats less the 100 shown leaves 99,900, written with the digit grouping of the
        // current locale.
        const QString sentence =
            QStringLiteral("\u2026and %1 more: the adapter lists too many formats to show them all.")
                .arg(QLocale().toString(99'900));
        // The sentence appears twice, once for the default formats and once for the additional
        // ones.
        QCOMPARE(more, (QStringList{sentence, sentence}));
        test::saveScreenshot(sheet, QStringLiteral("device-file-types-100000"));
        sheet->scrollArea()->ensureWidgetVisible(sheet->findChildren<QLabel *>(QStringLiteral("moreFormats")).last());
        test::saveScreenshot(sheet, QStringLiteral("device-file-types-100000-end"));
        {
            auto step = watchdog.arm(std::chrono::seconds(30), "typing and adding among 100,000 formats");
            QTest::keyClicks(sheet->input(), QStringLiteral("zzz"));
            QTest::keyClick(sheet->input(), Qt::Key_Return);
            QCOMPARE(sheet->statusLabel()->text(), QStringLiteral("Unsaved changes"));
            sheet->saveButton()->click();
            QTRY_VERIFY(!sheet->isSaving());
        }
        const QList<QJsonArray> posted = postedLists(*m_w->a);
        QCOMPARE(posted.size(), 1);
        // The 100,000 formats of the adapter plus zzz. The save must work from the draft: built
        // from the chips, it would delete the 99,900 formats that are not shown. Since zzz sorts
        // after a099999, it comes last.
        QCOMPARE(posted.first().size(), 100'001);
        QCOMPARE(posted.first().last().toString(), QStringLiteral("zzz"));
    }

    // Three reasons to refuse an entry, each with its own message. ".PES" is normalized before it
    // is looked up, so the message names '.pes'.
    void rejectedInput_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("blank") << "   "
                               << "Invalid format: Please enter a valid extension (e.g., .tap) containing only "
                                  "letters and numbers.";
        QTest::newRow("default") << ".PES"
                                 << "Already supported: The format '.pes' is supported by default.";
        QTest::newRow("added") << "art"
                               << "Already added: The format '.art' is already in your list.";
    }

    void rejectedInput()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        m_w->a->extensions.insert("additional", QJsonArray{"art"});
        QVERIFY(run(m_w->store->loadExtensions(deviceA())));
        m_w->a->clearRequests();
        DialogScript script;
        // The answer is queued before anything can open the message, which then closes without a
        // user.
        script.push({QStringLiteral("OK")});
        SettingsView sheet(m_w->store.get(), deviceA());
        QTRY_VERIFY(!sheet.isLoading());
        // Opening the sheet has made a read of its own. Clearing after that read makes the zero at
        // the end mean that the refused entry sent nothing.
        m_w->a->clearRequests();
        add(sheet, typed);
        QTRY_COMPARE(script.presented().size(), 1);
        QCOMPARE(script.presented().first().title, QStringLiteral("Error"));
        QCOMPARE(script.presented().first().message, message);
        // The input is emptied even though the entry was refused, and the draft stays as it was.
        QCOMPARE(sheet.input()->text(), QString());
        QCOMPARE(sheet.draftAdditional(), QStringList{"art"});
        QCOMPARE(m_w->a->requestsTo(QStringLiteral("/api/extensions")).size(), 0);
    }

    // A failed first load never lets a save wipe the adapter's list.
    void failedFirstLoadSendsNothing()
    {
        m_w->a->extensions.insert("additional", QJsonArray{"keep"});
        // Only the first read fails; the retry further down gets the adapter's real list.
        m_w->a->scriptOnce("GET", "/api/extensions", FakeResponse::json(QJsonObject{{"error", "busy"}}, 500));
        DialogScript script;
        script.push({QStringLiteral("OK")});
        SettingsView sheet(m_w->store.get(), deviceA());
        QTRY_COMPARE(script.presented().size(), 1);
        QCOMPARE(script.presented().first().message, QStringLiteral("Loading failed: busy"));
        QTRY_VERIFY(!sheet.isLoading());
        QVERIFY(!sheet.hasLoaded());
        QVERIFY(sheet.findChild<QWidget *>(QStringLiteral("retryRow")));
        add(sheet, QStringLiteral("tap"));
        QCOMPARE(sheet.statusLabel()->text(), QStringLiteral("Unsaved changes"));
        // The draft now holds tap without keep. As a save replaces the adapter's whole list,
        // sending this one would delete keep, so saving stays off until a load has succeeded.
        QVERIFY(!sheet.saveButton()->isEnabled());
        // Two ways past the disabled button, a direct call and the Return key on the sheet, must
        // be refused as well.
        sheet.saveChanges();
        QTest::keyClick(&sheet, Qt::Key_Return);
        QTRY_COMPARE(boundWaits(&sheet), 0); // a save, had one started, has ended
        // Checked only after the wait above; otherwise the list could be empty just because a
        // request had not gone out yet.
        QVERIFY(postedLists(*m_w->a).isEmpty());

        // Retry succeeds: the adapter's list comes back and saving works.
        auto *retry = sheet.findChild<QWidget *>(QStringLiteral("retryRow"))->findChild<QPushButton *>();
        retry->click();
        QTRY_VERIFY(sheet.hasLoaded());
        QTRY_VERIFY(!sheet.isLoading());
        QCOMPARE(sheet.draftAdditional(), QStringList{"keep"}); // unsaved edits dropped
        QVERIFY(!sheet.findChild<QWidget *>(QStringLiteral("retryRow")));
    }

    void failedSaveStaysUnsaved()
    {
        QVERIFY(run(m_w->store->loadExtensions(deviceA())));
        // The reply carries no error status, so the failure has to be read from "success" in the
        // body.
        m_w->a->script("POST", "/api/extensions", FakeResponse::json(QJsonObject{{"success", false}}));
        DialogScript script;
        script.push({QStringLiteral("OK")});
        SettingsView sheet(m_w->store.get(), deviceA());
        QTRY_VERIFY(!sheet.isLoading());
        add(sheet, QStringLiteral("tap"));
        sheet.saveButton()->click();
        QTRY_COMPARE(script.presented().size(), 1);
        // The first part says what failed. The second is a fallback, as this reply has no "error"
        // text, unlike the failed load above, which shows "busy".
        QCOMPARE(script.presented().first().message, QStringLiteral("Saving failed: Saving failed."));
        QTRY_VERIFY(!sheet.isSaving());
        QCOMPARE(sheet.statusLabel()->text(), QStringLiteral("Unsaved changes"));
        // The draft outlives the failure, so the user can try again without typing the format
        // anew.
        QVERIFY(sheet.saveButton()->isEnabled());
    }
};

QTEST_MAIN(TestFileTypes)
#include "tst_filetypes.moc"
