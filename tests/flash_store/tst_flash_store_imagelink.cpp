/*
 * Runs ImageLinkClient against a local ImageServiceEmulator and checks which download details or
 * which error sentence comes out. Tests with a service let it listen and set its reply before the
 * client gets its base URL and sends the request. Besides the table of replies there are tests for
 * unusable base addresses, for the two time limits and for cancelling. The Timings scale is shared
 * by the whole process and no cleanup() resets it here, so a test that changes it sets it back to
 * 1 before its first check on the result.
 */
#include "ImageServiceEmulator.h"
#include "Watchdog.h"
#include "common/Timings.h"
#include "flash_store/ImageLinkClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace loomcast;
using loomcast::test::ImageServiceEmulator;

// QtTest runs only the private slots as tests, so the static functions before them can serve as
// builders of reply bodies.
class TestImageLink : public QObject
{
    Q_OBJECT

    static QByteArray withFile(const QJsonObject &file, const QJsonObject &download)
    {
        // Wraps the two parts in a reply marked as successful. Rows pass altered copies, so each
        // differs from an accepted reply in one field.
        return QJsonDocument(QJsonObject{{QStringLiteral("success"), true},
                                         {QStringLiteral("file"), file},
                                         {QStringLiteral("download"), download}})
            .toJson(QJsonDocument::Compact);
    }
    // A file entry that is accepted: a size above 0 and a hash of 64 characters, the length of a
    // SHA-256 in hex.
    static QJsonObject goodFile()
    {
        return {{QStringLiteral("filename"), QStringLiteral("a.loom.image")},
                {QStringLiteral("file_size_bytes"), 10},
                {QStringLiteral("file_hash_sha256"), QString(64, QLatin1Char('a'))}};
    }
    // The expiry time 5 lies far in the past and is still accepted, while 0 is refused. The
    // address is only compared, not fetched.
    static QJsonObject goodDownload()
    {
        return {{QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/x")},
                {QStringLiteral("expires_at_unix"), 5}};
    }

private slots:
    // Pairs a status and a body with the sentence the user gets; an empty sentence stands for
    // success.
    void replies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: success

        // Used when the reply reports success but a needed field is missing, empty, 0 or not
        // usable. The next text is for bodies that cannot be read as a reply at all, the third for
        // a plain refusal by the service.
        const QString incomplete = QStringLiteral("Server response incomplete. Please contact support.");
        const QString unexpected =
            QStringLiteral("The image service returned an unexpected response. Please try again later.");
        const QString serverError = QStringLiteral("Server error. Please try again later.");
        QJsonObject file = goodFile();
        QJsonObject download = goodDownload();

        QTest::newRow("complete") << 200 << withFile(file, download) << QString();
        QTest::newRow("success only") << 200 << QByteArray(R"({"success":true})") << incomplete;
        // The JSON objects are values, so changing this copy leaves the good one intact for the
        // rows below.
        QJsonObject f0 = file;
        f0[QStringLiteral("file_size_bytes")] = 0;
        QTest::newRow("size 0") << 200 << withFile(f0, download) << incomplete;
        QJsonObject noHash = file;
        noHash[QStringLiteral("file_hash_sha256")] = QString();
        QTest::newRow("empty hash") << 200 << withFile(noHash, download) << incomplete;
        QJsonObject d0 = download;
        d0[QStringLiteral("expires_at_unix")] = 0;
        QTest::newRow("expires 0") << 200 << withFile(file, d0) << incomplete;
        QJsonObject dMissing = download;
        dMissing.remove(QStringLiteral("expires_at_unix"));
        QTest::newRow("expires missing") << 200 << withFile(file, dMissing) << incomplete;
        QJsonObject dUrl = download;
        dUrl[QStringLiteral("url")] = QString();
        QTest::newRow("empty url") << 200 << withFile(file, dUrl) << incomplete;
        // Only a web address may be fetched: other schemes would copy local data.
        for (const char *url : {"file:///dev/zero", "data:,aaaa", "qrc:/x", "ftp://127.0.0.1/x", "http:/x"}) {
            // The last address, "http:/x", has a web scheme but no host, so checking the scheme
            // alone would let it through.
            QJsonObject d = download;
            d[QStringLiteral("url")] = QString::fromLatin1(url);
            QTest::newRow(url) << 200 << withFile(file, d) << incomplete;
        }
        // The padding alone is 2 << 20 = 2097152 bytes. The body is valid JSON without file
        // details and would otherwise count as incomplete, so the other sentence shows that the
        // size limit took effect.
        QTest::newRow("reply over its limit")
            << 200 << QByteArray(R"({"success":true,"pad":")" + QByteArray(2 << 20, 'p') + R"("})") << unexpected;
        // Both parts are good, but a missing success member must be taken neither as true nor as
        // false; false would give the server error text.
        QTest::newRow("no success member")
            << 200
            << QJsonDocument(QJsonObject{{QStringLiteral("file"), file}, {QStringLiteral("download"), download}})
                   .toJson()
            << unexpected;
        QTest::newRow("not available") << 200
                                       << QByteArray(
                                              R"({"success":false,"error":"product_not_available_for_platform"})")
                                       << ImageLinkClient::platformNotAvailableText();
        QTest::newRow("false without code") << 200 << QByteArray(R"({"success":false})") << serverError;
        QTest::newRow("false other code") << 200 << QByteArray(R"({"success":false,"error":"bad"})") << serverError;
        // The code has a space before it and a line break after it, and must still be recognised.
        QTest::newRow("429 rate_limited") << 429 << QByteArray(R"({"error":" rate_limited\n"})")
                                          << QStringLiteral("Too many requests. Please try again in a moment.");
        QTest::newRow("429 too_many_requests") << 429 << QByteArray(R"({"error":"too_many_requests"})")
                                               << QStringLiteral("Too many requests. Please try again in a moment.");
        // Status 429 alone does not lead to the "Too many requests" text; that takes one of the
        // two codes in the body. Without a code the sentence names the status.
        QTest::newRow("429 empty") << 429 << QByteArray()
                                   << QStringLiteral("Server error (HTTP 429). Please try again later.");
        QTest::newRow("503 empty") << 503 << QByteArray()
                                   << QStringLiteral("Server error (HTTP 503). Please try again later.");
        // A code the client has no sentence for is shown as it is. The HTML body in the next row
        // holds none, so the status number is shown instead.
        QTest::newRow("500 code") << 500 << QByteArray(R"({"error":"db_down"})")
                                  << QStringLiteral("Server error: db_down");
        QTest::newRow("502 html") << 502 << QByteArray("<html>bad gateway</html>")
                                  << QStringLiteral("Server error (HTTP 502). Please try again later.");
        QTest::newRow("invalid json") << 200 << QByteArray("{not json") << unexpected;
        // The length is given because the zero byte would otherwise end the string: 3 bytes and
        // the 7 letters of "garbage" make 10.
        QTest::newRow("not utf-8") << 200 << QByteArray("\xff\xfe\x00garbage", 10) << unexpected;
    }

    // Checks the outcome first and then the request the service received, which must be the same
    // for good and bad replies.
    void replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        ImageServiceEmulator service;
        QVERIFY(service.listen());
        service.setLinkReply({status, body, 0});
        ImageLinkClient client(service.baseURL(), nullptr);
        auto result = loomcast::test::syncWait(client.fetchImageLink(QStringLiteral("linux/armv6")));
        QVERIFY(result.has_value());
        if (error.isEmpty()) {
            QVERIFY2(result->has_value(), result->has_value() ? "" : qPrintable(result->error().message));
            // These are the values of goodFile() and goodDownload(), as only the "complete" row
            // expects success.
            QCOMPARE((*result)->fileSize, 10);
            QCOMPARE((*result)->downloadURL, QUrl(QStringLiteral("http://127.0.0.1:1/x")));
        } else {
            QVERIFY(!result->has_value());
            QCOMPARE(result->error().message, error);
        }
        // The request itself.
        QCOMPARE(service.requests().size(), 1);
        const auto &request = service.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QStringLiteral("/v1/image.php"));
        QCOMPARE(request.headers.value("user-agent"), QByteArray("Loomcast-Linux"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
        QCOMPARE(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("platform")).toString(),
                 QStringLiteral("linux/armv6"));
    }

    void unsetAddressFailsCleanly_data()
    {
        QTest::addColumn<QString>("base");
        // None of the three is a web address: nothing at all, a name that parses as a mere path,
        // and a scheme for local files.
        QTest::newRow("empty") << QString();
        QTest::newRow("no scheme") << QStringLiteral("images.example");
        QTest::newRow("file scheme") << QStringLiteral("file:///etc");
    }
    // No emulator runs here, so the error has to come from the check of the address.
    void unsetAddressFailsCleanly()
    {
        QFETCH(QString, base);
        ImageLinkClient client(QUrl(base), nullptr);
        auto result = loomcast::test::syncWait(client.fetchImageLink(QStringLiteral("linux/arm64")));
        QVERIFY(result.has_value() && !result->has_value());
        // Says what is missing and where it goes, not "try again later".
        const QString message = result->error().message;
        QCOMPARE(message, ImageLinkClient::notConfiguredText());
        QVERIFY(message.startsWith(QStringLiteral("No image service address is set.")));
        // The message has to name the setting and the file it belongs in, so that the user can act
        // on it.
        QVERIFY(message.contains(QStringLiteral("\"loomcast.imageServiceBaseURL\"")));
        QVERIFY(message.contains(QSettings().fileName()));
    }

    // A reply that trickles in never falls silent: the request ends at its total limit with a
    // sentence, its connection closed.
    void trickleEndsAtTotalLimit()
    {
        ImageServiceEmulator service;
        QVERIFY(service.listen());
        // A gap of 20 ms is far below the 600 ms silence limit, so only the total limit of 1.2 s
        // can end the request. The body must take longer than that to send.
        service.setLinkReply({.status = 200, .body = service.okBody(), .trickleMs = 20});
        Timings::setScale(0.02); // silence 30 s -> 600 ms (never reached), total 60 s -> 1.2 s
        ImageLinkClient client(service.baseURL(), nullptr);
        // The 20 s are the test's own limit. If the client never gave up, the test would fail with
        // a message instead of hanging.
        auto result =
            loomcast::test::syncWait(client.fetchImageLink(QStringLiteral("linux/arm64")), std::chrono::seconds(20));
        // Reset before the checks, because a failing check returns from the test and would leave
        // the short scale to the tests after it.
        Timings::setScale(1.0);
        QVERIFY2(result.has_value(), "the request did not end");
        QVERIFY(!result->has_value());
        QVERIFY(result->error().isTimedOut());
        QCOMPARE(result->error().message, QStringLiteral("The request timed out."));
        // The service notices the closed connection only when the event loop runs, so this is
        // polled.
        QTRY_COMPARE(service.openConnections(), 0);
    }

    // Cancelling ends the request at once and closes its connection.
    void cancelClosesTheConnection()
    {
        ImageServiceEmulator service;
        QVERIFY(service.listen());
        // Sending slowly keeps the reply unfinished until the cancel arrives.
        service.setLinkReply({.status = 200, .body = service.okBody(), .trickleMs = 50});
        ImageLinkClient client(service.baseURL(), nullptr);
        const CancelToken token = CancelToken::create();
        QCoro::Task<Result<ImageDownloadInfo>> request = client.fetchImageLink(QStringLiteral("linux/arm64"), token);
        // Waits for the connection, so that the cancel hits a request under way and not one that
        // has yet to connect.
        QTRY_COMPARE(service.openConnections(), 1);
        token.cancel();
        // 5 s is well below the unscaled 30 s silence limit, so a timeout cannot pass for the
        // cancellation.
        auto result = loomcast::test::syncWait(std::move(request), std::chrono::seconds(5));
        QVERIFY(result.has_value() && !result->has_value());
        QVERIFY(result->error().isCancelled());
        QTRY_COMPARE(service.openConnections(), 0);
        // A cancelled request must not connect a second time.
        QCOMPARE(service.acceptedConnections(), 1);
    }

    void slowServiceTimesOut()
    {
        ImageServiceEmulator service;
        QVERIFY(service.listen());
        // The service holds back for 5000 ms, far longer than the 300 ms of silence the client
        // allows at this scale.
        service.setLinkReply({200, service.okBody(), 5000});
        Timings::setScale(0.01); // 30 s -> 300 ms
        ImageLinkClient client(service.baseURL(), nullptr);
        auto result = loomcast::test::syncWait(client.fetchImageLink(QStringLiteral("linux/arm64")));
        // Reset before the checks for the same reason as in trickleEndsAtTotalLimit().
        Timings::setScale(1.0);
        QVERIFY(result.has_value() && !result->has_value());
        QVERIFY(result->error().isTimedOut());
    }
};

QTEST_GUILESS_MAIN(TestImageLink)
#include "tst_flash_store_imagelink.moc"
