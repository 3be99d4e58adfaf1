/*
 * Checks the step that inflates a gzip image onto the card, by calling
 * FlashWriter::writeGzipImage() with plain files in a temporary directory. The image is made and
 * packed once; each test opens its source anew, passes the descriptor on and then judges the
 * returned status, the recorded progress or the bytes in the card file. Failures come from damaged
 * sources, wrong sizes, a cancelled FlashJob, or hooks in the FlashEnvironment that replace open
 * and write. The call returns when the work is over, so results are read without waiting.
 */
#include "FlashWriter.h"
#include "HelperProtocol.h"
#include "HelperTestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

namespace {

// Stores progress in order of arrival. The callback points at this object, which therefore has to
// outlive the write; the mutex also keeps it from being copied or moved. Tests read the list only
// after the write has returned, without the lock.
struct Recorded
{
    std::mutex lock;
    QList<QPair<double, QString>> progress;
    ProgressCallback callback()
    {
        return [this](double fraction, const QString &text) {
            std::lock_guard guard(lock);
            progress.append({fraction, text});
        };
    }
};

// Gives a descriptor that the writer takes over and closes: a caller must neither close it nor use
// it for a second write. O_CLOEXEC keeps it out of programs the process starts.
int openSource(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

// With no progress interval, each new percentage is reported. The open and write hooks stay unset,
// so the real calls are used unless a test sets its own.
FlashEnvironment fastEnvironment()
{
    FlashEnvironment env;
    env.timings.unmountPause = 0ms;
    env.timings.openRetryPause = 20ms;
    env.timings.progressInterval = 0ms;
    return env;
}

} // namespace

class TestHelperWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writesImageWithProgressInOrder_data();
    void writesImageWithProgressInOrder();
    void imageMustInflateToAnnouncedSize_data();
    void imageMustInflateToAnnouncedSize();
    void progressIsThrottled();
    void damagedSources_data();
    void damagedSources();
    void emptyImageIsNoSuccess();
    void busyTargetGetsFourAttempts();
    void cancelDuringRetryPause();
    void cancelBeforeFirstBlock();
    void failingWrites_data();
    void failingWrites();
    void sourceDescriptorIsClosed();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The writer opens an existing device and never creates one: make an empty "card".
    QString card(const QString &name) const
    {
        const QString file = path(name);
        // The writer does not shorten its target, so a file left by an earlier data row must not
        // survive here.
        QFile::remove(file);
        return writeFile(file, QByteArray(), 0600) ? file : QString();
    }
    QTemporaryDir m_dir;
    QByteArray m_image;
};

void TestHelperWriter::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // 10498105 bytes, no multiple of 4 MiB: two full blocks and a last one of 2109497 bytes.
    m_image = makeImageBytes(10 * 1024 * 1024 + 12345, 7);
    QVERIFY(writeGzip(path(QStringLiteral("image.img.gz")), m_image));
}

void TestHelperWriter::writesImageWithProgressInOrder_data()
{
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<bool>("preexistingTarget");
    QTest::newRow("exact size") << qint64(m_image.size()) << false;
    QTest::newRow("longer target keeps its tail") << qint64(m_image.size()) << true;
}

void TestHelperWriter::writesImageWithProgressInOrder()
{
    QFETCH(qint64, expected);
    QFETCH(bool, preexistingTarget);
    const QString target = path(QStringLiteral("card.bin"));
    QFile::remove(target);
    const QByteArray tail(4096, 'T');
    // The old content is all x, so a gap in the written image would show, followed by T bytes that
    // must remain untouched.
    QVERIFY(writeFile(target, preexistingTarget ? QByteArray(m_image.size(), 'x') + tail : QByteArray(), 0600));

    Recorded recorded;
    FlashJob job;
    const HelperStatus status =
        FlashWriter::writeGzipImage(recorded.callback(), openSource(path(QStringLiteral("image.img.gz"))), target,
                                    expected, job, fastEnvironment());
    // error() may only be read on failure, and the message argument can be evaluated on success
    // too.
    QVERIFY2(status.has_value(), qPrintable(status ? QString() : status.error().text));

    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.read(m_image.size()), m_image);
    QCOMPARE(written.readAll(), preexistingTarget ? tail : QByteArray());

    // 3 blocks of 4 MiB: one message per changed whole percent, rising, then 100%.
    QVERIFY(recorded.progress.size() >= 2);
    QCOMPARE(recorded.progress.last().first, 1.0);
    QCOMPARE(recorded.progress.last().second, QStringLiteral("Flashing… 100%"));
    // Starting at -1 allows a first message of 0%. With this image the first two blocks end at
    // 39.95% and 79.91%, rounded down to 39 and 79; the last entry is left out because it was
    // compared above.
    int lastPercent = -1;
    for (qsizetype i = 0; i + 1 < recorded.progress.size(); ++i) {
        const auto &[fraction, text] = recorded.progress.at(i);
        QVERIFY(fraction >= 0.0 && fraction <= 1.0);
        const int percent = int(std::floor(fraction * 100.0));
        QCOMPARE(text, QStringLiteral("Flashing… %1%").arg(percent));
        QVERIFY2(percent > lastPercent, qPrintable(text));
        lastPercent = percent;
    }
}

// The announced size is wrong in each row. The zlib numbers tell the two cases apart: -3, a data
// error, when more bytes come than announced, and -5, a buffer error, when the stream ends early.
void TestHelperWriter::imageMustInflateToAnnouncedSize_data()
{
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<QString>("text");
    const qint64 size = m_image.size();
    QTest::newRow("larger than announced, within the first block")
        << qint64(1024 * 1024) << "Read failed: the image is larger than announced (1048576 bytes) (zlib=-3)";
    QTest::newRow("larger than announced, after two blocks")
        << size / 2
        << QStringLiteral("Read failed: the image is larger than announced (%1 bytes) (zlib=-3)").arg(size / 2);
    // The two one-byte rows pin the bound from both sides: for 10498105 real bytes, neither
    // 10498104 nor 10498106 is accepted.
    QTest::newRow("one byte larger than announced")
        << size - 1
        << QStringLiteral("Read failed: the image is larger than announced (%1 bytes) (zlib=-3)").arg(size - 1);
    QTest::newRow("one byte shorter than announced")
        << size + 1
        << QStringLiteral("Read failed: the image ended after %1 of %2 bytes (zlib=-5)").arg(size).arg(size + 1);
    QTest::newRow("ends at a third of the announced size")
        << size * 3
        << QStringLiteral("Read failed: the image ended after %1 of %2 bytes (zlib=-5)").arg(size).arg(size * 3);
}

// The announced size is a bound: no byte past it reaches the card, and an image that ends short is
// no success. What was written is the image's own beginning.
void TestHelperWriter::imageMustInflateToAnnouncedSize()
{
    QFETCH(qint64, announced);
    QFETCH(QString, text);
    const QString target = card(QStringLiteral("bounded.bin"));
    Recorded recorded;
    FlashJob job;
    const HelperStatus status =
        FlashWriter::writeGzipImage(recorded.callback(), openSource(path(QStringLiteral("image.img.gz"))), target,
                                    announced, job, fastEnvironment());
    QVERIFY(!status.has_value());
    QCOMPARE(status.error().code, int(HelperProtocol::ReadFailed));
    QCOMPARE(status.error().text, text);
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray data = written.readAll();
    QVERIFY2(data.size() <= announced, qPrintable(QString::number(data.size())));
    QVERIFY(data == m_image.left(data.size()));
    // Also holds for the row that ends one byte short: 10498105 of 10498106 bytes rounds down to
    // 99%.
    for (const auto &step : std::as_const(recorded.progress))
        QVERIFY(step.second != QStringLiteral("Flashing… 100%"));
}

void TestHelperWriter::progressIsThrottled()
{
    FlashEnvironment env = fastEnvironment();
    // Far longer than the test runs: 39% for the first block is due at once, 79% falls within the
    // hour and is dropped, and the final 100% is sent regardless of the interval.
    env.timings.progressInterval = 1h;
    Recorded recorded;
    FlashJob job;
    const HelperStatus status =
        FlashWriter::writeGzipImage(recorded.callback(), openSource(path(QStringLiteral("image.img.gz"))),
                                    card(QStringLiteral("throttled.bin")), m_image.size(), job, env);
    QVERIFY(status.has_value());
    // Only the first block is reported within the interval, then the final 100%.
    QCOMPARE(recorded.progress.size(), 2);
    QCOMPARE(recorded.progress.at(0).second,
             QStringLiteral("Flashing… %1%").arg(4 * 1024 * 1024 * 100LL / m_image.size()));
    QCOMPARE(recorded.progress.at(1).second, QStringLiteral("Flashing… 100%"));
}

// writtenAtLeast is the part that must reach the card intact. Damage starts at three quarters of
// the packed file, so the first block of 4 MiB still inflates correctly; the last two kinds hold
// no gzip data at all and promise nothing.
void TestHelperWriter::damagedSources_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("writtenAtLeast");
    QTest::newRow("truncated") << "truncated" << qint64(4 * 1024 * 1024);
    QTest::newRow("corrupt in the middle") << "corrupt" << qint64(4 * 1024 * 1024);
    QTest::newRow("not gzip") << "plain" << qint64(0);
    QTest::newRow("empty file") << "empty" << qint64(0);
}

// A well-formed gzip that inflates to 0 bytes writes nothing and must not end as a success.
void TestHelperWriter::emptyImageIsNoSuccess()
{
    const QString source = path(QStringLiteral("empty.img.gz"));
    QVERIFY(writeGzip(source, QByteArray()));
    const QString target = card(QStringLiteral("empty-image.bin"));
    Recorded recorded;
    FlashJob job;
    const HelperStatus status =
        FlashWriter::writeGzipImage(recorded.callback(), openSource(source), target, 1024, job, fastEnvironment());
    QVERIFY(!status.has_value());
    // 1024 bytes are announced and none come, yet this is a write failure with its own text and
    // not the read failure of an image that ends short.
    QCOMPARE(status.error().code, int(HelperProtocol::WriteFailed));
    QCOMPARE(status.error().text, QStringLiteral("Write failed: the image is empty"));
    for (const auto &step : std::as_const(recorded.progress))
        QVERIFY(step.second != QStringLiteral("Flashing… 100%"));
}

void TestHelperWriter::damagedSources()
{
    QFETCH(QString, kind);
    QFETCH(qint64, writtenAtLeast);
    QFile good(path(QStringLiteral("image.img.gz")));
    QVERIFY(good.open(QIODevice::ReadOnly));
    QByteArray bytes = good.readAll();
    // Truncation also cuts off the checksum and length at the end of a gzip file. The corrupt kind
    // overwrites 4096 bytes from the three-quarter point, so the packed file must be at least
    // 16384 bytes long. The plain kind is raw image data without a gzip header.
    if (kind == QLatin1String("truncated"))
        bytes.truncate(bytes.size() * 3 / 4);
    else if (kind == QLatin1String("corrupt"))
        std::memset(bytes.data() + bytes.size() * 3 / 4, 0x55, 4096);
    else if (kind == QLatin1String("plain"))
        bytes = m_image.left(1024 * 1024);
    else
        bytes.clear();
    const QString source = path(QStringLiteral("damaged-") + kind + QStringLiteral(".gz"));
    const QString target = card(QStringLiteral("damaged-") + kind + QStringLiteral(".bin"));
    QVERIFY(writeFile(source, bytes));

    Recorded recorded;
    FlashJob job;
    const HelperStatus status = FlashWriter::writeGzipImage(recorded.callback(), openSource(source), target,
                                                            m_image.size(), job, fastEnvironment());
    QVERIFY(!status.has_value());
    QCOMPARE(status.error().code, int(HelperProtocol::ReadFailed));
    QVERIFY2(status.error().text.startsWith(QLatin1String("Read failed: ")), qPrintable(status.error().text));
    QVERIFY(status.error().text.contains(QLatin1String("(zlib=")));
    // The blocks before the damage were written, unchanged (damage inside a stored deflate
    // block only shows at the final checksum, so later bytes may differ).
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray data = written.readAll();
    QVERIFY(data.size() >= writtenAtLeast);
    QVERIFY(data.left(writtenAtLeast) == m_image.left(writtenAtLeast));
    for (const auto &step : std::as_const(recorded.progress))
        QVERIFY(step.second != QStringLiteral("Flashing… 100%"));
}

// A busy card is tried four times with a pause between attempts, then given up. The hook plays the
// busy card, so busy.bin is never made.
void TestHelperWriter::busyTargetGetsFourAttempts()
{
    std::atomic<int> attempts = 0;
    FlashEnvironment env = fastEnvironment();
    env.timings.openRetryPause = 50ms;
    env.openTarget = [&attempts](const QByteArray &, int flags) {
        ++attempts;
        // O_EXCL makes Linux refuse a block device that is mounted or otherwise in use. QVERIFY
        // returns without a value and so cannot stand in a lambda that returns int.
        QTEST_ASSERT(flags & O_EXCL);
        errno = EBUSY;
        return -1;
    };
    Recorded recorded;
    FlashJob job;
    QElapsedTimer timer;
    timer.start();
    const HelperStatus status =
        FlashWriter::writeGzipImage(recorded.callback(), openSource(path(QStringLiteral("image.img.gz"))),
                                    path(QStringLiteral("busy.bin")), m_image.size(), job, env);
    QVERIFY(!status.has_value());
    QCOMPARE(attempts.load(), 4);
    QVERIFY(timer.elapsed() >= 150); // three pauses
    QCOMPARE(status.error().code, int(HelperProtocol::TargetOpenFailed));
    QCOMPARE(status.error().text,
             QStringLiteral("Failed to open target disk after 4 attempts: Device or resource busy (errno=16)"));
    QVERIFY(recorded.progress.isEmpty());
}

// The cancel has to end the wait between attempts: one attempt is made, and no second one after
// the pause.
void TestHelperWriter::cancelDuringRetryPause()
{
    std::atomic<int> attempts = 0;
    FlashEnvironment env = fastEnvironment();
    env.timings.openRetryPause = 300ms;
    env.openTarget = [&attempts](const QByteArray &, int) {
        ++attempts;
        errno = EBUSY;
        return -1;
    };
    FlashJob job;
    std::thread canceller([&job, &attempts] {
        // Inside the first pause: the first attempt has failed.
        QElapsedTimer watchdog;
        watchdog.start();
        while (attempts.load() == 0 && watchdog.elapsed() < 10000)
            std::this_thread::sleep_for(1ms);
        job.requestCancel();
    });
    Recorded recorded;
    const HelperStatus status =
        FlashWriter::writeGzipImage(recorded.callback(), openSource(path(QStringLiteral("image.img.gz"))),
                                    path(QStringLiteral("cancelled.bin")), m_image.size(), job, env);
    // Joined before the checks, because a failed QVERIFY returns from the function and destroying
    // a thread that is still joinable ends the program. The thread also uses job and attempts by
    // reference.
    canceller.join();
    QVERIFY(!status.has_value());
    QVERIFY(status.error().isCancelled());
    QCOMPARE(attempts.load(), 1);
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("cancelled.bin"))));
}

// A cancel made before the write starts is kept in the job and seen by the writer before it puts a
// byte on the card.
void TestHelperWriter::cancelBeforeFirstBlock()
{
    FlashJob job;
    job.requestCancel();
    Recorded recorded;
    const QString target = path(QStringLiteral("early.bin"));
    QVERIFY(writeFile(target, QByteArray(), 0600));
    const HelperStatus status =
        FlashWriter::writeGzipImage(recorded.callback(), openSource(path(QStringLiteral("image.img.gz"))), target,
                                    m_image.size(), job, fastEnvironment());
    QVERIFY(!status.has_value());
    QVERIFY(status.error().isCancelled());
    QCOMPARE(QFileInfo(target).size(), 0);
}

void TestHelperWriter::failingWrites_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero bytes written") << 0 << QStringLiteral("Write failed: no bytes were written");
    QTest::newRow("write error") << -1 << QStringLiteral("Write failed: No space left on device (errno=28)");
}

void TestHelperWriter::failingWrites()
{
    QFETCH(int, result);
    QFETCH(QString, text);
    int calls = 0;
    FlashEnvironment env = fastEnvironment();
    // The first write is short; the next one fails or makes no progress.
    env.writeTarget = [&calls, result](int fd, const void *data, size_t size) -> ssize_t {
        // Takes half of the first block, so the writer has to call again for the rest. The second
        // call fails, and a count of 2 shows that it neither gave up after the short write nor
        // tried again after the failure.
        if (++calls == 1)
            return ::write(fd, data, size / 2);
        // Set for both rows, but only a result of -1 makes errno meaningful: the text for 0 bytes
        // does not mention it.
        errno = ENOSPC;
        return result;
    };
    Recorded recorded;
    FlashJob job;
    const HelperStatus status =
        FlashWriter::writeGzipImage(recorded.callback(), openSource(path(QStringLiteral("image.img.gz"))),
                                    card(QStringLiteral("failing.bin")), m_image.size(), job, env);
    QVERIFY(!status.has_value());
    QCOMPARE(calls, 2);
    QCOMPARE(status.error().code, int(HelperProtocol::WriteFailed));
    QCOMPARE(status.error().text, text);
}

void TestHelperWriter::sourceDescriptorIsClosed()
{
    // The write step owns the source descriptor on success and on failure alike.
    for (const bool fail : {false, true}) {
        const int fd = openSource(path(QStringLiteral("image.img.gz")));
        QVERIFY(fd >= 0);
        FlashEnvironment env = fastEnvironment();
        if (fail)
            env.openTarget = [](const QByteArray &, int) {
                errno = EACCES;
                return -1;
            };
        Recorded recorded;
        FlashJob job;
        FlashWriter::writeGzipImage(recorded.callback(), fd, card(QStringLiteral("owned.bin")), m_image.size(), job,
                                    env);
        // fcntl() fails on a closed descriptor. The check follows the call directly, before
        // another open could reuse the number.
        QCOMPARE(::fcntl(fd, F_GETFD), -1);
    }
}

QTEST_GUILESS_MAIN(TestHelperWriter)
#include "tst_helper_writer.moc"
