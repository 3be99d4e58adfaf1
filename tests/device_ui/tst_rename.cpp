/*
 * Exercises renaming an adapter against a fake one whose answers are scripted: first the mapping
 * from errors to alert texts, then the sheet and what the store makes of the reply. Most of the
 * tests open the sheet through DevicesView::handle, let a DialogScript record the dialog, press a
 * button and wait for the store's status message or for the view's rename trigger to clear. The
 * failure test leaves the sheet out and calls saveRename directly, which ends in an alert. A reply
 * has to be scripted before the button is pressed, and the request body that the adapter recorded
 * shows what was really sent.
 */
#include "FakeServiceBrowser.h"
#include "Screenshot.h"
#include "SheetTestWorld.h"
#include "adapter_api/LoomAPIClientError.h"
#include "device_ui/DevicesView.h"
#include "device_ui/RenameSheet.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/TextColor.h"

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace loomcast;
using namespace loomcast::test;

// Lets an Error travel through QVariant, which addColumn and QFETCH need; the macro has to stand
// outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(loomcast::Error)

namespace {

// Matches the whole label, letter case included, and gives the first hit or null.
QPushButton *button(QDialog *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QString sentName(const FakeAdapter &adapter)
{
    const auto posts = adapter.requestsTo(QStringLiteral("/api/devicename"));
    if (posts.isEmpty())
        return QStringLiteral("<none>");
    // A body without that key, or one that is not JSON, also comes out as an empty string.
    return QJsonDocument::fromJson(posts.last().body).object().value("display_name").toString();
}

// Asks `view` to rename `device` and returns the sheet it presents (null when none comes).
QDialog *openRenameSheet(DevicesView &view, DialogScript &script, const DiscoveredDevice &device)
{
    // Needs a script that has recorded nothing yet, because the wait below looks for a count of
    // exactly one and the first record is taken as the sheet.
    view.handle(TileAction::Rename, device);
    if (!QTest::qWaitFor([&] { return script.presented().size() == 1; }, 5000))
        return nullptr;
    return script.presented().first().dialog;
}

} // namespace

class TestRename : public SheetTest
{
    Q_OBJECT

private slots:
    // The adapter reports a refusal as a short code in the error text. Known codes get their own
    // wording, anything else is shown as it came.
    void errorTexts_data()
    {
        QTest::addColumn<Error>("error");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        const QString couldNot = QStringLiteral("Could not rename device");
        // The status is 400 for each row built this way, so the text alone decides which wording
        // is chosen.
        auto http = [](const char *code) { return LoomAPIClientError::httpError(400, QString::fromUtf8(code)); };
        QTest::newRow("invalid chars") << http("invalid_name_chars") << "Invalid name"
                                       << QStringLiteral("Only letters (A\u2013Z), numbers (0\u20139), spaces, "
                                                         "hyphens (-) and underscores (_) are allowed.");
        // White space around a code is dropped before the lookup: a trailing newline here, a blank
        // on both sides in "write failed".
        QTest::newRow("too long, newline after") << http("display_name_too_long\n") << "Name is too long"
                                                 << "Please use at most 18 characters.";
        QTest::newRow("empty name") << http("empty_display_name") << "Invalid name"
                                    << "Please enter a name or use Reset.";
        QTest::newRow("invalid json") << http("invalid_json") << couldNot
                                      << "The request was invalid. Please try again.";
        QTest::newRow("state dir") << http("state_dir_error") << couldNot
                                   << "The device could not prepare its storage.";
        QTest::newRow("write failed") << http(" write_devicename_failed ") << couldNot
                                      << "The device could not save the name. Please try again.";
        QTest::newRow("read failed") << http("read_devicename_failed") << "Could not load device name"
                                     << "The device could not read its saved name.";
        // The lookup respects letter case: "Invalid_JSON" is not "invalid_json", so it is treated
        // as unknown text and shown unchanged.
        QTest::newRow("case matters") << http("Invalid_JSON") << couldNot << "Invalid_JSON";
        // Unknown text is trimmed but not escaped or stripped of tags; the message carries the
        // angle brackets as plain characters.
        QTest::newRow("unknown text") << http("  locked by <b>admin</b> ") << couldNot << "locked by <b>admin</b>";
        // Text that trims to nothing would leave the alert empty, so a fixed sentence takes its
        // place.
        QTest::newRow("empty text") << http(" \n") << couldNot << "An unknown error occurred.";
        QTest::newRow("refused without text")
            << LoomAPIClientError::httpError(0, QStringLiteral("Could not save device name.")) << couldNot
            << "Could not save device name.";
        QTest::newRow("timed out") << LoomAPIClientError::timedOut() << couldNot
                                   << "The device did not respond in time. Please try again.";
        // With a known network code the error's own text, here "x", does not show up. "other
        // network" below has no code, and there the text becomes the message.
        QTest::newRow("host not found") << LoomAPIClientError::network("x", LoomAPIClientError::hostNotFound)
                                        << couldNot << "Could not find the device on the network.";
        QTest::newRow("cannot connect")
            << LoomAPIClientError::network("x", LoomAPIClientError::cannotConnect) << couldNot
            << "Could not connect to the device. Make sure it is online and in the same Wi-Fi.";
        QTest::newRow("other network") << LoomAPIClientError::network("Weird failure") << couldNot << "Weird failure";
        QTest::newRow("invalid address") << LoomAPIClientError::invalidBaseURL() << couldNot
                                         << "The device address is invalid.";
        QTest::newRow("invalid response")
            << LoomAPIClientError::invalidResponse() << couldNot << "The device returned an invalid response.";
        QTest::newRow("decoding") << LoomAPIClientError::decodingFailed() << couldNot
                                  << "Could not read the device response.";
        // A plain Error, not made by LoomAPIClientError, passes its text on under the general
        // title.
        QTest::newRow("other") << Error(QStringLiteral("Disk full.")) << couldNot << "Disk full.";
    }

    void errorTexts()
    {
        QFETCH(Error, error);
        QFETCH(QString, title);
        QFETCH(QString, message);
        // The outer brackets keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(renameErrorTexts(error), (RenameErrorTexts{title, message}));
    }

    // The sheet: focused field; Save, or Return in the field, sends the trimmed name.
    void sheetSavesTrimmedName_data()
    {
        QTest::addColumn<bool>("viaReturn");
        QTest::newRow("Save button") << false;
        QTest::newRow("Return in the field") << true;
    }

    void sheetSavesTrimmedName()
    {
        QFETCH(bool, viaReturn);
        // The reply names the device as the adapter stored it, already without the blanks typed
        // below.
        m_w->a->script(
            "POST", "/api/devicename",
            FakeResponse::json(QJsonObject{{"success", true}, {"display_name", "Studio 1"}, {"is_custom", true}}));
        // The record is fetched before the sheet opens, since the field is compared with the name
        // the adapter reports.
        QVERIFY(run(m_w->store->refreshDevice(deviceA().host)));
        DevicesView view(m_w->store.get());
        DialogScript script;
        QDialog *sheet = openRenameSheet(view, script, deviceA());
        QVERIFY(sheet);
        auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("renameField"));
        QVERIFY(field);
        // Focus settles only once the event loop has run, so this retries. It asks the sheet and
        // not the application, which works without an active window.
        QTRY_COMPARE(sheet->focusWidget(), field);
        QCOMPARE(field->text(), QStringLiteral("Fake adapter"));
        // Blanks on both sides and a newline: "Studio 1" has to be sent, while the view keeps the
        // text exactly as typed.
        field->setText(QStringLiteral("  Studio 1 \n"));
        test::saveScreenshot(sheet, QStringLiteral("device-rename"));
        // Typing alone must not send anything; the request belongs to Save or Return.
        QCOMPARE(m_w->a->requestsTo(QStringLiteral("/api/devicename")).size(), 0);

        if (viaReturn)
            QTest::keyClick(field, Qt::Key_Return);
        else
            button(sheet, QStringLiteral("Save"))->click();
        QTRY_VERIFY(!view.deviceToRename());
        QTRY_COMPARE(m_w->store->statusMessage(), QStringLiteral("Saved device name."));
        QCOMPARE(sentName(*m_w->a), QStringLiteral("Studio 1"));
        QCOMPARE(view.renameText(), QStringLiteral("  Studio 1 \n")); // kept after a save
    }

    // "Reset" is red in the shade of the palette the sheet has now, also after a switch.
    void resetButtonFollowsPalette()
    {
        DevicesView view(m_w->store.get());
        DialogScript script;
        QDialog *sheet = openRenameSheet(view, script, deviceA());
        QVERIFY(sheet);
        QPushButton *reset = button(sheet, QStringLiteral("Reset"));
        QVERIFY(reset);
        // A copy, so it still holds the first colours after the sheet's palette is switched.
        const QPalette light = sheet->palette();
        QCOMPARE(reset->palette().color(QPalette::ButtonText), Theme::textColor(ColorRole::Red, light));
        sheet->setPalette(darkPalette());
        QCOMPARE(reset->palette().color(QPalette::ButtonText), Theme::textColor(ColorRole::Red, darkPalette()));
        // Guards the comparison above: were both shades equal, a button that ignored the switch
        // would pass as well.
        QVERIFY(Theme::textColor(ColorRole::Red, darkPalette()) != Theme::textColor(ColorRole::Red, light));
        test::saveScreenshot(sheet, QStringLiteral("device-rename-dark"));
        sheet->reject();
    }

    void blankNameResets_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("viaReset");
        // Blanks, a newline and a tab trim to nothing, which turns Save into a reset.
        QTest::newRow("blank save") << " \n\t " << false;
        // Reset ignores the field: "Studio" is typed but an empty name must be sent.
        QTest::newRow("reset button") << "Studio" << true;
    }

    void blankNameResets()
    {
        QFETCH(QString, typed);
        QFETCH(bool, viaReset);
        m_w->a->script("POST", "/api/devicename",
                       FakeResponse::json(QJsonObject{{"success", true}, {"display_name", ""}, {"is_custom", false}}));
        DevicesView view(m_w->store.get());
        DialogScript script;
        QDialog *sheet = openRenameSheet(view, script, deviceA());
        QVERIFY(sheet);
        sheet->findChild<QLineEdit *>(QStringLiteral("renameField"))->setText(typed);
        button(sheet, viaReset ? QStringLiteral("Reset") : QStringLiteral("Save"))->click();
        QTRY_COMPARE(m_w->store->statusMessage(), QStringLiteral("Device name reset."));
        QCOMPARE(sentName(*m_w->a), QString());
        // A reset clears the view's text, unlike a save, which leaves it as typed.
        QCOMPARE(view.renameText(), QString());
    }

    // Failures from a real adapter end in the information alert.
    void failuresShowAlert_data()
    {
        QTest::addColumn<int>("mode"); // 0 error reply, 1 no answer, 2 nothing listening
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("too long") << 0 << "Name is too long"
                                  << "Please use at most 18 characters.";
        QTest::newRow("time-out") << 1 << "Could not rename device"
                                  << "The device did not respond in time. Please try again.";
        QTest::newRow("cannot connect")
            << 2 << "Could not rename device"
            << "Could not connect to the device. Make sure it is online and in the same Wi-Fi.";
    }

    void failuresShowAlert()
    {
        QFETCH(int, mode);
        QFETCH(QString, title);
        QFETCH(QString, message);
        // Shortens the waiting times to a hundredth, so that the unanswered request in mode 1 runs
        // out quickly.
        Timings::setScale(0.01);
        // Mode 2 destroys the adapter and leaves m_w->a null, so the check at the end may look at
        // its requests in mode 0 only.
        if (mode == 0)
            m_w->a->script("POST", "/api/devicename",
                           FakeResponse::error(400, QStringLiteral("display_name_too_long")));
        else if (mode == 1)
            m_w->a->script("POST", "/api/devicename", FakeResponse::never());
        else
            m_w->a.reset(); // the port is closed now
        DevicesView view(m_w->store.get());
        DialogScript script;
        // Queued before the save, so the answer is ready when the alert appears.
        script.push({QStringLiteral("OK")});
        // The text is 19 characters long, one more than the 18 the message allows. It is set on
        // the view because no sheet is open to type it into.
        view.setRenameText(QStringLiteral("A name of 19 chars."));
        // Called without a sheet, a failure has no place under a field and is presented as an
        // alert.
        saveRename(&view, QStringLiteral("loomcast-a.local"));
        QTRY_COMPARE(script.presented().size(), 1);
        QCOMPARE(script.presented().first().title, title);
        QCOMPARE(script.presented().first().message, message);
        if (mode == 0)
            QCOMPARE(sentName(*m_w->a), QStringLiteral("A name of 19 chars."));
    }

    // The adapter refuses the name: the sheet stays open with the typed name and the adapter's
    // reason under it, and no alert comes; a name it takes then closes the sheet.
    void refusedNameKeepsTheSheet_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("reason");
        // The reason is the alert's title, a full stop and the alert's message joined in one line.
        QTest::newRow("too long") << "display_name_too_long"
                                  << "A name of 19 chars."
                                  << "Name is too long. Please use at most 18 characters.";
        QTest::newRow("characters") << "invalid_name_chars\n"
                                    << "Näherei*"
                                    << "Invalid name. Only letters (A\u2013Z), numbers (0\u20139), spaces, hyphens (-) "
                                       "and underscores (_) are allowed.";
        QTest::newRow("unknown code") << "quota exceeded"
                                      << "Studio"
                                      << "Could not rename device. quota exceeded";
    }

    void refusedNameKeepsTheSheet()
    {
        QFETCH(QString, code);
        QFETCH(QString, typed);
        QFETCH(QString, reason);
        // Refuses a single request; the second Save further down must get the success that is
        // scripted there.
        m_w->a->scriptOnce("POST", "/api/devicename", FakeResponse::error(400, code));
        DevicesView view(m_w->store.get());
        DialogScript script;
        QDialog *sheet = openRenameSheet(view, script, deviceA());
        QVERIFY(sheet);
        auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("renameField"));
        field->setText(typed);
        button(sheet, QStringLiteral("Save"))->click();
        auto *refusal = sheet->findChild<QLabel *>(QStringLiteral("renameRefusal"));
        QVERIFY(refusal);
        // isVisibleTo asks whether the label itself is unhidden, whatever the state of the window
        // around it.
        QTRY_VERIFY(refusal->isVisibleTo(sheet));
        QCOMPARE(refusal->text(), reason);
        QVERIFY(sheet->isVisible());
        QCOMPARE(field->text(), typed);
        QCOMPARE(sentName(*m_w->a), typed);
        QCOMPARE(script.presented().size(), 1); // the sheet only: no alert
        // Save has to be usable again after the refusal, or the name could not be corrected and
        // sent once more.
        QVERIFY(button(sheet, QStringLiteral("Save"))->isEnabled());
        QVERIFY(m_w->store->statusMessage() != QStringLiteral("Saved device name."));
        // One row is enough for the pictures; the others would write to the same file name.
        if (QTest::currentDataTag() == QLatin1String("too long")) {
            test::saveLightAndDark(sheet, QStringLiteral("device-rename-refused"));
        }

        // A name the adapter takes closes the sheet.
        m_w->a->script(
            "POST", "/api/devicename",
            FakeResponse::json(QJsonObject{{"success", true}, {"display_name", "Studio"}, {"is_custom", true}}));
        field->setText(QStringLiteral("Studio"));
        button(sheet, QStringLiteral("Save"))->click();
        QTRY_VERIFY(!view.deviceToRename());
        QTRY_COMPARE(m_w->store->statusMessage(), QStringLiteral("Saved device name."));
        QCOMPARE(m_w->store->statusType(), StatusType::success);
    }

    // The view goes away while the request runs: the store still ends it.
    void viewGoneMidRequest()
    {
        auto reply = FakeResponse::json(QJsonObject{{"success", true}, {"display_name", "Late"}, {"is_custom", true}});
        // Long enough for the view to be destroyed between the request and its answer.
        reply.delayMs = 200;
        m_w->a->script("POST", "/api/devicename", reply);
        auto view = std::make_unique<DevicesView>(m_w->store.get());
        DialogScript script;
        QDialog *sheet = openRenameSheet(*view, script, deviceA());
        QVERIFY(sheet);
        sheet->findChild<QLineEdit *>(QStringLiteral("renameField"))->setText(QStringLiteral("Late"));
        button(sheet, QStringLiteral("Save"))->click();
        // Destroyed straight after the click, with no event loop in between, so the rest of the
        // request has to be carried by the store.
        view.reset();
        QTRY_COMPARE(m_w->store->statusMessage(), QStringLiteral("Saved device name."));
        // Success alone is not enough: the store must also have taken over the new name.
        QCOMPARE(m_w->store->displayName(QStringLiteral("loomcast-a.local")), QStringLiteral("Late"));
    }
};

// The class with Q_OBJECT is defined in a source file, so the code moc generates for it has to be
// included below.
QTEST_MAIN(TestRename)
#include "tst_rename.moc"
