/*
 * Tests LoomAPIClient by sending real requests to a FakeAdapter in the same process. init() makes
 * a new adapter and client for every test and data row; a test scripts the answer for a method and
 * path, sends the request, then compares the Result and what the adapter recorded. Most tests
 * block in syncWait(), whose watchdog adds an outer layer around the Result. The time scale is
 * global to the process, so it is reset before and after each test.
 */
#include "FakeAdapter.h"
#include "Watchdog.h"
#include "adapter_api/DeviceRecords.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/Timings.h"

#include <QTimer>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

// Lets Error::Kind be the type of a data column, since addColumn() and QFETCH pass their values
// through the metatype system.
Q_DECLARE_METATYPE(loomcast::Error::Kind)

class TestClient : public QObject
{
    Q_OBJECT
    FakeAdapter *m_adapter = nullptr;
    LoomAPIClient *m_client = nullptr;

    // Takes the value out of the Result unchecked, so it suits only paths that give a valid
    // address. Invalid hosts go through makeURL() directly.
    QUrl url(const QString &path, std::optional<QueryItems> query = std::nullopt)
    {
        return *LoomAPIClient::makeURL(m_adapter->host(), path, query);
    }

    // Runs `task`, putting its result in `out` when it ends.
    template <typename R> static QCoro::Task<> collect(QCoro::Task<Result<R>> task, std::optional<Result<R>> *out)
    {
        // The task is a parameter by value, so it lives in this coroutine's frame while it is
        // suspended. `out` is a bare pointer: the caller's optional must outlive the coroutine,
        // and it stays empty until the request has ended.
        Result<R> r = co_await std::move(task);
        *out = std::move(r);
    }

    template <typename R> Result<R> get(const QString &path)
    {
        // Two layers come back. The outer one is empty when syncWait() gave up; it is turned into
        // an ordinary error with the text "watchdog", so callers have a single Result to check.
        auto r = syncWait(m_client->request<R>(url(path), HTTPMethod::GET, std::nullopt, 10s));
        if (!r)
            return std::unexpected(Error(QStringLiteral("watchdog")));
        return *r;
    }

private slots:
    void init()
    {
        Timings::setScale(1.0);
        m_adapter = new FakeAdapter(this);
        QVERIFY(m_adapter->listenOnFreeAddress());
        m_client = new LoomAPIClient(QStringLiteral("macos-0000-test"), this);
    }

    void cleanup()
    {
        delete m_client;
        delete m_adapter;
        // Undoes a scale set by the test, also when a failed check made it return early.
        Timings::setScale(1.0);
    }

    // shared() is the client that was installed, never one made on first use.
    void sharedIsTheInstalledClient()
    {
        LoomAPIClient::setShared(m_client);
        QCOMPARE(&LoomAPIClient::shared(), m_client);
        // Takes the client out again, as cleanup() deletes it next.
        LoomAPIClient::setShared(nullptr);
    }

    void makeURL_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("path");
        // Tells a missing query from an empty one: false passes nullopt, true with an empty list
        // passes an empty QueryItems. Neither may leave a "?" in the address.
        QTest::addColumn<bool>("withQuery");
        QTest::addColumn<QStringList>("query"); // name, value, name, value ...
        QTest::addColumn<QString>("expected");  // empty: invalid

        // Blanks and dots around the host are dropped, and the port 5303 is added by makeURL().
        QTest::newRow("blank before, dot after")
            << " 192.168.1.20."
            << "/api/device" << false << QStringList{} << "http://192.168.1.20:5303/api/device";
        QTest::newRow("dots both ends") << "..192.168.1.20.."
                                        << "/api/device" << false << QStringList{}
                                        << "http://192.168.1.20:5303/api/device";
        QTest::newRow("newline and tab") << "\tloomcast-a.local\n"
                                         << "/api/device" << false << QStringList{}
                                         << "http://loomcast-a.local:5303/api/device";
        // A name with an empty value is not the same as no name: "path=" has to arrive.
        QTest::newRow("empty value still written")
            << "192.168.1.20"
            << "/api/files" << true << QStringList{"path", ""} << "http://192.168.1.20:5303/api/files?path=";
        QTest::newRow("empty query list has no ?")
            << "192.168.1.20"
            << "/api/files" << true << QStringList{} << "http://192.168.1.20:5303/api/files";
        // Each character that means something in a query has to be escaped. An unescaped & or #
        // would end the value early, and many servers read + as a blank. The ü becomes its two
        // UTF-8 bytes, %C3%BC.
        QTest::newRow("reserved and non-ASCII") << "h.local"
                                                << "/api/files" << true << QStringList{"path", "A B/C+D#&ü=%"}
                                                << "http://h.local:5303/api/files?path=A%20B%2FC%2BD%23%26%C3%BC%3D%25";
        QTest::newRow("pairs in order") << "h"
                                        << "/api/x" << true << QStringList{"b", "2", "a", "1"}
                                        << "http://h:5303/api/x?b=2&a=1";
        // Without the brackets the port could not be told from the last group of the address.
        QTest::newRow("ipv6 literal bracketed")
            << "fe80::1"
            << "/api/device" << false << QStringList{} << "http://[fe80::1]:5303/api/device";
        QTest::newRow("empty host") << ""
                                    << "/api/device" << false << QStringList{} << "";
        // Nothing is left once blanks and dots are dropped, so this is as invalid as an empty
        // host.
        QTest::newRow("only dots and blanks") << " .. "
                                              << "/api/device" << false << QStringList{} << "";
        // Only the ends are cleaned. A blank in the middle makes the host invalid instead of being
        // removed or escaped.
        QTest::newRow("blank inside host") << "bad host"
                                           << "/api/device" << false << QStringList{} << "";
    }

    void makeURL()
    {
        QFETCH(QString, host);
        QFETCH(QString, path);
        QFETCH(bool, withQuery);
        QFETCH(QStringList, query);
        QFETCH(QString, expected);
        std::optional<QueryItems> items;
        if (withQuery) {
            items = QueryItems{};
            // Steps through name and value together: "b", "2", "a", "1" gives the pairs (b, 2) and
            // (a, 1). The condition i + 1 < size leaves out a name without a value.
            for (qsizetype i = 0; i + 1 < query.size(); i += 2)
                items->append({query[i], query[i + 1]});
        }
        const Result<QUrl> url = LoomAPIClient::makeURL(host, path, items);
        if (expected.isEmpty()) {
            QVERIFY(!url);
            QCOMPARE(url.error().kind, Error::Kind::InvalidAddress);
            QCOMPARE(url.error().message, QStringLiteral("Invalid device URL."));
        } else {
            QVERIFY(url);
            // Compared in the fully encoded form, because the default form of toString() decodes
            // some escapes, such as %20, and would hide a difference.
            QCOMPARE(url->toString(QUrl::FullyEncoded), expected);
        }
    }

    void queryReachesAdapterUnchanged()
    {
        // Ends in a % that begins no valid escape, so encoding or decoding the value once too
        // often would change it.
        const QString path = QStringLiteral("A B/C+D#&ü=%x");
        m_adapter->script("GET", "/api/files", FakeResponse::json({{"success", true}}));
        auto r = syncWait(m_client->request<LoomSimpleSuccessResponse>(url("/api/files", QueryItems{{"path", path}}),
                                                                       HTTPMethod::GET, std::nullopt, 10s));
        QVERIFY(r && *r);
        QCOMPARE(m_adapter->requests().size(), 1);
        QCOMPARE(m_adapter->requests().first().queryValue("path"), path);
    }

    void replyStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Error::Kind>("kind");
        QTest::addColumn<QString>("message");

        // The rows with kind Http show how the message is chosen: a non-empty text under "error"
        // is used as it is; otherwise 4xx gives "refused the request" and 5xx gives "could not
        // complete the request".
        QTest::newRow("404 envelope") << 404 << QByteArray(R"({"error":"Not found"})") << Error::Kind::Http
                                      << "Not found";
        QTest::newRow("500 empty") << 500 << QByteArray() << Error::Kind::Http
                                   << "The device could not complete the request.";
        QTest::newRow("502 html") << 502 << QByteArray("<html><body>Bad gateway</body></html>") << Error::Kind::Http
                                  << "The device could not complete the request.";
        QTest::newRow("400 numeric error")
            << 400 << QByteArray(R"({"error":5})") << Error::Kind::Http << "The device refused the request.";
        // An empty text says nothing: the status's sentence does.
        QTest::newRow("409 empty error") << 409 << QByteArray(R"({"error":""})") << Error::Kind::Http
                                         << "The device refused the request.";
        QTest::newRow("503 other key") << 503 << QByteArray(R"({"message":"busy"})") << Error::Kind::Http
                                       << "The device could not complete the request.";
        // A success status is not enough: from here on the body cannot be read as the record,
        // which is a Decoding error and not an Http one.
        QTest::newRow("200 empty") << 200 << QByteArray() << Error::Kind::Decoding << "Could not read device response.";
        QTest::newRow("204 empty") << 204 << QByteArray() << Error::Kind::Decoding << "Could not read device response.";
        QTest::newRow("200 wrong record")
            << 200 << QByteArray(R"({"device_id":1})") << Error::Kind::Decoding << "Could not read device response.";
        QTest::newRow("200 array") << 200 << QByteArray("[]") << Error::Kind::Decoding
                                   << "Could not read device response.";
    }

    void replyStatuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Error::Kind, kind);
        QFETCH(QString, message);
        // The content type is JSON in every row, the HTML one included, so it is the body that
        // decides the outcome.
        m_adapter->script("GET", "/api/device", FakeResponse::text(status, body, "application/json"));
        const Result<LoomDeviceResponse> r = get<LoomDeviceResponse>("/api/device");
        QVERIFY(!r);
        QCOMPARE(r.error().kind, kind);
        QCOMPARE(r.error().message, message);
        // The error's code is the HTTP status for this kind; for Decoding the test leaves it open.
        if (kind == Error::Kind::Http)
            QCOMPARE(r.error().code, status);
    }

    void successReadsRecord()
    {
        // Nothing is scripted here, so this reads the adapter's own answer for /api/device.
        const Result<LoomDeviceResponse> r = get<LoomDeviceResponse>("/api/device");
        QVERIFY2(r, r ? "" : qPrintable(r.error().message));
        QCOMPARE(r->deviceID, QStringLiteral("fake-0001"));
        const FakeRequest &req = m_adapter->requests().first();
        QCOMPARE(req.method, QByteArray("GET"));
        QCOMPARE(req.target, QByteArray("/api/device"));
        QCOMPARE(req.header("Accept"), QByteArray("application/json"));
        QCOMPARE(req.header("X-Loomcast-Client-ID"), QByteArray("macos-0000-test"));
        // A request without a body must not announce a type for one.
        QVERIFY(!req.hasHeader("Content-Type"));
    }

    void headersAndBodies_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("withBody");

        QTest::newRow("POST without body") << QByteArray("POST") << false;
        QTest::newRow("DELETE without body") << QByteArray("DELETE") << false;
        QTest::newRow("POST with body") << QByteArray("POST") << true;
        QTest::newRow("DELETE with body") << QByteArray("DELETE") << true;
    }

    void headersAndBodies()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, withBody);
        m_adapter->script(method, "/api/thing", FakeResponse::json({{"success", true}}));
        // The data rows hold no method but these two, so whatever is not POST is DELETE.
        const HTTPMethod m = method == "POST" ? HTTPMethod::POST : HTTPMethod::DELETE;
        std::optional<QJsonObject> body;
        if (withBody)
            body = LoomSyncStartRequest{false}.toJson();
        auto r = syncWait(m_client->request<LoomSimpleSuccessResponse>(url("/api/thing"), m, body, 10s));
        QVERIFY(r && *r);
        QCOMPARE(m_adapter->requests().size(), 1);
        const FakeRequest &req = m_adapter->requests().first();
        QCOMPARE(req.method, method);
        QCOMPARE(req.header("Accept"), QByteArray("application/json"));
        QCOMPARE(req.header("X-Loomcast-Client-ID"), QByteArray("macos-0000-test"));
        if (withBody) {
            QCOMPARE(req.header("Content-Type"), QByteArray("application/json"));
            // Compares the exact bytes: compact JSON, with no blanks or line breaks.
            QCOMPARE(req.body, QByteArray(R"({"dry_run":false})"));
        } else {
            QVERIFY(!req.hasHeader("Content-Type"));
            QVERIFY(req.body.isEmpty());
        }
    }

    // The idle limit runs on the manual clock: a silent adapter's request is still waiting 1 ms
    // before the limit, and ends as timed out at it.
    void silentAdapterTimesOut()
    {
        // Made before the request, so that the request's idle limit is counted on this clock and
        // not in real time.
        ManualTime time;
        m_adapter->script("GET", "/api/device", FakeResponse::never());
        std::optional<Result<LoomDeviceResponse>> r;
        // The coroutine starts running at once and is not waited for, which leaves the test free
        // to move the clock while the request is open. `r` is declared first because collect()
        // writes to it.
        auto running =
            collect(m_client->request<LoomDeviceResponse>(url("/api/device"), HTTPMethod::GET, std::nullopt, 10s), &r);
        // The connection itself runs in real time. The clock may move only once the adapter has
        // the request, so that its silence is what is being measured.
        QTRY_COMPARE(m_adapter->requestsTo("/api/device").size(), 1);
        time.advance(10s - 1ms);
        QCOMPARE(time.pendingWaits(), 1); // the idle limit, not yet due
        QVERIFY(!r);
        // 9,999 ms have passed so far; this one brings the clock to the full 10 s and makes the
        // wait due.
        time.advance(1ms);
        QCOMPARE(time.pendingWaits(), 0);
        // The wait is over, but the request still has to end through the event loop, hence a check
        // that keeps trying.
        QTRY_VERIFY(r.has_value());
        QVERIFY(!*r);
        QCOMPARE(r->error().kind, Error::Kind::TimedOut);
        // A timeout counts as a network error too, but not as a cancel, so the more exact question
        // has to be asked first where the difference matters.
        QVERIFY(LoomAPIClientError::isNetwork(r->error()));
        QVERIFY(r->error().isTimedOut());
        QVERIFY(!r->error().isCancelled());
        // The clock moves by advance() alone: 9,999 ms + 1 ms, with no real time added.
        QCOMPARE(time.now(), 10s);
    }

    void slowAnswerPastTimeoutTimesOut()
    {
        Timings::setScale(0.02); // 10 s -> 200 ms
        FakeResponse late = FakeResponse::json(m_adapter->device);
        // The limit is 10 s x 0.02 = 200 ms, so an answer after 800 ms comes four times too late,
        // a distance that a slow machine does not easily blur.
        late.delayMs = 800;
        m_adapter->script("GET", "/api/device", late);
        const Result<LoomDeviceResponse> r = get<LoomDeviceResponse>("/api/device");
        QVERIFY(!r);
        QCOMPARE(r.error().kind, Error::Kind::TimedOut);
    }

    void cancelledRequestEndsAsCancelled()
    {
        m_adapter->script("GET", "/api/device", FakeResponse::never());
        CancelToken token = CancelToken::create();
        // Fires inside the event loop that syncWait() runs below, when the request is already
        // under way. The lambda holds a copy of the token, so the test also relies on copies
        // sharing one state.
        QTimer::singleShot(50, this, [token] { token.cancel(); });
        auto r = syncWait(
            m_client->request<LoomDeviceResponse>(url("/api/device"), HTTPMethod::GET, std::nullopt, 10s, token));
        // The outer layer first: the request ended by itself and not through the watchdog. The
        // next check looks at the Result inside.
        QVERIFY(r);
        QVERIFY(!*r);
        // The cancel ended it, not the 10 s limit.
        QCOMPARE(r->error().kind, Error::Kind::Cancelled);
        QVERIFY(!r->error().isTimedOut());
    }

    void networkFailures_data()
    {
        QTest::addColumn<bool>("closeServer");
        QTest::newRow("dropped connection") << false;
        QTest::newRow("nobody listening") << true;
    }

    void networkFailures()
    {
        QFETCH(bool, closeServer);
        // Taken while the adapter still listens. After close() the same address has no listener,
        // which is what the second row needs.
        const QUrl target = url("/api/device");
        if (closeServer)
            m_adapter->close();
        else
            m_adapter->script("GET", "/api/device", FakeResponse::dropped());
        auto r = syncWait(m_client->request<LoomDeviceResponse>(target, HTTPMethod::GET, std::nullopt, 10s));
        QVERIFY(r);
        QVERIFY(!*r);
        // A refused connection and one dropped after the request end as the same kind, so callers
        // need not tell them apart.
        QCOMPARE(r->error().kind, Error::Kind::Network);
        // The wording is left open; it only has to say something.
        QVERIFY(!r->error().message.isEmpty());
    }
};

// The client needs an event loop but no window, so this runs without a display. The .moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
