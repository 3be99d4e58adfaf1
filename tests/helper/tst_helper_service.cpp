/*
 * Runs whole flash jobs through LoomcastHelperService against a made-up kernel tree in a temporary
 * directory, where an ordinary file plays the card. Each test hands requests to a service built
 * with its own environment and message sink, waits with waitForJobs(), then checks the messages
 * sent. The image and the tree are made once; init() empties the card and the mount table before
 * each run. Jobs send from their own threads, so sinks and hooks are thread-safe and must outlive
 * the service.
 */
#include "HelperProtocol.h"
#include "HelperTestSupport.h"
#include "LoomcastHelperService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

namespace {

// Collects what a service sends. The sink keeps a pointer to this object, so a Recorder is
// declared before its service and destroyed after it.
class Recorder
{
public:
    LoomcastHelperService::MessageSink sink()
    {
        return [this](const QJsonObject &message) {
            std::lock_guard guard(m_lock);
            m_messages.append(message);
        };
    }
    QList<QJsonObject> messages()
    {
        std::lock_guard guard(m_lock);
        return m_messages;
    }
    // Filters the snapshot from messages() and takes no lock of its own, because std::mutex must
    // not be locked twice by one thread.
    QList<QJsonObject> ofMethod(const char *method)
    {
        QList<QJsonObject> found;
        for (const QJsonObject &m : messages()) {
            if (m.value(QStringLiteral("method")).toString() == QLatin1String(method))
                found.append(m);
        }
        return found;
    }
    // One text per finish message, in order of arrival. Success is an explicit JSON null and gets
    // a marker text; a missing error field is undefined rather than null and would show as an
    // empty string, so the two cannot be confused.
    QStringList finishes()
    {
        QStringList texts;
        for (const QJsonObject &m : ofMethod(HelperProtocol::kMethodFinish)) {
            const QJsonValue error = m.value(QStringLiteral("error"));
            texts.append(error.isNull() ? QStringLiteral("<null>") : error.toString());
        }
        return texts;
    }
    QStringList progressTexts()
    {
        QStringList texts;
        for (const QJsonObject &m : ofMethod(HelperProtocol::kMethodProgress))
            texts.append(m.value(QStringLiteral("message")).toString());
        return texts;
    }

private:
    std::mutex m_lock;
    QList<QJsonObject> m_messages;
};

// Counts this process's descriptors through the links in /proc. QDir::System is needed for pipes,
// sockets and other links that lead to no regular file. The number only has meaning when compared
// with an earlier call.
int openDescriptorCount()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

} // namespace

class TestHelperService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void successfulJobReportsInOrder();
    void jobOutcomes_data();
    void jobOutcomes();
    void secondRequestCancelsFirst();
    void cancelDuringUnmountPause();
    void requestsAndMalformedLines();
    void manyRequestsKeepThreadsBounded();

private:
    FlashEnvironment environment() const;
    HelperProtocol::FlashRequest request(const QString &source = QStringLiteral("image.img.gz")) const;

    QTemporaryDir m_dir;
    std::unique_ptr<FakeKernelTree> m_tree;
    QString m_staging;
    QByteArray m_image;
};

void TestHelperService::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_tree = std::make_unique<FakeKernelTree>(m_dir.filePath(QStringLiteral("kernel")));
    m_tree->addDisk(QStringLiteral("sdz"), QStringLiteral("8:16"),
                    QStringLiteral("pci0000:00/usb1/1-1/host0/target0:0:0/0:0:0:0"), true);
    m_tree->addPartition(QStringLiteral("sdz"), QStringLiteral("sdz1"), QStringLiteral("8:17"));
    m_staging = m_dir.filePath(QStringLiteral("Staging"));
    QVERIFY(QDir().mkpath(m_staging));
    m_image = makeImageBytes(9 * 1024 * 1024, 11);
    QVERIFY(writeGzip(m_staging + QStringLiteral("/image.img.gz"), m_image));
    // The same content under a second name, so that only its file mode differs from the good
    // source. chmod() ignores the umask, so the group-write bit is set in any environment.
    QVERIFY(
        QFile::copy(m_staging + QStringLiteral("/image.img.gz"), m_staging + QStringLiteral("/group-writable.img.gz")));
    QVERIFY(::chmod(QFile::encodeName(m_staging + QStringLiteral("/group-writable.img.gz")).constData(), 0664) == 0);
}

// Each data row starts with no mounts and an empty card. jobOutcomes() relies on both: a row
// without a mount point sets none, and a size of 0 at the end shows that nothing was written.
void TestHelperService::init()
{
    m_tree->setMounts({});
    QVERIFY(writeFile(m_tree->devRoot() + QStringLiteral("/sdz"), QByteArray(), 0600));
}

// Points the system roots at the temporary tree and puts /bin/true in place of umount, so that no
// real mount is touched. The caller is the user running the test, who also owns the staged files.
// With a progress interval of 0 no message is held back; tests that cancel lengthen unmountPause.
FlashEnvironment TestHelperService::environment() const
{
    FlashEnvironment env;
    env.callerUid = ::getuid();
    env.stagingDirectory = m_staging;
    env.sysfsRoot = m_tree->sysfsRoot();
    env.procRoot = m_tree->procRoot();
    env.devRoot = m_tree->devRoot();
    env.umountProgram = QStringLiteral("/bin/true");
    env.timings.unmountPause = 0ms;
    env.timings.openRetryPause = 10ms;
    env.timings.progressInterval = 0ms;
    return env;
}

HelperProtocol::FlashRequest TestHelperService::request(const QString &source) const
{
    return {m_staging + QLatin1Char('/') + source, QStringLiteral("/dev/sdz"), m_image.size()};
}

void TestHelperService::successfulJobReportsInOrder()
{
    Recorder recorder;
    LoomcastHelperService service(environment(), recorder.sink());
    service.flashGz(request());
    service.waitForJobs();

    QCOMPARE(recorder.finishes(), QStringList{QStringLiteral("<null>")});
    QCOMPARE(recorder.messages().last().value(QStringLiteral("method")).toString(),
             QLatin1String(HelperProtocol::kMethodFinish));
    const QList<QJsonObject> progress = recorder.ofMethod(HelperProtocol::kMethodProgress);
    const QStringList texts = recorder.progressTexts();
    // Six is the least possible: two opening texts, at least one percentage before the last, and
    // the three closing texts.
    QVERIFY(texts.size() >= 6);
    QCOMPARE(texts.mid(0, 2), (QStringList{QStringLiteral("Unmounting…"), QStringLiteral("Flashing…")}));
    QCOMPARE(texts.mid(texts.size() - 3),
             (QStringList{QStringLiteral("Flashing… 100%"), QStringLiteral("Finalizing…"), QStringLiteral("Done.")}));
    const QList<double> expectedFractions{0.01, 0.02};
    for (qsizetype i = 0; i < 2; ++i)
        QCOMPARE(progress.at(i).value(QStringLiteral("fraction")).toDouble(), expectedFractions.at(i));
    QCOMPARE(progress.at(progress.size() - 2).value(QStringLiteral("fraction")).toDouble(), 0.99);
    QCOMPARE(progress.last().value(QStringLiteral("fraction")).toDouble(), 1.0);
    for (qsizetype i = 2; i < texts.size() - 2; ++i)
        QVERIFY2(texts.at(i).startsWith(QStringLiteral("Flashing… ")) && texts.at(i).endsWith(QLatin1Char('%')),
                 qPrintable(texts.at(i)));

    QFile card(m_tree->devRoot() + QStringLiteral("/sdz"));
    QVERIFY(card.open(QIODevice::ReadOnly));
    QCOMPARE(card.readAll(), m_image);
    QVERIFY(!service.currentJob());
}

// Rows with an empty progress list are refused before any step is reported; the two umount rows
// pass the checks first and end after “Unmounting…”.
void TestHelperService::jobOutcomes_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("source");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<QString>("mountPoint");
    QTest::addColumn<QString>("umount");
    QTest::addColumn<QString>("finish");
    QTest::addColumn<QStringList>("progress");
    const QString image = QStringLiteral("image.img.gz");
    const QString none;
    const QStringList noProgress;
    const QString trueTool = QStringLiteral("/bin/true");
    // Both the size and the target are wrong here and the size error is expected, so the size is
    // checked first. The partition row has the same target with a valid size and gets the target
    // error.
    QTest::newRow("expected size 0, before the target")
        << "/dev/sdz1" << image << qint64(0) << none << trueTool
        << "HELPERCODE:3|expectedImageBytes invalid (must be > 0)" << noProgress;
    QTest::newRow("negative size") << "/dev/sdz" << image << qint64(-5) << none << trueTool
                                   << "HELPERCODE:3|expectedImageBytes invalid (must be > 0)" << noProgress;
    QTest::newRow("partition")
        << "/dev/sdz1" << image << qint64(100) << none << trueTool
        << "HELPERCODE:2|Target must be a whole removable disk such as /dev/sdX or /dev/mmcblkN (no partitions)"
        << noProgress;
    // The mount is on the partition, 8:17, yet the whole disk is refused because of it. The umount
    // rows mount the same partition at /media/u/BOOT and get past this check.
    QTest::newRow("system mount")
        << "/dev/sdz" << image << qint64(100) << "/usr" << trueTool
        << "HELPERCODE:2|Target must be a whole removable disk such as /dev/sdX or /dev/mmcblkN (no partitions)"
        << noProgress;
    // The fake card holds 31116288 sectors: one byte more is refused before anything is written.
    QTest::newRow("image larger than the card")
        << "/dev/sdz" << image << qint64(31116288) * 512 + 1 << none << trueTool
        << "HELPERCODE:3|Image is larger than the target disk (15931539457 bytes > 15931539456 bytes)" << noProgress;
    QTest::newRow("mode 0664, after the target")
        << "/dev/sdz"
        << "group-writable.img.gz" << qint64(100) << none << trueTool
        << "HELPERCODE:106|Source file permissions too permissive" << noProgress;
    QTest::newRow("missing source") << "/dev/sdz"
                                    << "missing.gz" << qint64(100) << none << trueTool
                                    << "HELPERCODE:110|realpath failed: No such file or directory (errno=2)"
                                    << noProgress;
    // /bin/false exits with an error and prints nothing, so the text ends right after the colon
    // and space.
    QTest::newRow("umount fails") << "/dev/sdz" << image << qint64(100) << "/media/u/BOOT"
                                  << "/bin/false"
                                  << "HELPERCODE:10|umount failed: " << QStringList{QStringLiteral("Unmounting…")};
    // A program that cannot be started gives a text without a HELPERCODE prefix, unlike one that
    // ran and failed.
    QTest::newRow("umount cannot start") << "/dev/sdz" << image << qint64(100) << "/media/u/BOOT"
                                         << "/nonexistent/umount"
                                         << "Could not start /nonexistent/umount: No such file or directory (errno=2)"
                                         << QStringList{QStringLiteral("Unmounting…")};
}

void TestHelperService::jobOutcomes()
{
    QFETCH(QString, target);
    QFETCH(QString, source);
    QFETCH(qint64, expected);
    QFETCH(QString, mountPoint);
    QFETCH(QString, umount);
    QFETCH(QString, finish);
    QFETCH(QStringList, progress);
    if (!mountPoint.isEmpty())
        m_tree->setMounts({{QStringLiteral("8:17"), mountPoint, QStringLiteral("/dev/sdz1")}});
    FlashEnvironment env = environment();
    env.umountProgram = umount;
    Recorder recorder;
    LoomcastHelperService service(env, recorder.sink());
    service.flashGz({m_staging + QLatin1Char('/') + source, target, expected});
    service.waitForJobs();
    QCOMPARE(recorder.finishes(), QStringList{finish});
    QCOMPARE(recorder.progressTexts(), progress);
    QCOMPARE(QFileInfo(m_tree->devRoot() + QStringLiteral("/sdz")).size(), 0);
}

// A new request cancels the running job and takes its place. The first job is caught in its pause
// after “Unmounting…”, which leaves time for the second request to arrive.
void TestHelperService::secondRequestCancelsFirst()
{
    FlashEnvironment env = environment();
    env.timings.unmountPause = 300ms;
    Recorder recorder;
    LoomcastHelperService service(env, recorder.sink());
    service.flashGz(request());
    // Holding the pointer keeps the first job readable after the service has moved on to the
    // second.
    const std::shared_ptr<FlashJob> first = service.currentJob();
    QVERIFY(first);
    QElapsedTimer watchdog;
    watchdog.start();
    // Polls until the job has reported something. The limit of 10 seconds turns a stuck job into a
    // failed comparison below instead of an endless loop.
    while (recorder.progressTexts().isEmpty() && watchdog.elapsed() < 10000)
        std::this_thread::sleep_for(5ms);
    QCOMPARE(recorder.progressTexts(), QStringList{QStringLiteral("Unmounting…")}); // inside the pause after it
    service.flashGz(request());
    QVERIFY(first->isCancelRequested());
    QVERIFY(service.currentJob() != first);
    service.waitForJobs();

    QCOMPARE(recorder.finishes(), (QStringList{QStringLiteral("cancelled"), QStringLiteral("<null>")}));
    QVERIFY(!service.currentJob());
    QFile card(m_tree->devRoot() + QStringLiteral("/sdz"));
    QVERIFY(card.open(QIODevice::ReadOnly));
    QCOMPARE(card.readAll(), m_image);
}

void TestHelperService::cancelDuringUnmountPause()
{
    FlashEnvironment env = environment();
    env.timings.unmountPause = 400ms;
    std::atomic<int> opens = 0;
    // Counts the opens but still does them, so a job that got this far would go on as usual. It is
    // called from the job's thread, hence the atomic counter.
    env.openTarget = [&opens](const QByteArray &path, int flags) {
        ++opens;
        return ::open(path.constData(), flags);
    };
    Recorder recorder;
    // Taken before the service exists; the block below destroys the service before the second
    // count, so whatever it holds itself is not counted.
    const int descriptorsBefore = openDescriptorCount();
    {
        LoomcastHelperService service(env, recorder.sink());
        service.cancelFlash(); // no job: nothing happens
        service.flashGz(request());
        QElapsedTimer watchdog;
        watchdog.start();
        while (recorder.progressTexts().isEmpty() && watchdog.elapsed() < 10000)
            std::this_thread::sleep_for(5ms);
        service.cancelFlash(); // inside the pause after "Unmounting…"
        service.waitForJobs();
        QVERIFY(!service.currentJob());
    }
    QCOMPARE(recorder.finishes(), QStringList{QStringLiteral("cancelled")});
    QCOMPARE(recorder.progressTexts(), QStringList{QStringLiteral("Unmounting…")});
    QCOMPARE(opens.load(), 0);
    QCOMPARE(openDescriptorCount(), descriptorsBefore); // the source descriptor was closed
}

// Bad lines get no reply and do not stop the service: text that is not JSON, JSON that is no
// object, and an unknown method. A cancel without a job is silent too.
void TestHelperService::requestsAndMalformedLines()
{
    Recorder recorder;
    LoomcastHelperService service(environment(), recorder.sink());
    service.handleLine("not json");
    service.handleLine("[1,2]");
    service.handleLine(R"({"method":"eraseEverything"})");
    service.handleLine(R"({"method":"cancelFlash"})");
    QVERIFY(recorder.messages().isEmpty());
    service.handleLine(R"({"method":"getVersion"})");
    QCOMPARE(recorder.messages(), QList<QJsonObject>{HelperProtocol::versionReply()});
    // The size comes as the string "12" and is not converted to a number: it counts as invalid and
    // ends the job like a size of 0.
    service.handleLine(R"({"method":"flashGz","source":"x","target":"/dev/sdz","expectedImageBytes":"12"})");
    service.waitForJobs();
    QCOMPARE(recorder.finishes(), QStringList{QStringLiteral("HELPERCODE:3|expectedImageBytes invalid (must be > 0)")});
}

// Every request runs on its own thread; ended threads are joined as new requests come, so a
// long connection neither piles up threads nor runs out of them (about 32,600 aborted it).
void TestHelperService::manyRequestsKeepThreadsBounded()
{
    constexpr int requests = 40'000;
    QLoggingCategory::setFilterRules(QStringLiteral("loomcast.helper.*=false"));
    // A bare counter replaces the Recorder, which would store every message. Several job threads
    // may add to it at once.
    std::atomic<int> finishes{0};
    LoomcastHelperService service(environment(), [&finishes](const QJsonObject &message) {
        if (message.value(QStringLiteral("method")).toString() == QLatin1String(HelperProtocol::kMethodFinish))
            ++finishes;
    });
    const QJsonObject request = HelperProtocol::flashRequest({QStringLiteral("x.gz"), QStringLiteral("/dev/none"), 1});
    std::size_t mostThreads = 0;
    for (int i = 0; i < requests; ++i) {
        service.handleMessage(request);
        // Sampled after each request, so the bound checked below holds for the whole run and not
        // just for its end.
        mostThreads = std::max(mostThreads, service.threadCount());
    }
    service.waitForJobs();
    QCOMPARE(finishes.load(), requests);
    QLoggingCategory::setFilterRules(QString());
    QVERIFY2(mostThreads <= LoomcastHelperService::kMaxJobThreads, qPrintable(QString::number(mostThreads)));
    // waitForJobs() joins the last threads too, so the count drops to 0.
    QCOMPARE(service.threadCount(), std::size_t(0));
}

QTEST_GUILESS_MAIN(TestHelperService)
#include "tst_helper_service.moc"
