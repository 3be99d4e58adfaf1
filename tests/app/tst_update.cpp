#include "app/UpdateChecker.h"
#include "ui_kit/DialogScript.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace loomcast;

// A one-reply HTTP server on 127.0.0.1 that records the request it got.
class UpdateServer : public QTcpServer
{
public:
    int status = 200;
    QByteArray body;
    QByteArray request;
    UpdateServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *s = nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                request += s->readAll();
                const qsizetype end = request.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const qsizetype length =
                    request.mid(request.indexOf("Content-Length:") + 15).split('\r').first().trimmed().toLongLong();
                if (request.size() < end + 4 + length)
                    return;
                s->write("HTTP/1.1 " + QByteArray::number(status) +
                         " X\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body);
                s->disconnectFromHost();
            });
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/v1/update.php").arg(serverPort()); }
};

class TestUpdate : public QObject
{
    Q_OBJECT
private slots:
    void check_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("available") << 200
                                   << QByteArray(R"({"success":true,"update_available":true,"latest_version":"9.0"})")
                                   << "Update Available" << QStringList{"Open Website", "OK"};
        QTest::newRow("up to date") << 200 << QByteArray(R"({"success":true,"update_available":false})")
                                    << "You\u2019re Up to Date" << QStringList{"OK"};
        QTest::newRow("success false") << 200 << QByteArray(R"({"success":false,"update_available":true})")
                                       << "Update Check Failed" << QStringList{"OK"};
        QTest::newRow("http 500") << 500 << QByteArray(R"({"update_available":true})") << "Update Check Failed"
                                  << QStringList{"OK"};
    }

    void check()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, title);
        QFETCH(QStringList, buttons);
        UpdateServer server;
        server.status = status;
        server.body = body;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        UpdateChecker checker;
        checker.setEndpoint(server.url());
        checker.setCurrentVersion("1.0.0");
        QList<QUrl> opened;
        checker.setWebsite("https://example.test/");
        checker.setUrlOpener([&](const QUrl &u) {
            opened << u;
            return true;
        });
        DialogScript script;
        script.push({buttons.first()});
        QVERIFY(checker.check(nullptr));
        QVERIFY(checker.isChecking());
        QVERIFY(!checker.check(nullptr)); // refused while one runs
        QTRY_COMPARE(script.presented().size(), 1);
        QCOMPARE(script.presented().first().title, title);
        QTRY_VERIFY(!checker.isChecking());
        const QByteArray req = server.request;
        QVERIFY(req.startsWith("POST /v1/update.php"));
        QVERIFY(req.contains("Accept: application/json"));
        const QJsonObject sent = QJsonDocument::fromJson(req.mid(req.indexOf("\r\n\r\n") + 4)).object();
        QCOMPARE(sent.value("platform").toString(), QStringLiteral("linux"));
        QCOMPARE(sent.value("version").toString(), QStringLiteral("1.0.0"));
        QCOMPARE(opened.size(), buttons.size() == 2 ? 1 : 0);
    }

    // "Open Website" without a website address says which setting is missing, as "Help" does;
    // with one it opens the site.
    void openWebsite_data()
    {
        QTest::addColumn<QString>("website");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<int>("opened");
        QTest::newRow("set") << "https://example.test/" << QStringList{"Update Available"} << 1;
        QTest::newRow("not set") << "" << QStringList{"Update Available", "Website Is Not Available"} << 0;
        QTest::newRow("not a web address")
            << "mailto:x@example.test" << QStringList{"Update Available", "Website Is Not Available"} << 0;
    }

    void openWebsite()
    {
        QFETCH(QString, website);
        QFETCH(QStringList, titles);
        QFETCH(int, opened);
        UpdateServer server;
        server.body = R"({"success":true,"update_available":true,"latest_version":"9.0"})";
        QVERIFY(server.listen(QHostAddress::LocalHost));
        UpdateChecker checker;
        checker.setEndpoint(server.url());
        checker.setCurrentVersion("1.0.0");
        checker.setWebsite(website);
        int count = 0;
        checker.setUrlOpener([&](const QUrl &) { return ++count > 0; });
        DialogScript script;
        script.push({QStringLiteral("Open Website")});
        script.push({QStringLiteral("OK")});
        QVERIFY(checker.check(nullptr));
        QTRY_COMPARE(script.presented().size(), titles.size());
        QTRY_VERIFY(!checker.isChecking()); // the check ended: no further alert can come
        QStringList shown;
        for (const auto &p : script.presented())
            shown << p.title;
        QCOMPARE(shown, titles);
        QCOMPARE(count, opened);
        if (titles.size() == 2)
            QCOMPARE(script.presented().last().message,
                     QStringLiteral("No website address is set. Set \"loomcast.websiteURL\" in %1 to the website's "
                                    "http or https address.")
                         .arg(QSettings().fileName()));
    }

    void unusableAddress_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("text");
        // Without an address, trying later cannot help: the alert names the setting instead.
        const QString unset = QStringLiteral("No update address is set. Set \"loomcast.updateURL\" in %1 to the "
                                             "update service's http or https address.")
                                  .arg(QSettings().fileName());
        QTest::newRow("empty") << "" << unset;
        QTest::newRow("invalid") << "ht tp://x" << unset;
        QTest::newRow("not http") << "ftp://127.0.0.1/update.php" << unset;
        QTest::newRow("unreachable") << "http://127.0.0.1:9/v1/update.php"
                                     << "Could not check for updates. Please try again later.";
    }

    void unusableAddress()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, text);
        UpdateChecker checker;
        checker.setEndpoint(endpoint);
        DialogScript script;
        script.push({"OK"});
        QVERIFY(checker.check(nullptr));
        QTRY_COMPARE(script.presented().size(), 1);
        QCOMPARE(script.presented().first().title, QStringLiteral("Update Check Failed"));
        QCOMPARE(script.presented().first().message, text);
        QTRY_VERIFY(!checker.isChecking());
    }
};

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
