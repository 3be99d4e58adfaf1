// The upload-session steps shared by every batch of uploads, against the fake adapter.
#include "FakeAdapter.h"
#include "FakeAdapterLog.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/UploadSession.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

// Lets FakeResponse be the type of a test table column, as failureMidBatch_data needs. The macro
// has to stand at global scope, hence the full name outside any namespace.
Q_DECLARE_METATYPE(loomcast::test::FakeResponse)

namespace {
// The client is built with this identity, and the "our own" rows give it to the adapter as the
// session's owner, so both sides must use the same string.
const QString kClient = QStringLiteral("linux-0000-test");

// For a busy session the list stays empty, because no file was tried.
struct BatchOutcome
{
    bool busy = false;
    QList<bool> sent; // one per file, in order
};

// The whole road of one batch: begin, send each file unless busy, end (twice: the second does nothing).
QCoro::Task<BatchOutcome> runBatch(LoomAPIClient *client, QString endpoint, QStringList locals, QStringList remotes)
{
    // The session lives in the coroutine's frame across every co_await. The strings and lists are
    // passed by value for the same reason, whereas the client is only pointed to and must outlive
    // the task.
    UploadSession session(*client, endpoint);
    co_await session.begin();
    BatchOutcome out;
    out.busy = session.isBusy();
    // Files and remote paths are paired by index, so both lists need the same length. A failed
    // send is recorded as false and the loop goes on.
    for (qsizetype i = 0; i < locals.size() && !out.busy; ++i) {
        Result<UploadFileResponse> reply = co_await session.send(locals.at(i), remotes.at(i));
        out.sent.append(reply.has_value());
    }
    // Also called for a busy batch: the foreign rows expect no DELETE in the log, so ending a
    // session that was never started must send nothing.
    co_await session.end();
    co_await session.end();
    co_return out;
}

} // namespace

// Runs whole upload batches against a fake adapter and compares the requests it logged with the
// expected order. init and cleanup give every row its own adapter and client, so one row's
// requests never show up in another's log. Most tests go through batch(), which makes the local
// files and drives runBatch to its end; the last ones exercise temporary files, a bad host and
// path splitting directly.
class TestUploadSession : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakeAdapter> m_adapter;
    std::unique_ptr<LoomAPIClient> m_client;
    QTemporaryDir m_local;

    QString localFile(const QString &name)
    {
        const QString path = m_local.filePath(name);
        QFile f(path);
        // "design" is 6 bytes, so a short write is caught too. QVERIFY cannot be used in a
        // function that returns a value, hence the abort.
        if (!f.open(QIODevice::WriteOnly) || f.write("design") != 6)
            qFatal("cannot write the local file");
        return path;
    }

    // Local names are numbered and unrelated to the remote ones: for {"Holiday/sub/b.pes",
    // "a.pes"} it sends f0 and f1. Callers must check the optional before reading the outcome.
    std::optional<BatchOutcome> batch(const QStringList &remotes)
    {
        QStringList locals;
        for (qsizetype i = 0; i < remotes.size(); ++i)
            locals.append(localFile(QStringLiteral("f%1").arg(i)));
        return syncWait(runBatch(m_client.get(), m_adapter->host(), locals, remotes), 30s);
    }

private slots:
    void init()
    {
        m_adapter = std::make_unique<FakeAdapter>();
        QVERIFY(m_adapter->listenOnFreeAddress());
        m_client = std::make_unique<LoomAPIClient>(kClient);
    }

    void cleanup()
    {
        // The client goes first, while the adapter it talks to still exists.
        m_client.reset();
        m_adapter.reset();
    }

    void sessionRules_data()
    {
        QTest::addColumn<QString>("openedBy"); // "": no session open
        QTest::addColumn<bool>("reportOwner");
        QTest::addColumn<QStringList>("scripted"); // "METHOD status" answers to the session address
        QTest::addColumn<QStringList>("expected");

        // Parent folders are made one level at a time before the file: Holiday, then Holiday/sub,
        // then b.pes. The file in the root needs no folder request.
        const QStringList uploads{"folder Holiday", "folder Holiday/sub", "upload Holiday/sub/b.pes", "upload a.pes"};
        QTest::newRow("none open: start, end once")
            << "" << true << QStringList{}
            << (QStringList{"GET session", "POST session"} + uploads + QStringList{"DELETE session"});
        QTest::newRow("our own from before: end it, start anew, end once")
            << kClient << true << QStringList{}
            << (QStringList{"GET session", "DELETE session", "POST session"} + uploads + QStringList{"DELETE session"});
        QTest::newRow("foreign: no start, no upload, no end")
            << "linux-other" << true << QStringList{} << QStringList{"GET session"};
        QTest::newRow("foreign, judged by identity: no start, no end")
            << "linux-other" << false << QStringList{} << QStringList{"GET session"};
        QTest::newRow("ours, judged by identity")
            << kClient << false << QStringList{}
            << (QStringList{"GET session", "DELETE session", "POST session"} + uploads + QStringList{"DELETE session"});
        // A session that cannot be read does not count as busy: the files are still sent, but with
        // no POST made there is nothing to DELETE.
        QTest::newRow("unreadable session: uploads without start or end")
            << "" << true << QStringList{"GET 500"} << (QStringList{"GET session"} + uploads);
        QTest::newRow("start refused: uploads, no end")
            << "" << true << QStringList{"POST 409"} << (QStringList{"GET session", "POST session"} + uploads);
    }

    void sessionRules()
    {
        QFETCH(QString, openedBy);
        QFETCH(bool, reportOwner);
        QFETCH(QStringList, scripted);
        QFETCH(QStringList, expected);
        m_adapter->uploadSession.active = !openedBy.isEmpty();
        m_adapter->uploadSession.clientID = openedBy;
        m_adapter->uploadSession.sessionID = openedBy.isEmpty() ? QString() : QStringLiteral("s-1");
        m_adapter->uploadSession.reportOwner = reportOwner;
        m_adapter->uploadsNeedSessionOwner = false;
        for (const QString &s : scripted) {
            // "GET 500" becomes the method GET and the status 500, so each entry needs exactly one
            // space between the two.
            const QStringList parts = s.split(' ');
            m_adapter->scriptOnce(parts.at(0).toLatin1(), QStringLiteral("/api/upload/session"),
                                  FakeResponse::error(parts.at(1).toInt(), QStringLiteral("no")));
        }
        const auto outcome = batch({"Holiday/sub/b.pes", "a.pes"});
        QVERIFY(outcome);
        QCOMPARE(adapterLog(*m_adapter), expected);
        QCOMPARE(outcome->busy, openedBy == QLatin1String("linux-other"));
        // In the foreign rows nothing was sent, so there is no list of two results to compare.
        if (!outcome->busy)
            QCOMPARE(outcome->sent, (QList<bool>{true, true}));
    }

    // A failure in the middle neither stops the batch nor ends the session early.
    void failureMidBatch_data()
    {
        QTest::addColumn<FakeResponse>("second");
        QTest::newRow("HTTP error") << FakeResponse::error(500, QStringLiteral("disk full"));
        // Here the request itself is answered, but success is false in the body, which must count
        // as a failed file just like the HTTP error.
        QTest::newRow("refused in the reply") << FakeResponse::json({{"success", false}, {"error", "no"}});
    }

    void failureMidBatch()
    {
        QFETCH(FakeResponse, second);
        int uploads = 0;
        // The counter is captured by reference, so the handler may only be called while this
        // function runs; the response is copied.
        const auto handler = [&uploads, second](const FakeRequest &) {
            ++uploads;
            // The second upload is b.pes, which gives the expected true, false, true.
            return uploads == 2 ? second : FakeResponse::json({{"success", true}});
        };
        m_adapter->setHandler("POST", QStringLiteral("/api/upload/file"), handler);
        const auto outcome = batch({"a.pes", "b.pes", "c.pes"});
        QVERIFY(outcome);
        QCOMPARE(outcome->sent, (QList<bool>{true, false, true}));
        const QStringList lines = adapterLog(*m_adapter);
        // runBatch calls end() twice, yet one DELETE may appear. Its place as the last line shows
        // that the failed file did not close the session before c.pes was sent.
        QCOMPARE(lines.count("DELETE session"), 1);
        QCOMPARE(lines.last(), QStringLiteral("DELETE session"));
        QCOMPARE(lines.first(), QStringLiteral("GET session"));
    }

    void temporaryFilesGoWithTheSession()
    {
        const QString made = localFile(QStringLiteral("converted.pes"));
        const QString shared = localFile(QStringLiteral("shared.pes"));
        {
            // The inner block destroys the session without begin() or end(), so removing the
            // adopted file must be the destructor's work. The shared file was never adopted and
            // has to stay.
            UploadSession session(*m_client, m_adapter->host());
            session.adoptTemporary(made);
        }
        QVERIFY(!QFile::exists(made));
        QVERIFY(QFile::exists(shared));
    }

    void hostWithoutAddressSendsNothing()
    {
        const auto reply = syncWait(m_client->uploadFileTo(QStringLiteral(" .. "), localFile("x"), "x.pes", ""), 10s);
        QVERIFY(reply);
        QVERIFY(!*reply);
        QCOMPARE(reply->error().message, LoomAPIClientError::invalidBaseURL().message);
        QVERIFY(m_adapter->requests().isEmpty());
    }

    void splitRemotePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::newRow("root") << "a.pes"
                              << ""
                              << "a.pes";
        // The cut is at the last slash: "A/b/c.pes" gives "A/b" and "c.pes", while a path without
        // a slash gives an empty folder.
        QTest::newRow("nested") << "A/b/c.pes"
                                << "A/b"
                                << "c.pes";
    }

    void splitRemotePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QCOMPARE(UploadSession::splitRemotePath(path), std::make_pair(folder, name));
    }
};

QTEST_GUILESS_MAIN(TestUploadSession)
#include "tst_upload_session.moc"
