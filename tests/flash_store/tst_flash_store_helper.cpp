/*
 * Drives HelperConnection through version checks, installation and flash sessions, and checks the
 * text the user would get for each outcome. Most session tests script a FakeHelperPeer and reach
 * it through a FakeLauncher; others run a HelperLauncher on a small shell script, a missing
 * program or the real helper binary. syncWait() yields two layers: the outer has_value() says the
 * coroutine ended, the inner one that it succeeded, so the outer must be checked first. Tests that
 * shorten waits change the shared Timings scale, which cleanup() puts back.
 */
#include "FlashStoreTestSupport.h"
#include "Watchdog.h"
#include "common/Timings.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {
// Creates the parent directories first, because opening for writing does not create them. A short
// write counts as failure. The file is closed when f goes out of scope, so a reader started after
// the return finds the bytes.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
// A file that cannot be opened reads as empty, so comparing with a non-empty expectation also
// catches a missing file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

using namespace loomcast;
using namespace flashstoretest;
using loomcast::test::syncWait;

namespace {

// Outcome of a session that runs while the test goes on doing other things. It is shared between
// the test and the coroutine in capture().
struct Captured
{
    bool done = false;
    VoidResult result;
};

// Both parameters are taken by value and so live in the coroutine's frame: the shared pointer
// keeps the target alive even if a failed check makes the test return before the session has
// ended.
QCoro::Task<> capture(QCoro::Task<VoidResult> task, std::shared_ptr<Captured> into)
{
    into->result = co_await std::move(task);
    // Set after the result, so whoever sees done as true can read the result.
    into->done = true;
}

// Counts line ends, so a last line without one is not counted. A file that does not exist gives 0,
// the same as no run of the script that writes it.
int lineCount(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
}

} // namespace

// Each test declares the peer, the launcher and the connection in that order. Locals are destroyed
// in reverse, so the connection goes before the launcher it points to, and the launcher before its
// peer.
class TestHelperConnection : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after each data row, also when a failed check has left the test early, so
    // the tests here need not restore the scale themselves.
    void cleanup() { Timings::setScale(1.0); }

    // Each row pairs what the helper sends as its finish with the sentence shown to the user. A
    // coded finish has the form HELPERCODE:number|detail; the number picks the sentence and the
    // detail is not shown.
    void finishStrings_data()
    {
        QTest::addColumn<bool>("close");
        QTest::addColumn<QVariant>("finish"); // null: success
        QTest::addColumn<QString>("message"); // empty: success
        QTest::addColumn<bool>("cancelled");

        const QString unverified = QStringLiteral("The image file could not be verified. Please download it again.");
        // Expected for codes without a sentence of their own and for finishes in which no code can
        // be read.
        const QString generic = QStringLiteral("An error occurred while writing the SD card. Please try again.");
        QTest::newRow("success") << false << QVariant() << QString() << false;
        QTest::newRow("cancelled") << false << QVariant(QStringLiteral("cancelled")) << QStringLiteral("Cancelled.")
                                   << true;
        // Upper case, leading spaces and a trailing line break must not turn a cancellation into a
        // failure.
        QTest::newRow("CANCELLED spaced")
            << false << QVariant(QStringLiteral("  CANCELLED\n")) << QStringLiteral("Cancelled.") << true;
        QTest::newRow("code 2") << false << QVariant(QStringLiteral("HELPERCODE:2|Target must be a whole disk"))
                                << QStringLiteral("Invalid SD card selected. Please re-scan and try again.") << false;
        // The detail holds a bar of its own. The code ends at the first bar, so it still reads as
        // 21.
        QTest::newRow("code 21 with bars")
            << false << QVariant(QStringLiteral("HELPERCODE:21|Failed to open target disk after 4 attempts: a|b"))
            << QStringLiteral("Could not access the SD card. Please re-insert it and try again.") << false;
        QTest::newRow("code 106") << false
                                  << QVariant(QStringLiteral("HELPERCODE:106|Source file permissions too permissive"))
                                  << unverified << false;
        QTest::newRow("code 102") << false << QVariant(QStringLiteral("HELPERCODE:102|x"))
                                  << QStringLiteral("The image file could not be opened. Please download it again.")
                                  << false;
        QTest::newRow("code 999") << false << QVariant(QStringLiteral("HELPERCODE:999|x")) << generic << false;
        QTest::newRow("empty code") << false << QVariant(QStringLiteral("HELPERCODE:|x")) << generic << false;
        // The digits 21 are there but no bar ends them, so this must not get the sentence of code
        // 21.
        QTest::newRow("no bar") << false << QVariant(QStringLiteral("HELPERCODE:21 x")) << generic << false;
        QTest::newRow("plain text") << false << QVariant(QStringLiteral("umount missing")) << generic << false;
        // The finish is null as in the success row, but the peer hangs up instead of sending it,
        // so the session has to end as a failure.
        QTest::newRow("closed before finish")
            << true << QVariant() << QStringLiteral("Helper not responding. Please try again.") << false;
    }
    // Runs one whole session per row and checks the request, the result, the progress and the
    // status left behind.
    void finishStrings()
    {
        QFETCH(bool, close);
        QFETCH(QVariant, finish);
        QFETCH(QString, message);
        QFETCH(bool, cancelled);
        QTemporaryDir dir;
        FakeHelperPeer peer;
        // The last step is 0.5. A failed session must still report that value at its end, while a
        // successful one must report 1.0 although no such step was sent.
        peer.script.progress = {{0.01, QStringLiteral("Unmounting…")}, {0.5, QStringLiteral("Flashing… 50%")}};
        peer.script.closeInstead = close;
        // An empty optional assigned here makes the peer report success. That differs from
        // finish.reset() in later tests, which leaves the session without a finish.
        peer.script.finish = finish.isNull() ? std::optional<QString>() : std::optional<QString>(finish.toString());
        peer.script.finishTwice = true;
        FakeLauncher launcher(dir.path(), &peer);
        HelperConnection helper(&launcher);
        auto result = syncWait(helper.flashGzSession(QStringLiteral("/s/a.img.gz"), QStringLiteral("/dev/sdb"), 1000));
        QVERIFY(result.has_value());
        // The first message the peer receives is the flash request, and it has to carry the three
        // arguments unchanged.
        QCOMPARE(peer.received.first().value(QStringLiteral("source")).toString(), QStringLiteral("/s/a.img.gz"));
        QCOMPARE(peer.received.first().value(QStringLiteral("target")).toString(), QStringLiteral("/dev/sdb"));
        QCOMPARE(peer.received.first().value(QStringLiteral("expectedImageBytes")).toInteger(), 1000);
        QVERIFY(!helper.isBusy());
        if (message.isEmpty()) {
            QVERIFY(result->has_value());
            QCOMPARE(helper.progressValue(), 1.0);
            QCOMPARE(helper.lastProgressAtFinish(), std::optional<double>(1.0));
            QCOMPARE(helper.lastStatus(), QStringLiteral("Finished."));
        } else {
            QVERIFY(!result->has_value());
            // The result keeps the helper's raw error and classifyConnectionError() turns it into
            // the user's sentence. The status line below shows the raw message after "Failed: ",
            // not that sentence.
            QCOMPARE(HelperConnection::classifyConnectionError(result->error()), message);
            QCOMPARE(result->error().isCancelled(), cancelled);
            QCOMPARE(helper.lastProgressAtFinish(), std::optional<double>(0.5));
            QCOMPARE(helper.lastStatus(), QStringLiteral("Failed: ") + result->error().message);
        }
        // The second (stale) finish of the peer, sent right after the first, changes nothing up
        // to the moment the session's connection is closed, after which nothing can arrive.
        const QString status = helper.lastStatus();
        // Also stops waiting as soon as the status changes, so that the comparison below fails at
        // once and prints both texts.
        QTRY_VERIFY(peer.hungUp() || helper.lastStatus() != status);
        QCOMPARE(helper.lastStatus(), status);
    }

    // Whether the card may have changed, from what the helper said before its session ended: it
    // says "Flashing…" before it opens the card.
    void changedCard_data()
    {
        // The peer sends these in order, all with the same text "step". The answer can therefore
        // rest only on the numbers: 0.01 alone means unmounting, while 0.02 means that writing has
        // begun.
        QTest::addColumn<QList<double>>("fractions");
        QTest::addColumn<bool>("close");
        QTest::addColumn<QVariant>("finish"); // null: success
        QTest::addColumn<bool>("changed");
        const QVariant cancelled(QStringLiteral("cancelled"));
        QTest::newRow("cancelled after unmounting") << QList<double>{0.01} << false << cancelled << false;
        QTest::newRow("cancelled once writing") << QList<double>{0.01, 0.02} << false << cancelled << true;
        // The fraction falls back from 0.02 to 0.001. The answer must stay true, so looking at the
        // last fraction alone would not do.
        QTest::newRow("write fraction starts near 0") << QList<double>{0.01, 0.02, 0.001} << false << cancelled << true;
        QTest::newRow("target refused") << QList<double>{} << false
                                        << QVariant(QStringLiteral("HELPERCODE:2|Target must be a whole disk"))
                                        << false;
        // Here the null finish is not a success, since the peer closes the connection instead of
        // sending it.
        QTest::newRow("closed after unmounting") << QList<double>{0.01} << true << QVariant() << false;
        QTest::newRow("closed once writing") << QList<double>{0.01, 0.02} << true << QVariant() << true;
        // A reported success counts as a changed card even when no progress came before it.
        QTest::newRow("written") << QList<double>{} << false << QVariant() << true;
    }
    // The rows mix successes, failures and lost connections, so only the end of the session is
    // checked before the flag is read, not whether it succeeded.
    void changedCard()
    {
        QFETCH(QList<double>, fractions);
        QFETCH(bool, close);
        QFETCH(QVariant, finish);
        QFETCH(bool, changed);
        QTemporaryDir dir;
        FakeHelperPeer peer;
        for (double f : fractions)
            peer.script.progress.append({f, QStringLiteral("step")});
        peer.script.closeInstead = close;
        peer.script.finish = finish.isNull() ? std::optional<QString>() : std::optional<QString>(finish.toString());
        FakeLauncher launcher(dir.path(), &peer);
        HelperConnection helper(&launcher);
        Timings::setScale(0.01); // the closed connection's wait for an exit status
        auto result = syncWait(helper.flashGzSession(QStringLiteral("/s/a.img.gz"), QStringLiteral("/dev/sdb"), 1000));
        QVERIFY(result.has_value());
        QCOMPARE(helper.lastSessionMayHaveChangedCard(), changed);
    }

    // A helper that sends bytes without ever ending the line must not make the connection buffer
    // them without limit. The session fails as if the helper had stopped answering.
    void endlessLineEndsTheSession()
    {
        QTemporaryDir dir;
        FakeHelperPeer peer;
        peer.script.finish.reset();
        FakeLauncher launcher(dir.path(), &peer);
        HelperConnection helper(&launcher);
        auto session = std::make_shared<Captured>();
        // The session starts within this call and gives control back at its first wait. From then
        // on it advances whenever a QTRY_ macro below runs the event loop.
        auto running =
            capture(helper.flashGzSession(QStringLiteral("/s/a.img.gz"), QStringLiteral("/dev/sdb"), 1), session);
        // The raw bytes may only follow once the request has arrived, so that they hit a session
        // that is under way.
        QTRY_COMPARE(peer.flashRequests(), 1);
        // Ten bytes over the limit and no line end among them, so no complete line can be taken
        // out of the buffer.
        peer.sendRaw(QByteArray(HelperProtocol::kMaxLineBytes + 10, 'x'));
        QTRY_VERIFY(session->done);
        QVERIFY(!session->result.has_value());
        QCOMPARE(HelperConnection::classifyConnectionError(session->result.error()),
                 QStringLiteral("Helper not responding. Please try again."));
    }

    // One connection runs one session at a time. A second request is refused without disturbing
    // the first, which is then cancelled and must end as cancelled, not as failed.
    void busyRefusalAndCancel()
    {
        QTemporaryDir dir;
        FakeHelperPeer peer; // waits for a cancel
        peer.script.finish.reset();
        FakeLauncher launcher(dir.path(), &peer);
        HelperConnection helper(&launcher);
        auto first = std::make_shared<Captured>();
        auto running =
            capture(helper.flashGzSession(QStringLiteral("/s/a.img.gz"), QStringLiteral("/dev/sdb"), 10), first);
        // No event loop has run since the session was started, so the busy mark must already be
        // set when the call returns. Otherwise a second request made right away could slip in.
        QVERIFY(helper.isBusy());
        auto second = syncWait(helper.flashGzSession(QStringLiteral("/s/a.img.gz"), QStringLiteral("/dev/sdc"), 10));
        QVERIFY(second.has_value() && !second->has_value());
        QCOMPARE(second->error().message, QStringLiteral("A write operation is already in progress."));
        // The refused call must leave the busy mark of the first session alone, and it must not
        // have started a second helper.
        QVERIFY(helper.isBusy());
        QCOMPARE(launcher.sessionsStarted(), 1);
        // Cancelling waits for the request to arrive, so that the peer has a session to cancel.
        QTRY_COMPARE(peer.flashRequests(), 1);
        helper.cancelFlashSession();
        // The status changes within the cancel call itself, before the peer has had a chance to
        // answer.
        QCOMPARE(helper.lastStatus(), QStringLiteral("Cancelling…"));
        QTRY_VERIFY(first->done);
        QVERIFY(!first->result.has_value() && first->result.error().isCancelled());
        helper.cancelFlashSession(); // nothing runs: nothing happens
        QVERIFY(!helper.isBusy());
    }

    // Two ways of not answering, each with its own message: the helper ends at once with an error,
    // or it runs and stays silent. Both scripts add a line to a log before anything else, so each
    // start can be counted.
    void pingBackoff_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("message");
        QTest::newRow("fails at once") << QByteArray("echo x >> \"$0.log\"\nexit 3\n")
                                       << QStringLiteral("Helper not responding. Please try again.");
        // exec replaces the shell with sleep, so ending the process ends the sleep too and leaves
        // no child behind.
        QTest::newRow("never answers") << QByteArray("echo x >> \"$0.log\"\nexec sleep 30\n")
                                       << QStringLiteral("Helper did not respond in time. Please try again.");
    }
    void pingBackoff()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, message);
        QTemporaryDir dir;
        FakeLauncher launcher(dir.path(), nullptr);
        launcher.installHelperScript(script);
        HelperConnection helper(&launcher);
        Timings::setScale(0.25); // 8 s -> 2 s, pings 250 ms, pauses 37..175 ms
        QElapsedTimer clock;
        clock.start();
        // The scale has to be set before this line, since the limit is worked out here: 8000 ms
        // times 0.25 is 2000 ms.
        auto result = syncWait(helper.ensureHelperReady(Timings::scaled(std::chrono::milliseconds(8000))));
        const qint64 took = clock.elapsed();
        QVERIFY(result.has_value() && !result->has_value());
        QCOMPARE(result->error().message, message);
        // The lower bound shows that failed pings are repeated until the whole 2000 ms are used
        // up. The upper one leaves a slow machine some room.
        QVERIFY2(took >= 2000 && took < 5000, qPrintable(QString::number(took)));
        // Inside the script $0 is its own path, so the log lies next to the installed helper.
        const int pings = lineCount(launcher.config().installedHelper + QStringLiteral(".log"));
        // A silent ping costs up to 250 ms plus a pause of up to 175 ms, so 2000 / 425 gives at
        // least 4 rounds. More than 20 would mean that pings failing at once are repeated without
        // growing pauses.
        QVERIFY2(pings >= 4 && pings <= 20, qPrintable(QString::number(pings)));
        QCOMPARE(launcher.sessionsStarted(), 0);
    }

    // A helper whose version differs from the expected one is installed again before use. The rows
    // state how often pkexec may run, which is how often the user is asked for a password.
    void versionCheck_data()
    {
        QTest::addColumn<QByteArray>("installed"); // empty: nothing installed
        QTest::addColumn<int>("pkexecExit");
        QTest::addColumn<int>("pkexecRuns");
        QTest::addColumn<QString>("message"); // empty: ready
        // This version also stands in the script that versionCheck() gives to pkexec. Both must
        // equal the version HelperConnection expects, so they change together with it.
        const QByteArray current = "echo 0.6.2\n";
        QTest::newRow("current version") << current << 0 << 0 << QString();
        // Both files go in place in one administrator step.
        QTest::newRow("older version re-installed") << QByteArray("echo 0.6.1\n") << 0 << 1 << QString();
        // A newer helper is replaced as well: the versions must be equal, and a higher one is not
        // enough.
        QTest::newRow("newer version re-installed") << QByteArray("echo 0.7.0\n") << 0 << 1 << QString();
        QTest::newRow("re-install declined")
            << QByteArray("echo 0.6.1\n") << 126 << 1 << QStringLiteral("Administrator approval was not given.");
        QTest::newRow("not installed, installed") << QByteArray() << 0 << 1 << QString();
        QTest::newRow("not installed, declined")
            << QByteArray() << 126 << 1 << QStringLiteral("Administrator approval was not given.");
        // Status 1 is no refusal by the user, so the text differs from the one for 126 and names
        // the status.
        QTest::newRow("install fails") << QByteArray() << 1 << 1
                                       << QStringLiteral(
                                              "Helper installation failed. Please try again.\n(exit status 1)");
    }
    void versionCheck()
    {
        QFETCH(QByteArray, installed);
        QFETCH(int, pkexecExit);
        QFETCH(int, pkexecRuns);
        QFETCH(QString, message);
        QTemporaryDir dir;
        FakeLauncher launcher(dir.path(), nullptr);
        if (!installed.isEmpty())
            launcher.installHelperScript(installed);
        // An approved installation puts a current helper and the policy in place.
        const QString helperPath = launcher.config().installedHelper;
        // The doubled backslashes leave \n for the shell's printf to expand, so the written helper
        // gets two lines. The single ones end the lines of this script itself. The helper must be
        // executable, since it is asked for its version after the installation.
        launcher.setPkexec(pkexecExit, "mkdir -p '" + QFileInfo(helperPath).absolutePath().toUtf8() +
                                           "'\nprintf '#!/bin/sh\\necho 0.6.2\\n' > '" + helperPath.toUtf8() +
                                           "'\nchmod 700 '" + helperPath.toUtf8() + "'\ntouch '" +
                                           launcher.config().installedPolicy.toUtf8() + "'\n");
        HelperConnection helper(&launcher);
        Timings::setScale(0.05);
        // With a scale of 0.05 the 8000 ms become 400 ms.
        auto result = syncWait(helper.ensureHelperReady(Timings::scaled(std::chrono::milliseconds(8000))));
        QVERIFY(result.has_value());
        if (message.isEmpty())
            QVERIFY2(result->has_value(), result->has_value() ? "" : qPrintable(result->error().message));
        else
            QCOMPARE(result->has_value() ? QString() : result->error().message, message);
        const QStringList runs = launcher.pkexecRuns();
        QCOMPARE(runs.size(), pkexecRuns);
        const HelperLauncherConfig &c = launcher.config();
        // The paths are passed as arguments instead of being put into the script text, so the
        // shell does not parse spaces or quotes in them. The word after the script becomes $0,
        // which makes the first path $1. With set -e a failed first copy ends the script with an
        // error instead of going on to the policy.
        for (const QString &run : runs) {
            QVERIFY2(run.startsWith(QStringLiteral("--disable-internal-agent /bin/sh -c set -e; /usr/bin/install -D -o "
                                                   "root -g root -m 0755 \"$1\" \"$2\"; /usr/bin/install -D -o root "
                                                   "-g root -m 0644 \"$3\" \"$4\" loomcast-helper-install ")),
                     qPrintable(run));
            // Source and target of the helper come first, then those of the policy. Swapping the
            // pairs would give each file the other's mode.
            QVERIFY(run.endsWith(
                QStringList{c.bundledHelper, c.installedHelper, c.bundledPolicy, c.installedPolicy}.join(u' ')));
        }
        QVERIFY(!helper.isBusy());
    }

    // Asks the built helper binary for its version and fails as soon as the helper and the
    // connection disagree about it.
    void realHelperAnswersVersion()
    {
        HelperLauncherConfig config;
        config.installedHelper = QStringLiteral(LOOMCAST_TEST_HELPER_BINARY);
        HelperLauncher launcher(config);
        HelperConnection helper(&launcher);
        auto version = syncWait(helper.pingAsync(std::chrono::milliseconds(5000)));
        QVERIFY(version.has_value() && version->has_value());
        // The first star opens syncWait's optional, the second the result inside it.
        QCOMPARE(**version, HelperConnection::expectedHelperVersion());
    }

    // The real helper, started directly on the socketpair in place of pkexec, refuses a target
    // that is no removable disk; its coded answer reaches the caller as the user's text.
    void realHelperRefusesTarget()
    {
        QTemporaryDir dir;
        HelperLauncherConfig config;
        config.sessionProgram = QStringLiteral(LOOMCAST_TEST_HELPER_BINARY);
        config.sessionEnvironment = QProcessEnvironment::systemEnvironment();
        // pkexec sets this variable to the user who called it. The helper is started without
        // pkexec here, so the test supplies it, on top of the full system environment.
        config.sessionEnvironment.insert(QStringLiteral("PKEXEC_UID"), QString::number(::getuid()));
        HelperLauncher launcher(config);
        HelperConnection helper(&launcher);
        // The image file is never created either. The expected sentence is about the card, so the
        // target has to be refused before the missing source is reported.
        auto result = syncWait(
            helper.flashGzSession(dir.filePath(QStringLiteral("x.img.gz")), QStringLiteral("/dev/sdzz9"), 4096));
        QVERIFY(result.has_value() && !result->has_value());
        QCOMPARE(HelperConnection::classifyConnectionError(result->error()),
                 QStringLiteral("Invalid SD card selected. Please re-scan and try again."));
    }

    // The real installation script puts both files in place in one run (here with an
    // `install` that may not change owners: a stand-in pkexec runs it as this user).
    void installScriptPutsBothFiles()
    {
        QTemporaryDir dir;
        FakeLauncher launcher(dir.path(), nullptr);
        // value(0) gives an empty list if there is no command. The size check below then ends the
        // test before command[2] is touched.
        QStringList command = launcher.installCommands().value(0);
        QCOMPARE(launcher.installCommands().size(), 1);
        QVERIFY(writeFile(launcher.config().bundledHelper, "helper"));
        QVERIFY(writeFile(launcher.config().bundledPolicy, "policy"));
        // The command is the shell, -c and then the script, so index 2 is the script text. The
        // replacement changes both install calls, as an ordinary user may not give files to root.
        command[2].replace(QStringLiteral("/usr/bin/install -D -o root -g root"),
                           QStringLiteral("/usr/bin/install -D"));
        // execute() returns a negative number if the program cannot be started or crashes, so
        // comparing with 0 covers those cases too.
        QCOMPARE(QProcess::execute(command.first(), command.mid(1)), 0);
        QCOMPARE(readFile(launcher.config().installedHelper), QByteArray("helper"));
        QCOMPARE(readFile(launcher.config().installedPolicy), QByteArray("policy"));
        // Only the owner's execute bit is compared. It comes from the script's mode 0755, as
        // writeFile() sets no such bit on the source.
        QCOMPARE(QFileInfo(launcher.config().installedHelper).permissions() & QFile::ExeOwner, QFile::ExeOwner);
        QVERIFY(launcher.isInstalled());
    }

    // A dismissed password prompt at the start of the write (pkexec ends with 126 before the
    // helper ran) says so, instead of "not responding".
    void dismissedPromptForTheWrite_data()
    {
        // 126 and 127 are the statuses pkexec uses for a dismissed prompt and a missing
        // authorisation. Any other status, such as 1, must not be blamed on the user.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("dismissed") << 126 << QStringLiteral("Administrator approval was not given.");
        QTest::newRow("not authorised") << 127 << QStringLiteral("Administrator approval was not given.");
        QTest::newRow("helper died") << 1 << QStringLiteral("Helper not responding. Please try again.");
    }
    void dismissedPromptForTheWrite()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString pkexec = dir.filePath(QStringLiteral("pkexec"));
        QVERIFY(writeScript(pkexec, "exit " + QByteArray::number(exitCode) + "\n"));
        HelperLauncherConfig config;
        config.sessionProgram = pkexec;
        HelperLauncher launcher(config);
        HelperConnection helper(&launcher);
        auto result = syncWait(helper.flashGzSession(QStringLiteral("/s/a.img.gz"), QStringLiteral("/dev/sdb"), 1));
        QVERIFY(result.has_value() && !result->has_value());
        QCOMPARE(HelperConnection::classifyConnectionError(result->error()), message);
        QVERIFY(!helper.isBusy());
    }

    // With no program to run there is neither a connection partner nor an exit status of one. The
    // session must still end with an error and clear the busy mark, or no later write could start.
    void helperThatCannotStart()
    {
        HelperLauncherConfig config;
        config.sessionProgram = QStringLiteral("/nonexistent/pkexec");
        HelperLauncher launcher(config);
        HelperConnection helper(&launcher);
        auto result = syncWait(helper.flashGzSession(QStringLiteral("/s/a.img.gz"), QStringLiteral("/dev/sdb"), 1));
        QVERIFY(result.has_value() && !result->has_value());
        QCOMPARE(HelperConnection::classifyConnectionError(result->error()),
                 QStringLiteral("Helper not responding. Please try again."));
        QVERIFY(!helper.isBusy());
    }
};

// Runs the tests with an event loop but without a display. The .moc include below is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestHelperConnection)
#include "tst_flash_store_helper.moc"
