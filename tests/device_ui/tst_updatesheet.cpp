/*
 * Drives the firmware update sheet as a user would, against a fake device on a local address.
 * Before each test init() builds a new fake device, an API client and the job services;
 * makeSheet() joins them in a store and a sheet. Tests script the device's replies first, then
 * click buttons found by their text and wait for labels, because replies and screen changes arrive
 * through the event loop. Outcomes sent to the application's status line are collected, so tests
 * can tell whether the sheet or the status line reported the result.
 */
#include "FakeAdapter.h"
#include "JobWorld.h"
#include "Screenshot.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/Timings.h"
#include "device_ui/UpdateSheet.h"
#include "ui_kit/DialogScript.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace loomcast;
using namespace loomcast::test;

namespace {
// Finds a button by its exact text and skips hidden ones, so the sheet must be shown first. It
// returns null when there is no match; tests therefore wait for the button with QTRY_VERIFY before
// they click it.
QPushButton *button(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

// Compares the whole text of a visible label, not a part of it. QLabel returns the text as it was
// set, so markup characters are compared literally.
bool shows(QWidget *root, const QString &text)
{
    for (QLabel *l : root->findChildren<QLabel *>())
        if (l->text() == text && l->isVisible())
            return true;
    return false;
}

// The device's answer to a status poll. Only the state varies; the versions match the offer that
// init() sets up, an update from 1.0.0 to 1.2.0.
FakeResponse status(const QString &state)
{
    return FakeResponse::json(QJsonObject{{"success", true},
                                          {"firmware_version", "1.0.0"},
                                          {"firmware_update_state", state},
                                          {"firmware_update_version", "1.2.0"}});
}
} // namespace

class TestUpdateSheet : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakeAdapter> m_adapter;
    // Stores receive this as a bare pointer, so it has to live as long as any store that uses it.
    std::unique_ptr<LoomAPIClient> m_client;
    std::unique_ptr<JobWorld> m_work; // the application's work, with a status line
    QList<TransferOutcome> m_statusLine;

    // The sheet deletes itself once a close is accepted. Tests that go on after closing therefore
    // hold it in a QPointer, which becomes null when the sheet is gone.
    UpdateSheet *makeSheet()
    {
        auto *store = new UpdateStore(m_adapter->host(), QStringLiteral("loomcast-ab12.local"),
                                      QStringLiteral("Studio"), m_client.get(), m_work->services());
        auto *sheet = new UpdateSheet(store);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        return sheet;
    }

private slots:
    // Set once, before the first test, and in force for all of them, so that waits in the update
    // code don't slow the tests down.
    void initTestCase() { Timings::setScale(0.01); }

    // Runs before every test and every table row. If the fake device cannot listen, QVERIFY fails
    // here and Qt Test skips the test function itself.
    void init()
    {
        m_adapter = std::make_unique<FakeAdapter>();
        QVERIFY(m_adapter->listenOnFreeAddress());
        m_adapter->device.insert("firmware_version", QStringLiteral("1.0.0"));
        // The standard offer, used unless a test scripts its own reply. The size of 1'500'000
        // bytes is later expected as "1.5 MB", which means decimal units; binary ones would give
        // about 1.4.
        m_adapter->updateCheck =
            QJsonObject{{"success", true},
                        {"update_available", true},
                        {"current_version", "1.0.0"},
                        {"available_version", "1.2.0"},
                        {"released_at_utc", "2026-11-02T09:00:00Z"},
                        {"changed_files", QJsonArray{QJsonObject{{"name", "loomcastd"}, {"size", 1'500'000}},
                                                     QJsonObject{{"name", "web/index.html"}, {"size", 9'000}}}}};
        m_client = std::make_unique<LoomAPIClient>(QStringLiteral("macos-test"));
        m_work = std::make_unique<JobWorld>();
        // The same test object serves all tests, so outcomes of the previous one must be dropped.
        m_statusLine.clear();
        m_work->outcomes.setStatusLine(&m_work->outcomes, [this](const QString &, const TransferOutcome &outcome) {
            m_statusLine.append(outcome);
        });
    }

    // Takes things down in the reverse order of init(): first the work that uses the client, then
    // the client, then the device it talks to.
    void cleanup()
    {
        m_work.reset();
        m_client.reset();
        m_adapter.reset();
    }

    void checkContent_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("hasReply");
        QTest::addColumn<int>("content");
        const QJsonObject offer{
            {"success", true}, {"update_available", true}, {"current_version", "1"}, {"available_version", "2"}};
        // An offer needs both the flag and a version. This one has the flag alone, the next the
        // version alone, and both count as up to date.
        QJsonObject noVersion = offer;
        noVersion.remove("available_version");
        QJsonObject notAvailable = offer;
        notAvailable["update_available"] = false;
        QTest::newRow("offer") << offer << true << int(UpdateCheckContent::Offer);
        QTest::newRow("available without version") << noVersion << true << int(UpdateCheckContent::UpToDate);
        QTest::newRow("not available") << notAvailable << true << int(UpdateCheckContent::UpToDate);
        QTest::newRow("checking") << QJsonObject() << false << int(UpdateCheckContent::Checking);
    }

    void checkContent()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, hasReply);
        QFETCH(int, content);
        // An empty response means that no answer has come yet: that is "checking" as long as there
        // is no error, and "failed" once there is one.
        std::optional<LoomUpdateCheckResponse> response;
        if (hasReply)
            response = *LoomUpdateCheckResponse::fromJson(reply);
        QCOMPARE(int(updateCheckContent(response, std::nullopt)), content);
        // A reply wins over an error.
        if (hasReply)
            QCOMPARE(int(updateCheckContent(response, QStringLiteral("x"))), content);
        else
            QCOMPARE(updateCheckContent(response, QStringLiteral("x")), UpdateCheckContent::Failed);
    }

    void texts()
    {
        QCOMPARE(updateRunningTitle(QString()), QStringLiteral("Updating to …"));
        QCOMPARE(updateRunningTitle(QStringLiteral("1.2.0")), QStringLiteral("Updating to 1.2.0"));
        // A fixed locale keeps the result independent of the machine's settings. Only the start of
        // the text is compared, so the form of the date stays open.
        const QLocale c(QLocale::English, QLocale::UnitedStates);
        QVERIFY(updateReleasedText(QStringLiteral("2026-11-02T09:00:00Z"), c)->startsWith(QStringLiteral("Released ")));
        // The time must have whole seconds and a final Z. Fractions of a second, a missing Z or no
        // time at all give no text instead of a guess.
        QVERIFY(!updateReleasedText(QStringLiteral("2026-11-02T09:00:00.5Z"), c));
        QVERIFY(!updateReleasedText(QStringLiteral("2026-11-02T09:00:00"), c));
        QVERIFY(!updateReleasedText(std::nullopt, c));
        QCOMPARE(updateSheetSize(UpdatePhase::Check), QSize(440, 360));
        QCOMPARE(updateSheetSize(UpdatePhase::Confirm), QSize(440, 460));
        QCOMPARE(updateSheetSize(UpdatePhase::Running), QSize(440, 380));
        QCOMPARE(updateSheetSize(UpdatePhase::Done), QSize(440, 460));
    }

    // Check → confirm → running → done, with a screenshot of each screen.
    void walkThroughAnUpdate()
    {
        // Status polls get no answer for now, which holds the sheet in the running phase for as
        // long as the checks below need.
        m_adapter->script("GET", QStringLiteral("/api/update/status"), FakeResponse::never());
        UpdateSheet *sheet = makeSheet();
        QPointer<UpdateSheet> guard(sheet);
        sheet->show();
        QTRY_VERIFY_WITH_TIMEOUT(button(sheet, QStringLiteral("Update to 1.2.0")), 20000); // the check's answer
        QVERIFY(shows(sheet, QStringLiteral("v1.2.0")));
        QVERIFY(sheet->findChild<QWidget *>(QStringLiteral("changedFiles")));
        QVERIFY(shows(sheet, QStringLiteral("1.5 MB")));
        QCOMPARE(sheet->size(), QSize(440, 360));
        saveLightAndDark(sheet, QStringLiteral("update-sheet-offer"));

        QTest::keyClick(sheet, Qt::Key_Return); // the default button moves on
        QTRY_VERIFY(button(sheet, QStringLiteral("Install Update")));
        QCOMPARE(sheet->size(), QSize(440, 460));
        saveScreenshot(sheet, QStringLiteral("update-sheet-confirm"));

        button(sheet, QStringLiteral("Install Update"))->click();
        QTRY_COMPARE(sheet->store()->phase(), UpdatePhase::Running);
        QCOMPARE(sheet->size(), QSize(440, 380));
        QTRY_VERIFY(sheet->logArea());
        // No way out while it runs.
        QVERIFY(!sheet->findChild<QToolButton *>(QStringLiteral("closeButton")));
        // Both ways of closing are tried, the Escape key and close(), and the sheet must refuse
        // them both.
        QTest::keyClick(sheet, Qt::Key_Escape);
        sheet->close();
        QVERIFY(sheet->isVisible());
        saveScreenshot(sheet, QStringLiteral("update-sheet-running"));

        // The silent reply has to go before the new one is scripted; from here on polls report
        // "done" and the update can finish.
        m_adapter->clearScripts();
        m_adapter->script("GET", QStringLiteral("/api/update/status"), status("done"));
        QTRY_COMPARE_WITH_TIMEOUT(sheet->store()->phase(), UpdatePhase::Done, 10000);
        QTRY_VERIFY(shows(sheet, QStringLiteral("Update successful")));
        QTRY_VERIFY(shows(sheet, QStringLiteral("Version 1.2.0 has been installed.")));
        QCOMPARE(sheet->size(), QSize(440, 460));
        saveScreenshot(sheet, QStringLiteral("update-sheet-done"));
        QTest::keyClick(sheet, Qt::Key_Return); // "Done"
        QTRY_VERIFY(guard.isNull());
        // The sheet was open at the end and showed the result itself, so the status line must not
        // repeat it. The next test covers the opposite case.
        QVERIFY(m_statusLine.isEmpty()); // the sheet said it
    }

    // "Cancel" while the trigger is on its way: the sheet closes, the update runs to its end and
    // the status line says how it went.
    void closedSheetLeavesTheOutcomeToTheStatusLine()
    {
        Timings::setLimitScale(1.0); // the slow trigger is no time-out
        FakeResponse slow = FakeResponse::json({{"success", true}});
        // The delay keeps the job in its starting state long enough for the click on "Cancel" to
        // arrive before the trigger is answered.
        slow.delayMs = 300;
        // Checking and triggering use the same path and differ in the method, so the GET still
        // returns the standard offer.
        m_adapter->script("POST", QStringLiteral("/api/update/check"), slow);
        m_adapter->script("GET", QStringLiteral("/api/update/status"), status("done"));
        UpdateSheet *sheet = makeSheet();
        QPointer<UpdateSheet> guard(sheet);
        sheet->show();
        QTRY_VERIFY_WITH_TIMEOUT(button(sheet, QStringLiteral("Update to 1.2.0")), 20000); // the check's answer
        button(sheet, QStringLiteral("Update to 1.2.0"))->click();
        QTRY_VERIFY(button(sheet, QStringLiteral("Install Update")));
        button(sheet, QStringLiteral("Install Update"))->click();
        // Taken before the click on "Cancel", because the store can no longer be reached through
        // the sheet once that is gone. The pointer turns null when the job is deleted, which is
        // how the test sees its end.
        const QPointer<UpdateJob> job(sheet->store()->job());
        QVERIFY(job && job->isStarting());
        button(sheet, QStringLiteral("Cancel"))->click();
        QTRY_VERIFY(guard.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 10000);
        // Exactly one outcome is expected, and it names the device as makeSheet() calls it,
        // "Studio".
        QCOMPARE(m_statusLine.size(), 1);
        QCOMPARE(m_statusLine.constFirst().kind, TransferOutcome::Kind::success);
        QCOMPARE(m_statusLine.constFirst().message,
                 QStringLiteral("The firmware update of “Studio” completed successfully."));
        // The limit scale is shared by the whole program, so it is put back for the tests that
        // follow.
        Timings::resetLimitScale();
    }

    void screensWithoutAnOffer_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shot");
        QTest::newRow("up to date") << FakeResponse::json({{"success", true},
                                                           {"update_available", false},
                                                           {"current_version", "1.0.0"}})
                                    << "Your firmware is up to date"
                                    << "update-sheet-uptodate";
        QTest::newRow("failed") << FakeResponse::text(500, "") << "The device could not complete the request."
                                << "update-sheet-failed";
        // An error text that looks like markup must reach the label with its tags unchanged.
        QTest::newRow("html is plain") << FakeResponse::json({{"success", false},
                                                              {"update_available", false},
                                                              {"current_version", ""},
                                                              {"error", "<b>x</b>"}})
                                       << "<b>x</b>"
                                       << "update-sheet-failed-plain";
    }

    void screensWithoutAnOffer()
    {
        QFETCH(FakeResponse, reply);
        QFETCH(QString, text);
        QFETCH(QString, shot);
        m_adapter->script("GET", QStringLiteral("/api/update/check"), reply);
        UpdateSheet *sheet = makeSheet();
        sheet->show();
        QTRY_VERIFY(shows(sheet, text));
        // With nothing to install there is nothing to cancel; the close button is the way out
        // here, while the running phase has none.
        QVERIFY(!button(sheet, QStringLiteral("Cancel")));
        QVERIFY(sheet->findChild<QToolButton *>(QStringLiteral("closeButton")));
        saveScreenshot(sheet, shot);
        sheet->close();
    }

    void failedUpdateShowsTheReasonAndLog()
    {
        // The first poll finds the download in progress, and every later one reports a rollback.
        // The job thus passes through a normal step before it fails.
        m_adapter->scriptOnce("GET", QStringLiteral("/api/update/status"), status("downloading"));
        m_adapter->script("GET", QStringLiteral("/api/update/status"), status("rollback"));
        UpdateSheet *sheet = makeSheet();
        sheet->show();
        QTRY_VERIFY_WITH_TIMEOUT(button(sheet, QStringLiteral("Update to 1.2.0")), 20000); // the check's answer
        // Moves straight to the confirm screen. The wait above makes sure that the offer has
        // arrived, which the update needs.
        sheet->store()->setPhase(UpdatePhase::Confirm);
        QTRY_VERIFY(button(sheet, QStringLiteral("Install Update")));
        button(sheet, QStringLiteral("Install Update"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(sheet->store()->phase(), UpdatePhase::Done, 10000);
        // The finished phase's widgets are shown on a queued call after the phase changes.
        QTRY_VERIFY(shows(sheet, QStringLiteral("Update failed")));
        QTRY_VERIFY(shows(sheet, QStringLiteral("The update failed. The previous version has been restored.")));
        QTRY_VERIFY(button(sheet, QStringLiteral("Save Log…")));
        saveScreenshot(sheet, QStringLiteral("update-sheet-done-failed"));
        sheet->close();
    }

    // The log scrolls to its newest entry when entries are added, not when one is closed.
    void logScrollsOnNewEntries()
    {
        // The check stays unanswered, so no reply can interfere with the phase and log entries
        // that the test sets by hand.
        m_adapter->script("GET", QStringLiteral("/api/update/check"), FakeResponse::never());
        UpdateSheet *sheet = makeSheet();
        sheet->show();
        sheet->store()->setPhase(UpdatePhase::Running); // shown as running; no poll behind it
        QTRY_VERIFY(sheet->logArea());
        for (int i = 0; i < 20; ++i)
            sheet->store()->appendLog(QStringLiteral("line %1").arg(i), UpdateLogEntry::State::Done);
        QScrollBar *bar = sheet->logArea()->verticalScrollBar();
        // Waits until the 20 lines overflow the view. Without this the next comparison would
        // already hold at 0 == 0, before anything had scrolled.
        QTRY_VERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum());
        bar->setValue(0);
        emit sheet->store()->logChanged(); // an entry replaced: same number of entries
        // Lets any queued scrolling run first. Waiting with QTRY_COMPARE would pass at once and
        // could not show that the bar stays where it is.
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), 0);
        sheet->store()->appendLog(QStringLiteral("one more"), UpdateLogEntry::State::Active);
        QTRY_COMPARE(bar->value(), bar->maximum());
        // A running sheet refuses to close, so the phase has to change before close() can work.
        sheet->store()->setPhase(UpdatePhase::Done);
        sheet->close();
    }
};

// Widgets need a full QApplication, which this macro creates in a program that uses Qt Widgets.
QTEST_MAIN(TestUpdateSheet)
#include "tst_updatesheet.moc"
