// The real loomcast-helper binary on a socketpair, as pkexec starts it. Needs no root.
#include "HelperProtocol.h"
#include "HelperTestSupport.h"

#include <QProcess>
#include <QtTest>

#include <unistd.h>

using namespace loomcast;
using namespace loomcast::test;

// Every test starts a helper of its own, so nothing carries over from one to the next. The exit
// status tells the outcomes apart: 0 for a normal end, 1 for a refused caller or channel, 2 for an
// unknown argument.
class TestHelperCaller : public QObject
{
    Q_OBJECT

private slots:
    void versionFlag();
    void helpFlag_data();
    void helpFlag();
    void unknownArgumentsAreRefused();
    void callerCheck_data();
    void callerCheck();
    void overlongLineClosesConnection();
    void notASocketIsRefused();
};

void TestHelperCaller::versionFlag()
{
    QByteArray output;
    QCOMPARE(run(helperBinary(), {QStringLiteral("--version")}, &output), 0);
    // Compared whole, with the newline, so this text has to change along with the helper's
    // version.
    QCOMPARE(output, QByteArray("0.6.2\n"));
}

void TestHelperCaller::helpFlag_data()
{
    QTest::addColumn<QString>("flag");
    QTest::newRow("--help") << "--help";
    QTest::newRow("-h") << "-h";
}

// Asked for its usage, the helper says it and ends well, serving nothing.
void TestHelperCaller::helpFlag()
{
    QFETCH(QString, flag);
    QByteArray output;
    QCOMPARE(run(helperBinary(), {flag}, &output), 0);
    QVERIFY2(output.startsWith("usage: ") && output.contains("[--version | --help]"), output.constData());
}

void TestHelperCaller::unknownArgumentsAreRefused()
{
    QCOMPARE(run(helperBinary(), {QStringLiteral("--allow-loop")}), 2);
}

// `set` is needed because a variable that is empty and one that is absent both have an empty
// `pkexecUid`.
void TestHelperCaller::callerCheck_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("pkexecUid");
    QTest::addColumn<bool>("accepted");
    const QString me = QString::number(::getuid());
    QTest::newRow("caller's uid") << true << me << true;
    QTest::newRow("other uid") << true << QString::number(::getuid() + 1) << false;
    QTest::newRow("unset") << false << QString() << false;
    QTest::newRow("empty") << true << QString() << false;
    QTest::newRow("leading space") << true << (QLatin1Char(' ') + me) << false;
    QTest::newRow("sign") << true << (QLatin1Char('+') + me) << false;
    // Adds 2^32: uid 1000 becomes 4294968296, which is 1000 again when cut to 32 bits, so the
    // helper has to notice the overflow.
    QTest::newRow("wraps to caller") << true << QString::number(quint64(::getuid()) + (quint64(1) << 32)) << false;
}

void TestHelperCaller::callerCheck()
{
    QFETCH(bool, set);
    QFETCH(QString, pkexecUid);
    QFETCH(bool, accepted);
    HelperClient client;
    QVERIFY(client.start(helperBinary(), set ? std::optional<QString>(pkexecUid) : std::nullopt));
    // The result is not checked, as a helper that refuses may have closed already.
    client.send(HelperProtocol::getVersionRequest());
    const std::optional<QJsonObject> reply = client.next(10000);
    if (accepted) {
        QVERIFY(reply.has_value());
        QCOMPARE(*reply, HelperProtocol::versionReply());
        QCOMPARE(client.closeAndWait(10000), 0); // exits when the connection closes
    } else {
        QVERIFY(!reply.has_value());
        // Tells a closed connection from a mere time-out, since next() returns nothing for both.
        QVERIFY(client.isClosedByPeer());
        QCOMPARE(client.closeAndWait(10000), 1);
    }
}

void TestHelperCaller::overlongLineClosesConnection()
{
    HelperClient client;
    QVERIFY(client.start(helperBinary(), QString::number(::getuid())));
    // No newline follows, so the helper cannot wait for the line to end; it has to give up at the
    // limit.
    client.sendRaw(QByteArray(HelperProtocol::kMaxLineBytes + 10, 'x'));
    QVERIFY(!client.next(10000).has_value());
    QVERIFY(client.isClosedByPeer());
    // Unlike a refused caller, this ends with 0.
    QCOMPARE(client.closeAndWait(10000), 0);
}

void TestHelperCaller::notASocketIsRefused()
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(::getuid()));
    process.setProcessEnvironment(environment);
    // The uid is right and the request well-formed, but QProcess connects pipes, so the kind of
    // channel is the one reason to refuse.
    process.start(helperBinary(), {});
    QVERIFY(process.waitForStarted());
    process.write(HelperProtocol::encode(HelperProtocol::getVersionRequest()) + '\n');
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestHelperCaller)
#include "tst_helper_caller.moc"
