/*
 * Feeds fixed inputs to the shell's decision functions and compares what comes back: the footer's
 * text and tone, the action for a URL, saved window frames, version and support mail texts, and
 * the wording of update checks and banners. Most tests are tables, where a function ending in
 * "_data" lists named rows and its partner runs once per row. The footer tables hold short names
 * that one helper turns into status lines, and another helper turns the resulting colour back into
 * a word. No state passes between the tests except the plural forms installed before the first of
 * them.
 */
#include "app/FooterLine.h"
#include "app/ShellLogic.h"
#include "common/EnglishPlurals.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace loomcast;
using namespace loomcast::shell;

namespace {
// The status lines the device store writes, by a short name.
StatusLine statusLine(const QString &name)
{
    // A name that is not in this table yields a default-constructed line and no error, so a
    // misspelt name in a row shows up only as a wrong footer text or tone.
    const QHash<QString, StatusLine> lines{
        {"scanning", {"Scanning network…", StatusType::warning, StatusKind::scanning}},
        {"count", {"2 devices found", StatusType::success, StatusKind::deviceCount}},
        {"restart triggered", {"Restart triggered.", StatusType::warning, StatusKind::restart}},
        {"restart back", {"Restart complete: the device answers again.", StatusType::success, StatusKind::restart}},
        {"restart lost", {"Restart failed: the device did not come back.", StatusType::error, StatusKind::restart}},
        {"sync done", {"Sync completed.", StatusType::success, StatusKind::sync}},
        {"sent", {"4 files sent", StatusType::success, StatusKind::transfer}},
        {"not sent", {"Sending failed: rose.pes", StatusType::error, StatusKind::transfer}},
        {"info", {"Sync running…", StatusType::info, StatusKind::sync}},
    };
    return lines.value(name);
}

// Turns a tone into a word so that rows can state it as plain text and a failure prints something
// readable. No tone becomes a null string, which compares equal to the "" in the rows.
QString toneName(const std::optional<ColorRole> &tone)
{
    if (!tone)
        return {};
    switch (*tone) {
    case ColorRole::Green:
        return "green";
    case ColorRole::Orange:
        return "orange";
    case ColorRole::Red:
        return "red";
    // No row expects "other", so a footer that picks a role besides these three fails its row.
    default:
        return "other";
    }
}
} // namespace

// Qt Test pairs each slot with the slot of the same name plus "_data". Renaming only one of the
// two breaks the pair, and QFETCH then finds no columns.
class TestShellLogic : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once, ahead of the other slots, so the rows expecting "1 device found"
    // and "2 devices found" run with the plural forms in place.
    void initTestCase() { EnglishPlurals::install(); }

    // The footer says what was found and checked. Columns: the device store's newest line, the
    // failure standing beside it, whether an adapter is shown, whether discovery works, the
    // adapters listed / answering / marked not responding, and what the footer shows.
    void footer_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("selection");
        QTest::addColumn<bool>("discovery");
        QTest::addColumn<QList<int>>("adapters");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tone");
        using L = QList<int>;
        // L holds the adapters listed, answering and marked not responding, in that order. With
        // discovery working, the scanning line is shown as the store wrote it, whether or not an
        // adapter is selected.
        QTest::newRow("scanning with discovery") << "scanning"
                                                 << "" << true << true << L{0, 0, 0} << "Scanning network…"
                                                 << "orange";
        QTest::newRow("scanning with discovery, nothing selected")
            << "scanning"
            << "" << false << true << L{0, 0, 0} << "Scanning network…"
            << "orange";
        // Without discovery the store's "Scanning network…" is not shown, and the adapter counts
        // decide instead. Zero listed gives "No devices found." without a tone.
        QTest::newRow("scan without discovery, nothing listed")
            << "scanning"
            << "" << true << false << L{0, 0, 0} << "No devices found."
            << "";
        QTest::newRow("scan without discovery, nothing selected") << "scanning"
                                                                  << "" << false << false << L{1, 0, 0} << ""
                                                                  << "";
        // One listed, none answering, none marked: 1 - 0 - 0 = 1 adapter is still open, so the
        // footer waits rather than reporting a result.
        QTest::newRow("scan without discovery, added adapter asked")
            << "scanning"
            << "" << true << false << L{1, 0, 0} << "Waiting for the devices to answer…"
            << "";
        // The answer of an added adapter is enough for a green count, although the store's newest
        // line is still the scanning one.
        QTest::newRow("scan without discovery, added adapter answers")
            << "scanning"
            << "" << true << false << L{1, 1, 0} << "1 device found"
            << "green";
        // Both adapters are marked not responding, so 2 - 0 - 2 = 0 are open and the result is
        // final. The store's own line says "2 devices found" in green, yet the footer must not
        // repeat it.
        QTest::newRow("count, two listed, none answers") << "count"
                                                         << "" << true << true << L{2, 0, 2} << "No device answers."
                                                         << "orange";
        QTest::newRow("count, two listed, none answers, no discovery")
            << "count"
            << "" << true << false << L{2, 0, 2} << "No device answers."
            << "orange";
        // The count shown is that of the answering adapters: the store's line says 2, the footer
        // says 1.
        QTest::newRow("count, two listed, one answers") << "count"
                                                        << "" << true << true << L{2, 1, 1} << "1 device found"
                                                        << "green";
        QTest::newRow("count, two answer") << "count"
                                           << "" << true << true << L{2, 2, 0} << "2 devices found"
                                           << "green";
        // Two listed, one marked and none answering leaves 2 - 0 - 1 = 1 open, so it is too early
        // for "No device answers."
        QTest::newRow("count, one still asked")
            << "count"
            << "" << true << true << L{2, 0, 1} << "Waiting for the devices to answer…"
            << "";
        QTest::newRow("count, nothing listed") << "count"
                                               << "" << true << true << L{0, 0, 0} << "No devices found."
                                               << "";
        // A count appears only beside a selected adapter. The failure two rows further down shows
        // without one.
        QTest::newRow("count, nothing selected") << "count"
                                                 << "" << false << true << L{2, 2, 0} << ""
                                                 << "";
        // The standing failure outranks the newer count, so a later scan cannot wipe a failure off
        // the footer.
        QTest::newRow("count after a restart failure")
            << "count"
            << "restart lost" << true << true << L{2, 2, 0} << "Restart failed: the device did not come back."
            << "red";
        QTest::newRow("restart failure, nothing selected")
            << "count"
            << "restart lost" << false << true << L{2, 2, 0} << "Restart failed: the device did not come back."
            << "red";
        // A success of another kind does not displace the failure either: the sync line is newer,
        // but the restart failure stays.
        QTest::newRow("sync success after a restart failure")
            << "sync done"
            << "restart lost" << true << true << L{1, 1, 0} << "Restart failed: the device did not come back."
            << "red";
        QTest::newRow("restart triggered") << "restart triggered"
                                           << "" << true << true << L{1, 1, 0} << "Restart triggered."
                                           << "orange";
        QTest::newRow("restart came back")
            << "restart back"
            << "" << true << true << L{1, 1, 0} << "Restart complete: the device answers again."
            << "green";
        // Here the newest line and the standing failure are the same message, and it must appear
        // just once.
        QTest::newRow("restart lost") << "restart lost"
                                      << "restart lost" << true << true << L{1, 0, 1}
                                      << "Restart failed: the device did not come back."
                                      << "red";
        // A transfer's outcome is shown even with nothing selected, unlike a count or plain
        // information.
        QTest::newRow("transfer success") << "sent"
                                          << "" << false << true << L{1, 1, 0} << "4 files sent"
                                          << "green";
        QTest::newRow("scan count after a transfer failure")
            << "count"
            << "not sent" << true << true << L{1, 1, 0} << "Sending failed: rose.pes"
            << "red";
        // Information has no tone, and as the next row shows, it disappears when nothing is
        // selected.
        QTest::newRow("plain information") << "info"
                                           << "" << true << true << L{1, 1, 0} << "Sync running…"
                                           << "";
        QTest::newRow("plain information, nothing selected") << "info"
                                                             << "" << false << true << L{1, 1, 0} << ""
                                                             << "";
    }

    void footer()
    {
        QFETCH(QString, status);
        QFETCH(QString, failure);
        QFETCH(bool, selection);
        QFETCH(bool, discovery);
        QFETCH(QList<int>, adapters);
        QFETCH(QString, text);
        QFETCH(QString, tone);
        // Store failure and banner keep their initial values here; the next test covers them.
        footer::Input in;
        in.selection = selection;
        in.status = statusLine(status);
        // An empty name has to leave the field alone. Assigning statusLine("") would put a
        // default-constructed line there instead of no failure.
        if (!failure.isEmpty())
            in.standingFailure = statusLine(failure);
        in.discoveryAvailable = discovery;
        // Reads three entries by index, so a row's list must have exactly this length and order.
        in.adapters = {adapters[0], adapters[1], adapters[2]};
        const footer::Line line = footer::footerLine(in);
        QCOMPARE(line.text, text);
        QCOMPARE(toneName(line.tone), tone);
        // Only a banner can be closed, and no row of this table sets one.
        QVERIFY(!line.closable);
    }

    // The shown adapter's own failure comes first; its share banner (a transfer outcome) takes
    // the place of a transfer failure of the device store, but not of a restart's failure.
    void footerBannersAndStoreFailures_data()
    {
        QTest::addColumn<bool>("storeFailure");
        QTest::addColumn<bool>("banner");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("closable");
        // Together the rows fix the order of precedence: the adapter's own failure, a standing
        // restart failure, the banner, a standing transfer failure, then the count. This row sets
        // the first three at once, and the first wins.
        QTest::newRow("store failure first") << true << true << "restart lost"
                                             << "Upload failed." << false;
        // "not sent" and "restart lost" are both errors; what separates this row from the next is
        // their kind, transfer against restart.
        QTest::newRow("banner over a transfer failure") << false << true << "not sent"
                                                        << "3 files sent" << true;
        QTest::newRow("restart failure over a banner") << false << true << "restart lost"
                                                       << "Restart failed: the device did not come back." << false;
        QTest::newRow("banner over the count") << false << true << ""
                                               << "3 files sent" << true;
    }

    void footerBannersAndStoreFailures()
    {
        QFETCH(bool, storeFailure);
        QFETCH(bool, banner);
        QFETCH(QString, failure);
        QFETCH(QString, text);
        QFETCH(bool, closable);
        footer::Input in;
        in.selection = true;
        in.status = statusLine("count");
        // One adapter listed and answering would by itself give "1 device found", so the expected
        // texts can come only from the failures or the banner.
        in.adapters = {1, 1, 0};
        if (storeFailure)
            in.storeFailure = QStringLiteral("Upload failed.");
        if (banner)
            in.banner = QStringLiteral("3 files sent");
        if (!failure.isEmpty())
            in.standingFailure = statusLine(failure);
        const footer::Line line = footer::footerLine(in);
        QCOMPARE(line.text, text);
        QCOMPARE(line.closable, closable);
        in.selection = false; // nothing of a store shows without one
        // Asks again with the same input apart from the selection. The check covers only what must
        // be gone; which line takes its place depends on the row.
        QVERIFY(footer::footerLine(in).text != QLatin1String("Upload failed.") && !footer::footerLine(in).closable);
    }

    void urls_data()
    {
        QTest::addColumn<QString>("url");
        // The enum travels as an int, so it needs no registration as a meta type and a mismatch
        // prints as a number.
        QTest::addColumn<int>("action");
        QTest::newRow("share") << "loomcast://share" << int(UrlAction::ShowWindowAndCheckInbox);
        // Path and query play no part: "/x?y=1" leads to the same action as the bare host.
        QTest::newRow("share with path") << "loomcast://share/x?y=1" << int(UrlAction::ShowWindowAndCheckInbox);
        QTest::newRow("other host") << "loomcast://open" << int(UrlAction::ShowWindow);
        // The scheme matches but the host is empty, which counts as any other host.
        QTest::newRow("no host") << "loomcast:" << int(UrlAction::ShowWindow);
        // QUrl lowercases the host while parsing, so the comparison sees "share".
        QTest::newRow("host in upper case") << "loomcast://SHARE" << int(UrlAction::ShowWindowAndCheckInbox);
        // The scheme decides before the host does: "share" under https must not open the inbox.
        QTest::newRow("other scheme") << "https://share" << int(UrlAction::Ignore);
        // Without a colon QUrl reads "share" as a relative path, leaving both scheme and host
        // empty.
        QTest::newRow("no scheme") << "share" << int(UrlAction::Ignore);
    }

    void urls()
    {
        QFETCH(QString, url);
        QFETCH(int, action);
        QCOMPARE(int(actionForUrl(QUrl(url))), action);
    }

    void urlArgument()
    {
        // The qualifier is needed because this slot has the same name and would hide the function
        // in the namespace.
        QCOMPARE(shell::urlArgument({"loomcast"}), std::nullopt);
        // The URL is found behind other arguments: "-platform" is passed over, not taken for a URL
        // or an end of the search.
        QCOMPARE(shell::urlArgument({"loomcast", "-platform", "loomcast://share"}),
                 std::optional<QUrl>(QUrl("loomcast://share")));
    }

    // A version change clears the saved frames; the same version keeps them.
    void savedFrames()
    {
        // An INI file in a temporary directory keeps the user's real settings out of the test.
        QTemporaryDir dir;
        QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
        settings.setValue("windowFrames/main-window", QRect(10, 20, 800, 600));
        settings.setValue("loomcast.other", 1);
        // No version is stored yet, and that counts as a change: the frame goes, the result is
        // true and "1.0.0" is written. The following calls depend on that stored version.
        QVERIFY(resetSavedFramesIfVersionChanged(settings, "1.0.0")); // first launch
        QVERIFY(!settings.contains("windowFrames/main-window"));
        QCOMPARE(settings.value("loomcast.windowStateVersion").toString(), QStringLiteral("1.0.0"));
        // The first call removed the frame, so it has to be put back before the unchanged version
        // can be shown to keep it.
        settings.setValue("windowFrames/main-window", QRect(10, 20, 800, 600));
        QVERIFY(!resetSavedFramesIfVersionChanged(settings, "1.0.0"));
        QVERIFY(settings.contains("windowFrames/main-window"));
        QVERIFY(resetSavedFramesIfVersionChanged(settings, "1.1.0"));
        QVERIFY(!settings.contains("windowFrames/main-window"));
        // The reset is limited to the frames; an unrelated key survives both resets.
        QVERIFY(settings.contains("loomcast.other"));
    }

    // Width and height are raised separately to the minimum while the top left corner stays. 800 x
    // 600 becomes 840 x 680, 1200 x 900 is left alone, and 900 x 600 changes only its height, to
    // 680.
    void raised()
    {
        QCOMPARE(raisedFrame(QRect(10, 20, 800, 600), QSize(840, 680)), QRect(10, 20, 840, 680));
        QCOMPARE(raisedFrame(QRect(10, 20, 1200, 900), QSize(840, 680)), QRect(10, 20, 1200, 900));
        QCOMPARE(raisedFrame(QRect(5, 5, 900, 600), QSize(840, 680)), QRect(5, 5, 900, 680));
    }

    // The build appears in brackets only when it is present and differs from the version. With
    // neither known, an en dash stands in, so the text is not empty.
    void versionText_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("text");
        QTest::newRow("build") << "1.4.0"
                               << "27"
                               << "1.4.0 (27)";
        QTest::newRow("same") << "1.4.0"
                              << "1.4.0"
                              << "1.4.0";
        QTest::newRow("no build") << "1.4.0"
                                  << ""
                                  << "1.4.0";
        QTest::newRow("no version") << ""
                                    << ""
                                    << "\u2013";
    }

    void versionText()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, text);
        QCOMPARE(appVersionText(version, build), text);
    }

    void supportMail_data()
    {
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<QString>("deviceLines");
        QTest::newRow("two") << QStringList{"loomcast-a1.local", "loomcast-b2.local"}
                             << "- loomcast-a1.local\n- loomcast-b2.local";
        // An empty list gives a sentence without the "- " that starts a host's line.
        QTest::newRow("none") << QStringList{} << "No devices found";
        // These characters have a meaning of their own in a URL. Left unencoded, the "&" would end
        // the body after "- a" and the "#" would start a fragment.
        QTest::newRow("odd host") << QStringList{"a&b=c#d+e%f.local"} << "- a&b=c#d+e%f.local";
    }

    // The mail as a URL: address, subject and body survive the encoding intact.
    void supportMail()
    {
        QFETCH(QStringList, hosts);
        QFETCH(QString, deviceLines);
        const QUrl url = supportMailUrl("help@example.test", "1.4.0 (27)", "Debian GNU/Linux 12", hosts);
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        QCOMPARE(url.path(), QStringLiteral("help@example.test"));
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded), QStringLiteral("Support Request: Loomcast"));
        const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
        // Compared as a whole, so the two leading line breaks, both marker lines and the missing
        // line break at the end are fixed too.
        QCOMPARE(body,
                 QStringLiteral("\n\n--- debug info ---\nThis info helps us support you. Feel free to remove it.\n"
                                "App Version: 1.4.0 (27)\nOS: Debian GNU/Linux 12\nDetected Devices:\n") +
                     deviceLines + QStringLiteral("\n--- debug info ---"));
        // A decoded comparison cannot show whether spaces were encoded, so the encoded form is
        // checked by itself.
        QVERIFY(!url.toString(QUrl::FullyEncoded).contains(QLatin1Char(' ')));
    }

    void requestBody()
    {
        // Bytes that do not parse give an empty object, and both comparisons then fail on an empty
        // string.
        const QJsonObject o = QJsonDocument::fromJson(updateRequestBody("1.2.3")).object();
        QCOMPARE(o.value("platform").toString(), QStringLiteral("linux"));
        QCOMPARE(o.value("version").toString(), QStringLiteral("1.2.3"));
        // Checks the raw bytes, since parsing would hide the order of the keys and any whitespace
        // between them. The quote in the version must be escaped, or the parse below loses it.
        QVERIFY(updateRequestBody("1\"2").startsWith("{\"platform\":\"linux\",\"version\":"));
        QCOMPARE(QJsonDocument::fromJson(updateRequestBody("1\"2")).object().value("version").toString(),
                 QStringLiteral("1\"2"));
    }

    void verdicts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        const QString first =
            "A newer version of Loomcast is available. Please download and install it from our website.";
        // A reply without "success" is accepted; only an explicit false, as in a later row, turns
        // it into a failure.
        QTest::newRow("only update_available")
            << 200 << QByteArray(R"({"update_available":true})") << int(UpdateVerdict::Available) << first;
        // The notes are appended unchanged, with their leading space and closing line break.
        QTest::newRow("version and notes")
            << 200
            << QByteArray(
                   R"({"success":true,"update_available":true,"latest_version":"2.0","release_notes":" Fixes\n"})")
            << int(UpdateVerdict::Available) << first + "\n\nLatest version: 2.0\n\nRelease notes:\n Fixes\n";
        // Notes made up of whitespace count as none, so no empty "Release notes:" section appears.
        QTest::newRow("blank notes") << 200 << QByteArray(R"({"update_available":true,"release_notes":" \n "})")
                                     << int(UpdateVerdict::Available) << first;
        // The check runs as version "1.0.0". The current version is named only when the reply's
        // latest version equals it; the "0.9" of the next row adds nothing.
        QTest::newRow("up to date, equal")
            << 200 << QByteArray(R"({"success":true,"update_available":false,"latest_version":"1.0.0"})")
            << int(UpdateVerdict::UpToDate) << "No updates are available right now.\n\nCurrent version: 1.0.0";
        QTest::newRow("up to date, other") << 200 << QByteArray(R"({"update_available":false,"latest_version":"0.9"})")
                                           << int(UpdateVerdict::UpToDate) << "No updates are available right now.";
        const QString failed = "Could not check for updates. Please try again later.";
        // The explicit failure outweighs the update flag beside it.
        QTest::newRow("success false") << 200 << QByteArray(R"({"success":false,"update_available":true})")
                                       << int(UpdateVerdict::Failed) << failed;
        // A missing flag is a failed check, not "no update", so the user is not told wrongly that
        // the program is up to date.
        QTest::newRow("missing flag") << 200 << QByteArray(R"({"success":true})") << int(UpdateVerdict::Failed)
                                      << failed;
        // The body alone would announce an update; the HTTP status overrules it.
        QTest::newRow("http 500") << 500 << QByteArray(R"({"update_available":true})") << int(UpdateVerdict::Failed)
                                  << failed;
        QTest::newRow("no reply") << 0 << QByteArray() << int(UpdateVerdict::Failed) << failed;
        QTest::newRow("not json") << 200 << QByteArray("<html>") << int(UpdateVerdict::Failed) << failed;
        // The flag must be a JSON boolean. The string "yes" is not converted.
        QTest::newRow("wrong type") << 200 << QByteArray(R"({"update_available":"yes"})") << int(UpdateVerdict::Failed)
                                    << failed;
    }

    void verdicts()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const UpdateVerdict v = evaluateUpdateReply(status, body, "1.0.0");
        QCOMPARE(int(v.kind), kind);
        QCOMPARE(v.text, text);
    }

    // The tone is read from the words of the text, regardless of case, and green is what remains
    // when no word matches.
    void tones_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tone");
        QTest::newRow("plain") << "4 files transferred" << int(BannerTone::Green);
        QTest::newRow("partially") << "PARTIALLY sent" << int(BannerTone::Orange);
        QTest::newRow("not transferred") << "2 Not Transferred" << int(BannerTone::Orange);
        // Contains a word for red and one for orange, which fixes that red is chosen first.
        QTest::newRow("failed wins") << "Failed: 2 not transferred" << int(BannerTone::Red);
    }

    void tones()
    {
        QFETCH(QString, text);
        QFETCH(int, tone);
        QCOMPARE(int(bannerTone(text)), tone);
    }
};

// Runs with a QCoreApplication and so needs no display; a test added here must not create widgets.
QTEST_GUILESS_MAIN(TestShellLogic)
#include "tst_shell_logic.moc"
