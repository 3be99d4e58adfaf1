// Work bound to its owner: at every kind of await, an owner destroyed meanwhile ends the coroutine
// there (nothing after the await runs, its locals are destroyed at once) and the awaited work,
// finishing later, resumes nothing. Another owner's ending is not the awaiting one's: a coroutine
// whose awaited task ends because that task's owner went goes on and learns of it as an error.
// Run under AddressSanitizer (scripts/test.d/60-sanitizers.sh), where a resumption of an ended
// frame is a use after free and a frame left behind is a leak.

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
#include <utility>
#include <variant>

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

// Another object (B) with work bound to itself: each task waits for `gate`, then gives 7.
class Other : public QObject
{
public:
    QCoro::Task<Result<int>> result(OneShot *gate)
    {
        co_await bound(this, qCoro(gate, &OneShot::done));
        co_return 7;
    }
    QCoro::Task<int> value(OneShot *gate)
    {
        co_await bound(this, qCoro(gate, &OneShot::done));
        co_return 7;
    }
    QCoro::Task<> nothing(OneShot *gate) { co_await bound(this, qCoro(gate, &OneShot::done)); }
};

enum class Shape { result, value, nothing };
enum class OtherEnds { lives, goesWhileAwaited, goneBeforeAwaited };

// A (the awaiting owner): awaits, bound to itself, a task of B and writes down what its code saw
// after the await ("7", "abandoned", or nothing when its code never ran on).
class Awaiting : public QObject
{
public:
    QStringList seen;

    QCoro::Task<> awaitResult(QCoro::Task<Result<int>> task)
    {
        Result<int> r = co_await bound(this, std::move(task));
        seen << (r ? QString::number(*r) : r.error().isAbandoned() ? QStringLiteral("abandoned") : r.error().message);
    }
    QCoro::Task<> awaitValue(QCoro::Task<int> task)
    {
        try {
            const int v = co_await bound(this, std::move(task));
            seen << QString::number(v);
        } catch (const WorkAbandoned &) {
            seen << QStringLiteral("abandoned");
        }
    }
    QCoro::Task<> awaitNothing(QCoro::Task<> task)
    {
        try {
            co_await bound(this, std::move(task));
            seen << QStringLiteral("7");
        } catch (const WorkAbandoned &) {
            seen << QStringLiteral("abandoned");
        }
    }
    // What `caught` gives for the same await.
    QCoro::Task<> catchValue(QCoro::Task<int> task)
    {
        Caught<int> r = co_await caught(this, std::move(task));
        seen << (r                        ? QString::number(*r)
                 : isAbandoned(r.error()) ? QStringLiteral("abandoned")
                                          : exceptionText(r.error()));
    }
};

// A task of B's of each shape, started.
using OtherTask = std::variant<QCoro::Task<Result<int>>, QCoro::Task<int>, QCoro::Task<>>;

OtherTask startOther(Other &b, OneShot *gate, Shape shape)
{
    switch (shape) {
    case Shape::result:
        return b.result(gate);
    case Shape::value:
        return b.value(gate);
    case Shape::nothing:
        break;
    }
    return b.nothing(gate);
}

// A's coroutine that awaits `task`.
QCoro::Task<> awaitOther(Awaiting &a, OtherTask task, bool throughCaught)
{
    if (auto *r = std::get_if<QCoro::Task<Result<int>>>(&task))
        return a.awaitResult(std::move(*r));
    if (auto *v = std::get_if<QCoro::Task<int>>(&task))
        return throughCaught ? a.catchValue(std::move(*v)) : a.awaitValue(std::move(*v));
    return a.awaitNothing(std::get<QCoro::Task<>>(std::move(task)));
}

} // namespace

Q_DECLARE_METATYPE(Shape)
Q_DECLARE_METATYPE(OtherEnds)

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

    // A coroutine of A awaits, bound to A, a task bound to B. B going ends B's task, not A's
    // coroutine: A's code goes on and gets an error it can handle (a Result's error, or
    // WorkAbandoned for other results), whether B goes while A waits or before A gets there.
    void otherOwnerGoes_data()
    {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<bool>("throughCaught");
        QTest::addColumn<OtherEnds>("ends");
        QTest::addColumn<QString>("seen");
        const std::pair<Shape, const char *> shapes[] = {
            {Shape::result, "Result"}, {Shape::value, "int"}, {Shape::nothing, "void"}};
        for (const auto &[shape, name] : shapes) {
            QTest::addRow("%s, B lives", name) << shape << false << OtherEnds::lives << "7";
            QTest::addRow("%s, B goes while awaited", name)
                << shape << false << OtherEnds::goesWhileAwaited << "abandoned";
            QTest::addRow("%s, B gone before awaited", name)
                << shape << false << OtherEnds::goneBeforeAwaited << "abandoned";
        }
        QTest::addRow("int through caught, B lives") << Shape::value << true << OtherEnds::lives << "7";
        QTest::addRow("int through caught, B goes while awaited")
            << Shape::value << true << OtherEnds::goesWhileAwaited << "abandoned";
    }
    void otherOwnerGoes()
    {
        QFETCH(Shape, shape);
        QFETCH(bool, throughCaught);
        QFETCH(OtherEnds, ends);
        QFETCH(QString, seen);
        OneShot gate;
        Awaiting a;
        auto b = std::make_unique<Other>();
        bool ended = false;
        OtherTask task = startOther(*b, &gate, shape);
        if (ends == OtherEnds::goneBeforeAwaited)
            b.reset(); // B's task has ended with B by the time A awaits it
        launch(&a, awaitOther(a, std::move(task), throughCaught), [&ended] { ended = true; });
        if (ends == OtherEnds::goesWhileAwaited) {
            QVERIFY(a.seen.isEmpty());
            QCOMPARE(boundWaits(b.get()), 1);
            b.reset();
        } else if (ends == OtherEnds::lives) {
            QVERIFY(a.seen.isEmpty());
            gate.fire();
        }
        QTRY_COMPARE(a.seen, QStringList{seen});
        QVERIFY(ended); // A's coroutine ran to its own end
        // Nothing of A's waits is left behind, and opening the gate now resumes nothing more.
        QCOMPARE(boundWaits(&a), 0);
        gate.fire();
        QCoreApplication::processEvents();
        QCOMPARE(a.seen, QStringList{seen});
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
