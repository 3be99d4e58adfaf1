// The real loomcast-helper writing onto loop devices. Needs root and losetup; every test
// attaches its own loop device to its own image file and writes the root-owned test
// configuration itself (and removes it again). Never touches a real disk.
#include "FlashChecks.h"
#include "HelperProtocol.h"
#include "HelperTestSupport.h"
#include "LoomcastHelperService.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace loomcast;
using namespace loomcast::test;

namespace {
// The card is larger than the image, so there is a tail of 25165824 - 16781312 = 8384512 bytes
// that must stay untouched.
constexpr qint64 kCardBytes = 24 * 1024 * 1024;
// The extra 4096 bytes keep the image from being a whole number of MiB, so a writer working in
// such blocks has to handle a short last one.
constexpr qint64 kImageBytes = 16 * 1024 * 1024 + 4096;
// Upper limit for a single wait; a call of flash() can use it twice, once for the finish message
// and once for the exit.
constexpr int kWatchdogMs = 60000;
} // namespace

// Runs the helper mostly as a separate process and looks at the card afterwards. init() and
// cleanup() surround each data row, so a row starts with a zeroed card, a new loop device and no
// configuration written by the test; only the image bytes are shared.
class TestHelperRoot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void writesImageOntoLoopDevice();
    void loopDeviceNeedsTestConfig_data();
    void loopDeviceNeedsTestConfig();
    void targetHoldingMountIsRefused_data();
    void targetHoldingMountIsRefused();
    void swappedMediumIsNotWritten();
    void announcedSizeIsTheBound_data();
    void announcedSizeIsTheBound();

private:
    QByteArray readCard(qint64 bytes) const;
    QList<QJsonObject> flash();
    // Returns the messages up to the finish message, or an empty list if the helper did not start
    // or did not exit with 0. Callers check for emptiness before they use last().
    QList<QJsonObject> flash(const QString &source, const QString &device, qint64 announced);

    QByteArray m_image;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LoopDevice> m_loop;
    std::unique_ptr<TestHelperConfig> m_config;
    // Must be the directory named in the test configuration, since the source images are placed
    // here.
    QString m_staging;
};

// A skip in initTestCase() skips all tests of the class, so a run without root or without the
// tools reports skips and not failures.
void TestHelperRoot::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root: writes loop devices through the real helper");
    if (!LoopDevice::toolsAvailable())
        QSKIP("needs losetup, partx and /dev/loop-control");
    // Built once and only read afterwards. It has to carry a partition table, because
    // writesImageOntoLoopDevice() looks for the p1 node.
    m_image = makeImageBytes(kImageBytes, 42, true);
}

void TestHelperRoot::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_staging = m_dir->filePath(QStringLiteral("Staging"));
    QVERIFY(QDir().mkpath(m_staging));
    QVERIFY(writeGzip(m_staging + QStringLiteral("/loomcast_latest_arm64.img.gz"), m_image));
    const QString card = m_dir->filePath(QStringLiteral("card.img"));
    QVERIFY(writeFile(card, QByteArray(), 0600));
    // Growing the empty file fills it with zeros. The tests rely on this: a zero byte on the card
    // counts as not written.
    QVERIFY(QFile::resize(card, kCardBytes));
    m_loop = std::make_unique<LoopDevice>();
    QVERIFY2(m_loop->attach(card), "losetup -f could not attach a loop device");
    // Creating the object writes no configuration; tests call write() with what they need, and the
    // row without a configuration file depends on that.
    m_config = std::make_unique<TestHelperConfig>();
}

// Takes things down in reverse order of init(): the loop device goes before the directory that
// holds its backing file.
void TestHelperRoot::cleanup()
{
    m_config.reset();
    m_loop.reset();
    m_dir.reset();
}

// Opens the device anew for each call. A failed open gives an empty array, which cannot equal the
// expected bytes, so the comparison in the caller fails.
QByteArray TestHelperRoot::readCard(qint64 bytes) const
{
    QFile device(m_loop->path());
    if (!device.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return device.read(bytes);
}

QList<QJsonObject> TestHelperRoot::flash()
{
    return flash(m_staging + QStringLiteral("/loomcast_latest_arm64.img.gz"), m_loop->path(), kImageBytes);
}

QList<QJsonObject> TestHelperRoot::flash(const QString &source, const QString &device, qint64 announced)
{
    HelperClient client;
    if (!client.start(helperBinary(), QStringLiteral("0")))
        return {};
    client.send(HelperProtocol::flashRequest({source, device, announced}));
    const QList<QJsonObject> messages = client.untilFinish(kWatchdogMs);
    // The exit code counts as well: a helper that sent a finish message but then ended with an
    // error yields an empty list.
    if (client.closeAndWait(kWatchdogMs) != 0)
        return {};
    return messages;
}

void TestHelperRoot::writesImageOntoLoopDevice()
{
    QVERIFY(m_config->write("allowLoopDevices = true\nstagingDirectory = " + m_staging.toUtf8() + "\n"));
    const QList<QJsonObject> messages = flash();
    QVERIFY(!messages.isEmpty());
    // A missing "error" key would be undefined rather than null, so this also demands that the
    // finish message carries the key.
    QVERIFY2(messages.last().value(QStringLiteral("error")).isNull(),
             qPrintable(messages.last().value(QStringLiteral("error")).toString()));

    QStringList texts;
    // Leaves out the last entry, the finish message, which has no progress text.
    for (qsizetype i = 0; i + 1 < messages.size(); ++i)
        texts.append(messages.at(i).value(QStringLiteral("message")).toString());
    // Only the two ends of the progress are fixed; how many percentages come in between is left
    // open.
    QCOMPARE(texts.mid(0, 2), (QStringList{QStringLiteral("Unmounting…"), QStringLiteral("Flashing…")}));
    QCOMPARE(texts.mid(texts.size() - 3),
             (QStringList{QStringLiteral("Flashing… 100%"), QStringLiteral("Finalizing…"), QStringLiteral("Done.")}));

    // Reads back identical.
    const QString raw = m_dir->filePath(QStringLiteral("image.raw"));
    QVERIFY(writeFile(raw, m_image));
    QByteArray cmpOutput;
    // The length limit is needed because the device is longer than the image, and cmp would
    // otherwise report the difference in size.
    QCOMPARE(run(QStringLiteral("cmp"), {QStringLiteral("-n"), QString::number(kImageBytes), raw, m_loop->path()},
                 &cmpOutput),
             0);
    QVERIFY(readCard(kImageBytes) == m_image);
    QCOMPARE(readCard(kCardBytes).mid(kImageBytes), QByteArray(kCardBytes - kImageBytes, '\0'));
    // The partition table of the image was read again.
    QVERIFY(QFileInfo::exists(m_loop->path() + QStringLiteral("p1")));
}

void TestHelperRoot::loopDeviceNeedsTestConfig_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("mode");
    // An empty configuration means that no file is written, so the mode in this row is not used.
    QTest::newRow("no configuration file") << QByteArray() << 0;
    QTest::newRow("loop devices not allowed") << QByteArray("allowLoopDevices = false\nstagingDirectory = @\n") << 0644;
    // The contents would permit the loop device; the file's mode alone must make the helper ignore
    // them.
    QTest::newRow("world-writable file") << QByteArray("allowLoopDevices = true\nstagingDirectory = @\n") << 0666;
}

void TestHelperRoot::loopDeviceNeedsTestConfig()
{
    QFETCH(QByteArray, config);
    QFETCH(int, mode);
    if (!config.isEmpty()) {
        // The staging directory is known only at run time, so the rows hold an @ in its place.
        QVERIFY(m_config->write(config.replace('@', m_staging.toUtf8())));
        // Set after writing and with chmod, which the umask does not affect; a mode given at
        // creation could lose the write bits for others that the 0666 row needs.
        QVERIFY(::chmod(HelperProtocol::kTestConfigPath, mode_t(mode)) == 0);
    }
    const QList<QJsonObject> messages = flash();
    QCOMPARE(messages.size(), 1); // no progress at all
    // The bar belongs to the prefix: without it codes such as 21 or 22 would match too.
    QVERIFY(messages.last().value(QStringLiteral("error")).toString().startsWith(QLatin1String("HELPERCODE:2|")));
    QCOMPARE(readCard(kCardBytes), QByteArray(kCardBytes, '\0'));
}

void TestHelperRoot::targetHoldingMountIsRefused_data()
{
    QTest::addColumn<QString>("mountPoint");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("root file system") << "/" << false;
    QTest::newRow("/var") << "/var" << false;
    // Being mounted does not by itself rule a card out; a mount below the removable media folder
    // is accepted.
    QTest::newRow("removable media folder") << "/media/user/BOOT" << true;
}

void TestHelperRoot::targetHoldingMountIsRefused()
{
    QFETCH(QString, mountPoint);
    QFETCH(bool, accepted);
    // The real sysfs view of the loop device, with a fake mount table that mounts it.
    FakeKernelTree fake(m_dir->filePath(QStringLiteral("fake")));
    // sysfs gives the device number as major:minor, the form in which a mount table names a
    // device. An empty value means that the attribute could not be read, and the test stops there.
    const QByteArray dev =
        KernelView::blockAttribute(QStringLiteral("/sys"), m_loop->name(), QStringLiteral("dev")).value_or("");
    QVERIFY(!dev.isEmpty());
    fake.setMounts({{QString::fromLatin1(dev), mountPoint, m_loop->path()}});
    FlashEnvironment env;
    env.allowLoopDevices = true;
    // First checked against the default mount table: the device must pass here, so that a refusal
    // below can come only from the fake mount.
    QVERIFY(FlashChecks::validateFlashTarget(m_loop->path(), env).has_value());
    env.procRoot = fake.procRoot();
    const HelperResult<FlashTarget> result = FlashChecks::validateFlashTarget(m_loop->path(), env);
    QCOMPARE(result.has_value(), accepted);
    if (!accepted)
        QCOMPARE(result.error().code, 2);
}

// The loop device is checked, then detached and attached to another image file under the same
// name during the unmount pause: the helper recognises another medium (the kernel's disk
// sequence number changed) and writes neither file.
void TestHelperRoot::swappedMediumIsNotWritten()
{
    const QString other = m_dir->filePath(QStringLiteral("other.img"));
    QVERIFY(writeFile(other, QByteArray(), 0600));
    // Both files have the same size and content, so neither can give the swap away.
    QVERIFY(QFile::resize(other, kCardBytes));

    FlashEnvironment env;
    env.callerUid = ::getuid();
    env.stagingDirectory = m_staging;
    env.allowLoopDevices = true;
    // Widens the gap between the check and the write, so that both losetup calls below fit into
    // it.
    env.timings.unmountPause = std::chrono::milliseconds(1500);
    // These three are captured by reference and declared before the service, so they are destroyed
    // after it. The flag is atomic because the loop below polls it while the callback may run on
    // another thread.
    std::atomic<bool> unmounting{false};
    std::mutex lock;
    QStringList finishes;
    LoomcastHelperService service(env, [&](const QJsonObject &message) {
        const QString method = message.value(QStringLiteral("method")).toString();
        if (message.value(QStringLiteral("message")).toString() == QStringLiteral("Unmounting…"))
            unmounting = true;
        if (method == QLatin1String(HelperProtocol::kMethodFinish)) {
            std::lock_guard guard(lock);
            finishes.append(message.value(QStringLiteral("error")).toString());
        }
    });
    // The service runs inside the test process here, because the swap must happen at a known point
    // in the middle of a job.
    service.flashGz({m_staging + QStringLiteral("/loomcast_latest_arm64.img.gz"), m_loop->path(), kImageBytes});
    QElapsedTimer clock;
    clock.start();
    // Waits for the unmount message, the sign that the pause is about to begin. The time limit
    // ends the loop if the job fails earlier, and the check after it then reports that.
    while (!unmounting && clock.elapsed() < kWatchdogMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QVERIFY(unmounting);
    QCOMPARE(run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loop->path()}), 0);
    // Names the device instead of asking for a free one, so the new file appears under the path
    // that the job already holds.
    QCOMPARE(run(QStringLiteral("losetup"), {m_loop->path(), other}), 0);
    service.waitForJobs();

    // Read after waitForJobs(), so a second finish message from the same job would be counted as
    // well.
    QCOMPARE(finishes.size(), 1);
    QVERIFY2(finishes.first().startsWith(QStringLiteral("HELPERCODE:2|")), qPrintable(finishes.first()));
    // Reads the backing files and not the device, which by now shows only the second one.
    for (const QString &file : {m_dir->filePath(QStringLiteral("card.img")), other}) {
        QFile image(file);
        QVERIFY(image.open(QIODevice::ReadOnly));
        QVERIFY2(image.readAll() == QByteArray(kCardBytes, '\0'), qPrintable(file));
    }
}

void TestHelperRoot::announcedSizeIsTheBound_data()
{
    constexpr qint64 MiB = 1024 * 1024;
    QTest::addColumn<qint64>("realBytes");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<QString>("finish"); // empty: success
    QTest::addColumn<qint64>("writtenBytes");
    // Nothing at all may reach the card here, not even the announced first MiB.
    QTest::newRow("announced 1 MiB, real 96 MiB")
        << 96 * MiB << MiB << "HELPERCODE:22|Read failed: the image is larger than announced (1048576 bytes) (zlib=-3)"
        << qint64(0);
    // Both sizes fit the 64 MiB card, so the job starts and the shortfall shows only at the end of
    // the data. The 32 MiB written until then stay on the card.
    QTest::newRow("announced 60 MiB, real 32 MiB")
        << 32 * MiB << 60 * MiB
        << "HELPERCODE:22|Read failed: the image ended after 33554432 of 62914560 bytes (zlib=-5)" << 32 * MiB;
    // 100663296 bytes against 67108864: refused for its size, so the card stays as it was.
    QTest::newRow("announced and real 96 MiB, larger than the card")
        << 96 * MiB << 96 * MiB
        << "HELPERCODE:3|Image is larger than the target disk (100663296 bytes > 67108864 bytes)" << qint64(0);
    QTest::newRow("announced and real 32 MiB") << 32 * MiB << 32 * MiB << QString() << 32 * MiB;
}

// A 64 MiB card: the helper writes nothing past the announced size, fails an image that is longer
// or shorter than announced, and still writes and verifies a truthful one.
void TestHelperRoot::announcedSizeIsTheBound()
{
    QFETCH(qint64, realBytes);
    QFETCH(qint64, announced);
    QFETCH(QString, finish);
    QFETCH(qint64, writtenBytes);
    constexpr qint64 cardBytes = 64 * 1024 * 1024;
    const QByteArray image = makeImageBytes(realBytes, 57);
    const QString source = m_staging + QStringLiteral("/sized.img.gz");
    QVERIFY(writeGzip(source, image));
    const QString cardFile = m_dir->filePath(QStringLiteral("card64.img"));
    QVERIFY(writeFile(cardFile, QByteArray(), 0600));
    QVERIFY(QFile::resize(cardFile, cardBytes));
    // A second, larger card in place of the one from init(). As a local it is released before
    // cleanup() removes the directory with its file.
    LoopDevice card;
    QVERIFY2(card.attach(cardFile), "losetup -f could not attach a loop device");
    QVERIFY(m_config->write("allowLoopDevices = true\nstagingDirectory = " + m_staging.toUtf8() + "\n"));

    const QList<QJsonObject> messages = flash(source, card.path(), announced);
    QVERIFY(!messages.isEmpty());
    const QJsonValue error = messages.last().value(QStringLiteral("error"));
    QFile device(card.path());
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    // Reads the whole card, because the part behind the image is checked too; the size comparison
    // rules out a short read.
    const QByteArray written = device.read(cardBytes);
    QCOMPARE(written.size(), cardBytes);
    // A failed job must not have claimed 100%, and a successful one must have, so the flag is
    // checked in both branches.
    bool complete = false;
    for (const QJsonObject &m : messages)
        complete = complete || m.value(QStringLiteral("message")).toString() == QStringLiteral("Flashing… 100%");
    if (finish.isEmpty()) {
        QVERIFY2(error.isNull(), qPrintable(error.toString()));
        QVERIFY(complete);
    } else {
        QCOMPARE(error.toString(), finish);
        QVERIFY(!complete);
    }
    // Nothing past the announced size (nor past the card): the image's beginning, then the card as
    // it was.
    QVERIFY(written.left(writtenBytes) == image.left(writtenBytes));
    // With 32 MiB written, the remaining 33554432 bytes must be zero; with nothing written, this
    // covers the whole card.
    QVERIFY(written.mid(writtenBytes) == QByteArray(cardBytes - writtenBytes, '\0'));
}

QTEST_GUILESS_MAIN(TestHelperRoot)
#include "tst_helper_root.moc"
