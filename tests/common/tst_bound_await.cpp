// Work bound to its owner: at every kind of await, an owner destroyed meanwhile ends the coroutine
// there (nothing after the await runs, its locals are destroyed at once) and the awaited work,
// finishing later, resumes nothing. Run under AddressSanitizer (scripts/test.d/60-sanitizers.sh),
// where a resumption of an ended frame is a use after free and a frame left behind is a leak.

#include "common/Async.h"

#include <QCoroNetworkReply>
#include <QDialog>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

using namespace loomcast;

namespace {

enum class Kind { Reply, Timer, ThreadPool, Dialog, Task };

// What the test watches: how far the coroutines got and which of their locals were destroyed.
struct Probe
{
    int started = 0;
    int resumed = 0;
    int localsDestroyed = 0;
};

struct Local
{
    explicit Local(Probe &p) : probe(p) {}
    ~Local() { ++probe.localsDestroyed; }
    Probe &probe;
};

// The awaited work, owned by the test, so it outlives the owner and finishes after it.
struct Work
{
    QNetworkAccessManager nam;
    QTcpServer silent; // accepts and never answers
    QPointer<QNetworkReply> reply;
    QTimer timer;
    QSemaphore release;
    QFuture<int> job;
    QDialog dialog;
    OneShot other;

    Work()
    {
        nam.setProxy(QNetworkProxy::NoProxy);
        silent.listen(QHostAddress::LocalHost, 0);
        timer.setSingleShot(true);
    }
    ~Work()
    {
        release.release(1);
        job.waitForFinished();
    }
};

QCoro::Task<int> otherTask(OneShot *signal)
{
    co_await qCoro(signal, &OneShot::done);
    co_return 7;
}

class Owner : public QObject
{
public:
    Owner(Probe &probe, Work &work) : m_probe(probe), m_work(work) {}

    QCoro::Task<> run(Kind kind)
    {
        Local local(m_probe);
        ++m_probe.started;
        switch (kind) {
        case Kind::Reply:
            m_work.reply = m_work.nam.get(
                QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_work.silent.serverPort()))));
            co_await bound(this, m_work.reply.data());
            break;
        case Kind::Timer:
            m_work.timer.start(std::chrono::hours(1));
            co_await bound(this, m_work.timer);
            break;
        case Kind::ThreadPool: {
            m_work.job = QtConcurrent::run([sem = &m_work.release] {
                sem->acquire();
                return 1;
            });
            const int one = co_await bound(this, m_work.job);
            m_seen += one;
            break;
        }
        case Kind::Dialog:
            m_work.dialog.open();
            co_await bound(this, qCoro(&m_work.dialog, &QDialog::finished));
            break;
        case Kind::Task: {
            // A chain: this frame awaits another of the same owner, which awaits a task of nobody.
            const int seven = co_await bound(this, nested());
            m_seen += seven;
            break;
        }
        }
        ++m_seen; // touches the owner: a use after free if it ever ran on a dead one
        ++m_probe.resumed;
    }

    QCoro::Task<int> nested()
    {
        Local local(m_probe);
        const int seven = co_await bound(this, otherTask(&m_work.other));
        ++m_seen;
        ++m_probe.resumed;
        co_return seven;
    }

    // The number of coroutine frames (each with one Local) a run of `kind` has.
    static int frames(Kind kind) { return kind == Kind::Task ? 2 : 1; }

private:
    Probe &m_probe;
    Work &m_work;
    int m_seen = 0;
};

// Lets the awaited work of `kind` finish.
void finish(Kind kind, Work &work)
{
    switch (kind) {
    case Kind::Reply: {
        QVERIFY(work.reply);
        QSignalSpy finished(work.reply.data(), &QNetworkReply::finished);
        work.reply->abort();
        QTRY_VERIFY(work.reply->isFinished());
        work.reply->deleteLater();
        break;
    }
    case Kind::Timer:
        QVERIFY(work.timer.isActive());
        work.timer.start(0);
        QTRY_VERIFY(!work.timer.isActive());
        break;
    case Kind::ThreadPool:
        work.release.release(1);
        QTRY_VERIFY(work.job.isFinished());
        break;
    case Kind::Dialog:
        QVERIFY(work.dialog.isVisible());
        work.dialog.done(QDialog::Accepted);
        break;
    case Kind::Task:
        work.other.fire();
        break;
    }
}

} // namespace

class TestBoundAwait : public QObject
{
    Q_OBJECT

private slots:
    void kinds_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("network reply") << Kind::Reply;
        QTest::newRow("timer") << Kind::Timer;
        QTest::newRow("thread pool") << Kind::ThreadPool;
        QTest::newRow("dialog finished") << Kind::Dialog;
        QTest::newRow("another task") << Kind::Task;
    }

    // The control: with the owner alive, each await resumes its coroutine with the result.
    void resumesWhileOwnerLives_data() { kinds_data(); }
    void resumesWhileOwnerLives()
    {
        QFETCH(Kind, kind);
        Probe probe;
        Work work;
        Owner owner(probe, work);
        launch(&owner, owner.run(kind));
        QCOMPARE(probe.resumed, 0);
        finish(kind, work);
        QTRY_COMPARE(probe.resumed, Owner::frames(kind));
        QCOMPARE(probe.localsDestroyed, Owner::frames(kind));
    }

    // The owner goes while its work waits: every frame of the chain ends at once with its locals
    // destroyed, and the work finishing afterwards resumes none of them.
    void endsWhenOwnerGoes_data() { kinds_data(); }
    void endsWhenOwnerGoes()
    {
        QFETCH(Kind, kind);
        Probe probe;
        Work work;
        auto *owner = new Owner(probe, work);
        launch(owner, owner->run(kind));
        QCOMPARE(probe.started, 1);
        QCOMPARE(probe.localsDestroyed, 0);

        delete owner;
        QCOMPARE(probe.localsDestroyed, Owner::frames(kind));
        QCOMPARE(probe.resumed, 0);

        finish(kind, work);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(probe.resumed, 0);
        QCOMPARE(probe.localsDestroyed, Owner::frames(kind));
    }

    // A launch whose context goes drops the callback and leaves work bound to another owner
    // running to its end.
    void launchContextGoesTaskOfOtherOwnerRuns()
    {
        Probe probe;
        Work work;
        Owner owner(probe, work);
        auto *context = new QObject;
        bool called = false;
        launch(context, owner.run(Kind::Task), [&called] { called = true; });
        delete context;
        QCOMPARE(probe.localsDestroyed, 0);
        finish(Kind::Task, work);
        QTRY_COMPARE(probe.resumed, 2);
        QVERIFY(!called);
    }
};

QTEST_MAIN(TestBoundAwait)
#include "tst_bound_await.moc"
