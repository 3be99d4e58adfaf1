// The adapter's upload session as the job list holds it for jobs that overlap, and the store's
// `isUploadSessionActive` with its transfer callbacks that follow it.
#include "BrowserTestSupport.h"

#include "common/Async.h"
#include "jobs/UploadSessions.h"

#include <QCoroSignal>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// A job's share of the session: join, wait for `release`, leave.
QCoro::Task<> holdSession(UploadSessions *sessions, QString host, QString endpoint, LoomAPIClient *client,
                          std::shared_ptr<OneShot> release)
{
    UploadSessionLease lease = co_await sessions->join(host, endpoint, client);
    if (!release->fired)
        co_await qCoro(release.get(), &OneShot::done);
    co_await sessions->leave(std::move(lease));
}

} // namespace

class TestTransferFlag : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;

private slots:
    // Two holders of one adapter (two windows, or a dropped window's batch and a new one): one
    // session, begun by the first, ended once after the last; the flag goes up and down once.
    void oneSessionForOverlappingHolders_data()
    {
        QTest::addColumn<bool>("firstEndsFirst");
        QTest::newRow("the first holder ends first") << true;
        QTest::newRow("the second holder ends first") << false;
    }
    void oneSessionForOverlappingHolders()
    {
        QFETCH(bool, firstEndsFirst);
        BrowserFixture f;
        QVERIFY(f.start());
        auto store = f.makeStore();
        UploadSessions &sessions = f.work.sessions;
        const QString host = store->jobHost();
        QList<int> calls;
        QObject::connect(store.get(), &FileBrowserStore::transferBegan, [&] { calls.append(1); });
        QObject::connect(store.get(), &FileBrowserStore::transferEnded, [&] { calls.append(0); });
        auto first = std::make_shared<OneShot>();
        auto second = std::make_shared<OneShot>();
        QObject context;
        launch(&context, holdSession(&sessions, host, f.adapter.host(), &f.client, first));
        launch(&context, holdSession(&sessions, host, f.adapter.host(), &f.client, second));
        QTRY_VERIFY(store->isUploadSessionActive());
        QVERIFY(f.adapter.uploadSession.active);
        (firstEndsFirst ? first : second)->fire();
        QCoreApplication::processEvents();
        QVERIFY(store->isUploadSessionActive());
        QCOMPARE(f.count("DELETE", QStringLiteral("/api/upload/session")), 0);
        (firstEndsFirst ? second : first)->fire();
        QTRY_VERIFY(!store->isUploadSessionActive());
        QCOMPARE(f.count("POST", QStringLiteral("/api/upload/session")), 1);
        QCOMPARE(f.count("DELETE", QStringLiteral("/api/upload/session")), 1);
        QVERIFY(!f.adapter.uploadSession.active);
        QCOMPARE(calls, (QList<int>{1, 0}));
    }
};

QTEST_GUILESS_MAIN(TestTransferFlag)
#include "tst_transfer_flag.moc"
