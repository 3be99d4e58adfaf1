/*
 * Runs coroutines through a widget's BoundTasks and checks when their results reach the callback.
 * A test starts a task that waits on a Gate, changes or destroys the owning Panel in the meantime,
 * then opens the gate so the task finishes at a chosen moment. The coroutines report through a
 * shared Progress, which lets a test wait for the end of work whose result should be dropped.
 * Panel's list and counter show what was delivered.
 */
#include "Watchdog.h"
#include "ui_kit/BoundTask.h"

#include <QCoroSignal>
#include <QTest>
#include <QWidget>

#include <stdexcept>

using namespace loomcast;

namespace {

// Holds a task back until the test opens it.
class Gate : public QObject
{
    Q_OBJECT
public:
    // The gate keeps no open state: the signal resumes just the coroutines already waiting on it,
    // so start a task before calling this. The same gate can be used again for a later task.
    void open() { emit opened(); }
signals:
    void opened();
};

// Held by shared_ptr in the test and in each coroutine, so the count stays readable after the
// panel is deleted.
struct Progress
{
    int finished = 0; // tasks that reached their end
};

QCoro::Task<int> valueAfter(Gate *gate, int value, std::shared_ptr<Progress> progress)
{
    co_await qCoro(gate, &Gate::opened);
    // Counted before the value is returned, so this proves that the coroutine resumed, not that a
    // callback ran.
    ++progress->finished;
    co_return value;
}

QCoro::Task<> nothingAfter(Gate *gate, std::shared_ptr<Progress> progress)
{
    co_await qCoro(gate, &Gate::opened);
    ++progress->finished;
}

QCoro::Task<int> throwAfter(Gate *gate, std::shared_ptr<Progress> progress)
{
    co_await qCoro(gate, &Gate::opened);
    // Must come before the throw, or the test would have no sign that the task got this far.
    ++progress->finished;
    throw std::runtime_error("boom");
}

// A panel that paints what its tasks deliver.
class Panel : public QWidget
{
public:
    BoundTasks tasks{this};
    QList<int> shown;
    int voidCalls = 0;

    void load(Gate *gate, int value, std::shared_ptr<Progress> progress)
    {
        // The callback captures a bare this and has no check of its own; it relies on tasks to
        // withhold the call once the panel is gone.
        tasks.run(valueAfter(gate, value, std::move(progress)), [this](int v) { shown.append(v); });
    }
};

} // namespace

class TestBoundTask : public QObject
{
    Q_OBJECT
private slots:
    void deliversToLiveOwnerWithSameIdentity()
    {
        Gate gate;
        auto progress = std::make_shared<Progress>();
        Panel panel;
        panel.tasks.setKey(QStringLiteral("a.pes"));
        panel.load(&gate, 7, progress);
        QVERIFY(panel.shown.isEmpty());
        gate.open();
        QTRY_COMPARE_WITH_TIMEOUT(progress->finished, 1, 5000);
        QCOMPARE(panel.shown, QList<int>{7});
    }

    // The callback writes into the panel: were it called after the delete, ASan would report a
    // heap-use-after-free.
    void dropsResultAfterOwnerDeleted()
    {
        Gate gate;
        auto progress = std::make_shared<Progress>();
        auto *panel = new Panel;
        panel->load(&gate, 1, progress);
        panel->load(&gate, 2, progress);
        delete panel;
        gate.open();
        QTRY_COMPARE_WITH_TIMEOUT(progress->finished, 2, 5000);
    }

    void dropsResultAfterOwnerDeletedLater()
    {
        Gate gate;
        auto progress = std::make_shared<Progress>();
        auto *panel = new Panel;
        panel->load(&gate, 1, progress);
        QPointer<QObject> guard(panel);
        panel->deleteLater();
        // deleteLater() needs the event loop, which this wait runs; the gate opens only after the
        // panel is really destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);
        gate.open();
        QTRY_COMPARE_WITH_TIMEOUT(progress->finished, 1, 5000);
    }

    void dropsResultAfterIdentityChanged_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("new key") << true;
        QTest::newRow("renew") << false;
    }
    void dropsResultAfterIdentityChanged()
    {
        QFETCH(bool, byKey);
        Gate first;
        Gate second;
        auto progress = std::make_shared<Progress>();
        Panel panel;
        panel.tasks.setKey(QStringLiteral("a.pes"));
        panel.load(&first, 1, progress);
        if (byKey)
            panel.tasks.setKey(QStringLiteral("b.pes"));
        else
            panel.tasks.renew();
        panel.load(&second, 2, progress);
        // Finishes the tasks in reverse order: value 2 arrives first, then value 1 from the
        // earlier identity, and shown must still be {2}.
        second.open();
        QTRY_COMPARE_WITH_TIMEOUT(progress->finished, 1, 5000);
        first.open(); // the older selection's result arrives last
        QTRY_COMPARE_WITH_TIMEOUT(progress->finished, 2, 5000);
        QCOMPARE(panel.shown, QList<int>{2});
    }

    void sameKeyKeepsIdentity()
    {
        Gate gate;
        auto progress = std::make_shared<Progress>();
        Panel panel;
        panel.tasks.setKey(QStringLiteral("a.pes"));
        const quint64 generation = panel.tasks.generation();
        panel.load(&gate, 3, progress);
        panel.tasks.setKey(QStringLiteral("a.pes"));
        QCOMPARE(panel.tasks.generation(), generation);
        gate.open();
        QTRY_COMPARE_WITH_TIMEOUT(panel.shown, QList<int>{3}, 5000);
    }

    void voidTask()
    {
        Gate gate;
        auto progress = std::make_shared<Progress>();
        auto *panel = new Panel;
        panel->tasks.run(nothingAfter(&gate, progress), [panel] { ++panel->voidCalls; });
        gate.open();
        QTRY_COMPARE_WITH_TIMEOUT(panel->voidCalls, 1, 5000);
        // The first coroutine has ended, so reopening the gate resumes this one alone and finished
        // goes from 1 to 2.
        panel->tasks.run(nothingAfter(&gate, progress), [panel] { ++panel->voidCalls; });
        delete panel;
        gate.open();
        QTRY_COMPARE_WITH_TIMEOUT(progress->finished, 2, 5000);
    }

    void exceptionIsDroppedAndLogged()
    {
        Gate gate;
        auto progress = std::make_shared<Progress>();
        Panel panel;
        // Has to be set up before the gate opens; the test also fails if the warning never
        // appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Launched work ended with an exception")));
        panel.tasks.run(throwAfter(&gate, progress), [&panel](int v) { panel.shown.append(v); });
        gate.open();
        QTRY_COMPARE_WITH_TIMEOUT(progress->finished, 1, 5000);
        QVERIFY(panel.shown.isEmpty());
    }

    // The test's own watchdog helper still works for a task that finishes (sanity of the gate).
    void watchdogSeesTheEnd()
    {
        Gate gate;
        auto progress = std::make_shared<Progress>();
        // The zero timer fires once the event loop runs, by which time valueAfter is already
        // waiting on the gate.
        QTimer::singleShot(0, &gate, &Gate::open);
        const auto value = test::syncWait(valueAfter(&gate, 5, progress), std::chrono::seconds(5));
        QVERIFY(value);
        QCOMPARE(*value, 5);
    }
};

QTEST_MAIN(TestBoundTask)
#include "tst_boundtask.moc"
