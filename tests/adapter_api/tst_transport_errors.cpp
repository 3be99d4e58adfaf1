// What the user reads when a request to an adapter fails: one plain sentence per kind of
// failure, never the network library's words or a bare status number.
#include "FakeAdapter.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/TransportErrorText.h"
#include "common/Timings.h"

#include <QtTest>

#include <curl/curl.h>

using namespace loomcast;
using namespace loomcast::test;

namespace {
// The expected wording is spelled out here rather than taken from TransportErrorText, so a changed
// sentence there fails the rows that use it. curlCodes and onTheWire share these strings, which
// holds the direct mapping and the real failure to the same text.
const QString kNotFound = QStringLiteral("Could not find the device on the network.");
const QString kConnect = QStringLiteral("Could not connect to the device.");
const QString kTime = QStringLiteral("The device did not answer in time.");
const QString kLost = QStringLiteral("The connection to the device was lost.");
const QString kOther = QStringLiteral("Could not communicate with the device.");
} // namespace

// Checks the sentences at two levels. The curlCodes and statuses tables call TransportErrorText
// directly with a number, while onTheWire sends a real request through LoomAPIClient to a
// FakeAdapter and reads the error that comes back. Each table's _data function fills the rows that
// its test fetches by column name, so the names in addColumn and QFETCH must match.
class TestTransportErrors : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after every data row, even one that a failed check left early, so the
    // shortened times of onTheWire cannot leak into the next row.
    void cleanup() { Timings::setScale(1.0); }

    void curlCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("host not found") << int(CURLE_COULDNT_RESOLVE_HOST) << kNotFound;
        QTest::newRow("cannot connect") << int(CURLE_COULDNT_CONNECT) << kConnect;
        QTest::newRow("timeout was reached") << int(CURLE_OPERATION_TIMEDOUT) << kTime;
        QTest::newRow("send failure") << int(CURLE_SEND_ERROR) << kLost;
        QTest::newRow("receive failure") << int(CURLE_RECV_ERROR) << kLost;
        QTest::newRow("empty reply") << int(CURLE_GOT_NOTHING) << kLost;
        QTest::newRow("reply cut short") << int(CURLE_PARTIAL_FILE) << kLost;
        // This code and the next have no sentence of their own and must fall back to the general
        // one.
        QTest::newRow("weird server reply") << int(CURLE_WEIRD_SERVER_REPLY) << kOther;
        QTest::newRow("out of memory") << int(CURLE_OUT_OF_MEMORY) << kOther;
    }

    void curlCodes()
    {
        QFETCH(int, code);
        QFETCH(QString, sentence);
        QCOMPARE(TransportErrorText::forCurlCode(code), sentence);
    }

    void statuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("400") << 400 << "The device refused the request.";
        QTest::newRow("403") << 403 << "The device refused the request.";
        QTest::newRow("404") << 404 << "The item was not found on the device.";
        QTest::newRow("500") << 500 << "The device could not complete the request.";
        QTest::newRow("503") << 503 << "The device could not complete the request.";
        // Neither a 4xx nor a 5xx status, so it gets the sentence for unexpected answers.
        QTest::newRow("302") << 302 << "The device gave an unexpected answer.";
    }

    void statuses()
    {
        QFETCH(int, status);
        QFETCH(QString, sentence);
        QCOMPARE(TransportErrorText::forStatus(status), sentence);
    }

    // Real failures on loopback reach the caller as their sentence.
    void onTheWire_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<Error::Kind>("kind");
        QTest::newRow("nobody listens") << "closed" << kConnect << Error::Kind::Network;
        QTest::newRow("connection dropped") << "dropped" << kLost << Error::Kind::Network;
        QTest::newRow("no answer") << "silent" << kTime << Error::Kind::TimedOut;
        QTest::newRow("refused without text")
            << "refused" << QStringLiteral("The device refused the request.") << Error::Kind::Http;
    }

    void onTheWire()
    {
        QFETCH(QString, situation);
        QFETCH(QString, sentence);
        QFETCH(Error::Kind, kind);
        Timings::setScale(0.02); // idle time-out 10 s -> 200 ms
        FakeAdapter adapter;
        QVERIFY(adapter.listenOnFreeAddress());
        // Taken while the adapter still listens. The "closed" row then shuts it, so the request
        // goes to a real loopback address where nobody answers.
        const QString host = adapter.host();
        if (situation == "closed")
            adapter.close();
        else if (situation == "dropped")
            adapter.script("GET", QStringLiteral("/api/device"), FakeResponse::dropped());
        else if (situation == "silent")
            adapter.script("GET", QStringLiteral("/api/device"), FakeResponse::never());
        else
            adapter.script("GET", QStringLiteral("/api/device"), FakeResponse::text(400, ""));
        LoomAPIClient client(QStringLiteral("linux-0000-test"));
        auto r = syncWait(client.fetchDevice(host));
        // Two layers are checked in order: first that the wait produced a result at all, then that
        // this result is a failure. Only after both may error() be read.
        QVERIFY(r);
        QVERIFY(!*r);
        QCOMPARE(r->error().message, sentence);
        QCOMPARE(r->error().kind, kind);
    }
};

QTEST_GUILESS_MAIN(TestTransportErrors)
#include "tst_transport_errors.moc"
