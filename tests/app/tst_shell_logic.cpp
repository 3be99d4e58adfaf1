#include "app/ShellLogic.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace loomcast;
using namespace loomcast::shell;

class TestShellLogic : public QObject
{
    Q_OBJECT
private slots:
    void urls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("action");
        QTest::newRow("share") << "loomcast://share" << int(UrlAction::ShowWindowAndCheckInbox);
        QTest::newRow("share with path") << "loomcast://share/x?y=1" << int(UrlAction::ShowWindowAndCheckInbox);
        QTest::newRow("other host") << "loomcast://open" << int(UrlAction::ShowWindow);
        QTest::newRow("no host") << "loomcast:" << int(UrlAction::ShowWindow);
        QTest::newRow("host in upper case") << "loomcast://SHARE" << int(UrlAction::ShowWindowAndCheckInbox);
        QTest::newRow("other scheme") << "https://share" << int(UrlAction::Ignore);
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
        QCOMPARE(shell::urlArgument({"loomcast"}), std::nullopt);
        QCOMPARE(shell::urlArgument({"loomcast", "-platform", "loomcast://share"}),
                 std::optional<QUrl>(QUrl("loomcast://share")));
    }

    // A version change clears the saved frames; the same version keeps them.
    void savedFrames()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
        settings.setValue("windowFrames/main-window", QRect(10, 20, 800, 600));
        settings.setValue("loomcast.other", 1);
        QVERIFY(resetSavedFramesIfVersionChanged(settings, "1.0.0")); // first launch
        QVERIFY(!settings.contains("windowFrames/main-window"));
        QCOMPARE(settings.value("loomcast.windowStateVersion").toString(), QStringLiteral("1.0.0"));
        settings.setValue("windowFrames/main-window", QRect(10, 20, 800, 600));
        QVERIFY(!resetSavedFramesIfVersionChanged(settings, "1.0.0"));
        QVERIFY(settings.contains("windowFrames/main-window"));
        QVERIFY(resetSavedFramesIfVersionChanged(settings, "1.1.0"));
        QVERIFY(!settings.contains("windowFrames/main-window"));
        QVERIFY(settings.contains("loomcast.other"));
    }

    void raised()
    {
        QCOMPARE(raisedFrame(QRect(10, 20, 800, 600), QSize(840, 680)), QRect(10, 20, 840, 680));
        QCOMPARE(raisedFrame(QRect(10, 20, 1200, 900), QSize(840, 680)), QRect(10, 20, 1200, 900));
        QCOMPARE(raisedFrame(QRect(5, 5, 900, 600), QSize(840, 680)), QRect(5, 5, 900, 680));
    }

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
        QTest::newRow("none") << QStringList{} << "No devices found";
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
        QCOMPARE(body,
                 QStringLiteral("\n\n--- debug info ---\nThis info helps us support you. Feel free to remove it.\n"
                                "App Version: 1.4.0 (27)\nOS: Debian GNU/Linux 12\nDetected Devices:\n") +
                     deviceLines + QStringLiteral("\n--- debug info ---"));
        QVERIFY(!url.toString(QUrl::FullyEncoded).contains(QLatin1Char(' ')));
    }

    void requestBody()
    {
        const QJsonObject o = QJsonDocument::fromJson(updateRequestBody("1.2.3")).object();
        QCOMPARE(o.value("platform").toString(), QStringLiteral("linux"));
        QCOMPARE(o.value("version").toString(), QStringLiteral("1.2.3"));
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
        QTest::newRow("only update_available")
            << 200 << QByteArray(R"({"update_available":true})") << int(UpdateVerdict::Available) << first;
        QTest::newRow("version and notes")
            << 200
            << QByteArray(
                   R"({"success":true,"update_available":true,"latest_version":"2.0","release_notes":" Fixes\n"})")
            << int(UpdateVerdict::Available) << first + "\n\nLatest version: 2.0\n\nRelease notes:\n Fixes\n";
        QTest::newRow("blank notes") << 200 << QByteArray(R"({"update_available":true,"release_notes":" \n "})")
                                     << int(UpdateVerdict::Available) << first;
        QTest::newRow("up to date, equal")
            << 200 << QByteArray(R"({"success":true,"update_available":false,"latest_version":"1.0.0"})")
            << int(UpdateVerdict::UpToDate) << "No updates are available right now.\n\nCurrent version: 1.0.0";
        QTest::newRow("up to date, other") << 200 << QByteArray(R"({"update_available":false,"latest_version":"0.9"})")
                                           << int(UpdateVerdict::UpToDate) << "No updates are available right now.";
        const QString failed = "Could not check for updates. Please try again later.";
        QTest::newRow("success false") << 200 << QByteArray(R"({"success":false,"update_available":true})")
                                       << int(UpdateVerdict::Failed) << failed;
        QTest::newRow("missing flag") << 200 << QByteArray(R"({"success":true})") << int(UpdateVerdict::Failed)
                                      << failed;
        QTest::newRow("http 500") << 500 << QByteArray(R"({"update_available":true})") << int(UpdateVerdict::Failed)
                                  << failed;
        QTest::newRow("no reply") << 0 << QByteArray() << int(UpdateVerdict::Failed) << failed;
        QTest::newRow("not json") << 200 << QByteArray("<html>") << int(UpdateVerdict::Failed) << failed;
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

    void tones_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tone");
        QTest::newRow("plain") << "4 files transferred" << int(BannerTone::Green);
        QTest::newRow("partially") << "PARTIALLY sent" << int(BannerTone::Orange);
        QTest::newRow("not transferred") << "2 Not Transferred" << int(BannerTone::Orange);
        QTest::newRow("failed wins") << "Failed: 2 not transferred" << int(BannerTone::Red);
    }

    void tones()
    {
        QFETCH(QString, text);
        QFETCH(int, tone);
        QCOMPARE(int(bannerTone(text)), tone);
    }
};

QTEST_GUILESS_MAIN(TestShellLogic)
#include "tst_shell_logic.moc"
