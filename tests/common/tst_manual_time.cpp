// The manual clock keeps its word: a wait started after a woken task made a few queued hops
// begins at the woken wait's end, so a chain of waits falls due at its own times within one
// advance, however the work between them reaches the event loop.

#include "common/Async.h"

#include <QTest>

using namespace loomcast;
using namespace std::chrono_literals;

namespace {

// Resumes the awaiting coroutine through a call queued on this thread (as QCoro resumes an
// awaited signal).
QCoro::Task<> queuedHop()
{
    OneShot hop;
    QMetaObject::invokeMethod(&hop, &OneShot::fire, Qt::QueuedConnection);
    co_await qCoro(&hop, &OneShot::done);
}

// Three waits of 10 ms, `hops` queued hops before each of the later two; notes the clock at
// each wait's end.
QCoro::Task<> chain(int hops, QList<std::chrono::milliseconds> *ends)
{
    for (int wait = 0; wait < 3; ++wait) {
        for (int hop = 0; wait > 0 && hop < hops; ++hop)
            co_await queuedHop();
        const bool full = co_await sleepFor(10ms);
        if (full)
            ends->append(ManualTime::current()->now());
    }
}

} // namespace

class TestManualTime : public QObject
{
    Q_OBJECT

private slots:
    void chainOfWaits_data()
    {
        QTest::addColumn<int>("hops");
        QTest::newRow("new wait at once") << 0;
        QTest::newRow("one queued hop first") << 1;
        QTest::newRow("two queued hops first") << 2;
    }

    // One advance of 30 ms: each wait ends at its due time (10, 20, 30), none after the advance.
    void chainOfWaits()
    {
        QFETCH(int, hops);
        ManualTime time;
        QList<std::chrono::milliseconds> ends;
        auto running = chain(hops, &ends);
        time.advance(30ms);
        QCOMPARE(ends, (QList<std::chrono::milliseconds>{10ms, 20ms, 30ms}));
        QCOMPARE(time.now(), 30ms);
        QCOMPARE(time.pendingWaits(), 0);
        QVERIFY(running.isReady());
    }

    // A wait that falls due after the advance stays pending at its own end.
    void waitPastTheAdvanceStaysPending()
    {
        ManualTime time;
        QList<std::chrono::milliseconds> ends;
        auto running = chain(2, &ends);
        time.advance(29ms);
        QCOMPARE(ends, (QList<std::chrono::milliseconds>{10ms, 20ms}));
        QCOMPARE(time.pendingWaits(), 1);
        QVERIFY(time.advanceToNext());
        QCOMPARE(ends, (QList<std::chrono::milliseconds>{10ms, 20ms, 30ms}));
        QVERIFY(running.isReady());
    }
};

QTEST_GUILESS_MAIN(TestManualTime)
#include "tst_manual_time.moc"
