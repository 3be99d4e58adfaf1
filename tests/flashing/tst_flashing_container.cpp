// Image container header, free-space check and payload extraction.
#include "FlashTestSupport.h"
#include "Watchdog.h"
#include "flashing/FlashErrors.h"
#include "flashing/StagingFolder.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <limits>
#include <sys/resource.h>

using namespace loomcast;
using flashtest::ContainerSpec;

namespace {
// Selects the arm64 names: extractPayload takes the platform, not a path, so its output has to
// land on the name that gzip() spells out.
const QString platform = QStringLiteral("linux/arm64");
constexpr quint64 MiB = 1024 * 1024;
constexpr quint64 maxU64 = std::numeric_limits<quint64>::max();

// Makes a repeatable pattern: byte i is i * 7 + 3 cut to eight bits, so it starts 3, 10, 17 and
// byte 37 (262) wraps to 6. Neighbouring bytes differ, so a copy that starts one byte early or
// late does not compare equal.
QByteArray payloadBytes(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(i * 7 + 3);
    return b;
}
} // namespace

// Each test writes a container into a staging folder of its own, runs one StagingFolder or header
// call on it and compares the error code, the text and what is left on disk. In the data tables,
// code 0 stands for success and any other value is the error code expected. The asynchronous calls
// go through test::syncWait, while copyPayload and checkFreeSpaceNow are called directly.
class TestContainer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QString m_staging;
    QString m_container;

    // The name is written out by hand instead of being asked from StagingFolder, so a change in
    // how the class names its output shows up as a failure.
    QString gzip() const { return m_staging + QStringLiteral("/loomcast_latest_arm64.img.gz"); }

private slots:
    // Qt Test runs this before each test function and again before each data row, so no row sees
    // the files of the one before it.
    void init()
    {
        // The temporary directory is emptied by deleting and recreating it under the same path.
        // The Staging folder is not made here; it appears when a test first writes into it.
        QVERIFY(QDir(m_home.path()).removeRecursively());
        QVERIFY(QDir().mkpath(m_home.path()));
        m_staging = m_home.filePath(QStringLiteral("Staging"));
        m_container = m_staging + QStringLiteral("/loomcast_latest_arm64.loom.image");
    }

    void readImageHeader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        ContainerSpec ok;
        // Within each of these two numbers every byte is different, so a wrong byte order or
        // swapped fields cannot give the right result. The offset also points far beyond the
        // 96-byte file, and the row still succeeds: reading the header does not compare it with
        // the file size.
        ok.payloadOffset = 0x0102030405060708ull;
        ok.payloadLength = 0x1112131415161718ull;
        // The top bit is set, so the value must come through as unsigned; the header reader hands
        // it on, and extractPayload is the one that refuses such sizes.
        ok.uncompressedBytes = 0x8000000000000001ull;
        QTest::newRow("96 bytes, values little-endian") << flashtest::containerBytes(ok) << 0 << QString();
        ContainerSpec small;
        // One byte less than the 96-byte header, the largest file that must still be refused as
        // too small.
        small.truncateTo = 95;
        QTest::newRow("95 bytes") << flashtest::containerBytes(small) << 500 << "File too small.";
        QTest::newRow("empty") << QByteArray() << 500 << "File too small.";
        ContainerSpec magic;
        magic.magic = "LOOMIMG2";
        QTest::newRow("bad magic") << flashtest::containerBytes(magic) << 501 << "Invalid image format.";
        magic.magic = "loomimg1";
        QTest::newRow("magic in lower case") << flashtest::containerBytes(magic) << 501 << "Invalid image format.";
    }

    void readImageHeader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, code);
        QFETCH(QString, text);
        QVERIFY(flashtest::writeFile(m_container, bytes));
        const auto h = loomcast::readImageHeader(m_container);
        // On success the three fields are compared with the constants of the first data row, so
        // another row with code 0 would need the same header values.
        if (code == 0) {
            QVERIFY(h.has_value());
            QCOMPARE(h->payloadOffset, 0x0102030405060708ull);
            QCOMPARE(h->payloadLength, 0x1112131415161718ull);
            QCOMPARE(h->uncompressedBytesExact, 0x8000000000000001ull);
        } else {
            QVERIFY(!h.has_value());
            QCOMPARE(h.error().code, code);
            QCOMPARE(h.error().message, text);
        }
    }

    void readImageHeaderMissingFile()
    {
        const auto h = loomcast::readImageHeader(m_home.filePath(QStringLiteral("absent.loom.image")));
        QVERIFY(!h.has_value());
        // A file that cannot be opened is an Io error, kept apart from code 500, which means the
        // file was there but too short.
        QCOMPARE(h.error().kind, Error::Kind::Io);
    }

    void extractPayload_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("gzipWritten");

        const QByteArray payload = payloadBytes(300'000);
        ContainerSpec good;
        good.payload = payload;
        // Bytes after the payload make sure the copy stops after payloadLength bytes and does not
        // run on to the end of the file.
        good.trailing = "signature block";
        QTest::newRow("good, data after payload") << flashtest::containerBytes(good) << 0 << QString() << true;
        ContainerSpec gap = good;
        // Moves the payload away from the end of the header, so the copy has to go to the stored
        // offset instead of assuming byte 96.
        gap.payloadOffset = 4096;
        QTest::newRow("good, payload at 4096") << flashtest::containerBytes(gap) << 0 << QString() << true;

        ContainerSpec c = good;
        c.truncateTo = 95;
        QTest::newRow("95 bytes") << flashtest::containerBytes(c) << 500 << "File too small." << false;
        // Starting again from the good container keeps the change of one row out of the next, so
        // each row has a single reason to fail.
        c = good;
        c.magic = "LOOMIMGX";
        QTest::newRow("bad magic") << flashtest::containerBytes(c) << 501 << "Invalid image format." << false;
        c = ContainerSpec{};
        QTest::newRow("96 bytes, length 0") << flashtest::containerBytes(c) << 7 << "Invalid image payload." << false;
        c = good;
        c.trailing.clear();
        // The header still promises 300,000 bytes, but the file ends after 1,000 of them. The row
        // expects no gzip, so a partial copy may not stay behind.
        c.truncateTo = 96 + 1000;
        QTest::newRow("truncated payload") << flashtest::containerBytes(c) << 9 << "Image payload truncated." << false;
        c = good;
        c.payloadOffset = 1'000'000;
        c.payloadLength = 10;
        c.payload.clear();
        c.trailing.clear();
        QTest::newRow("offset past the end")
            << flashtest::containerBytes(c) << 9 << "Image payload truncated." << false;
        c = good;
        // This length makes a plain sum wrap round: with an offset of 96, 2^64 - 51 + 96 becomes
        // 45, which looks as if it lay inside the file. The bounds check has to notice the
        // overflow.
        c.payloadLength = maxU64 - 50;
        QTest::newRow("length overflows with offset")
            << flashtest::containerBytes(c) << 9 << "Image payload truncated." << false;
        c = good;
        // The same trap from the other side: 2^64 - 1 plus 2 wraps to 1.
        c.payloadOffset = maxU64;
        c.payloadLength = 2;
        QTest::newRow("offset overflows") << flashtest::containerBytes(c) << 9 << "Image payload truncated." << false;
        c = good;
        // The uncompressed size is judged after the copy, so this row and the next expect error 21
        // together with a finished gzip in the folder.
        c.uncompressedBytes = 0;
        QTest::newRow("uncompressed size 0")
            << flashtest::containerBytes(c) << 21 << "Image header missing uncompressed size." << true;
        // 2^63 is one more than a signed 64-bit number can hold, and it is reported in the same
        // way as a missing size.
        c.uncompressedBytes = 0x8000000000000000ull;
        QTest::newRow("uncompressed size with top bit")
            << flashtest::containerBytes(c) << 21 << "Image header missing uncompressed size." << true;
    }

    void extractPayload()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(bool, gzipWritten);

        QVERIFY(flashtest::writeFile(m_container, bytes));
        // An old gzip is planted in each row. Where no gzip is expected, this proves that a failed
        // run removes it, and where one is expected, that it is replaced and not kept.
        QVERIFY(flashtest::writeFile(gzip(), "stale gzip of an earlier run"));
        StagingFolder staging(m_staging);
        const auto r = test::syncWait(staging.extractPayload(m_container, platform));
        // There are two layers: the outer value is empty if the wait gave up, and the inner one
        // holds the outcome of the extraction. The outer one must be checked before it is
        // dereferenced.
        QVERIFY2(r.has_value(), "extraction hung");

        if (code == 0) {
            QVERIFY2(r->has_value(), flashtest::errorText(*r));
            // The expected bytes are cut from the input at the offset the call returned, so one
            // comparison serves the payload right after the header as well as the one at 4096.
            QCOMPARE(flashtest::readFile(gzip()), bytes.mid(qsizetype((*r)->payloadOffset), 300'000));
            QCOMPARE(flashtest::modeOf(gzip()), 0600);
        } else {
            QVERIFY(!r->has_value());
            QCOMPARE(r->error().code, code);
            QCOMPARE(r->error().message, text);
        }
        QCOMPARE(QFileInfo::exists(gzip()), gzipWritten);
        // Nothing but the container and (after a copy) the gzip is left behind.
        QStringList expected{QStringLiteral("loomcast_latest_arm64.loom.image")};
        // The gzip goes in front because the listing is compared in sorted order, and "img.gz"
        // comes before "loom.image".
        if (gzipWritten)
            expected.prepend(QStringLiteral("loomcast_latest_arm64.img.gz"));
        QCOMPARE(flashtest::entries(m_staging), expected);
        // Checked for failing rows too: the folder must be private to its owner even when the
        // extraction is refused.
        QCOMPARE(flashtest::modeOf(m_staging), 0700);
    }

    void extractPayloadStagingUnknown()
    {
        // A null path stands for a staging location that could not be found. No container is
        // written in this test, so the missing location has to be reported before the container
        // matters.
        StagingFolder unknown{QString()};
        const auto r = test::syncWait(unknown.extractPayload(m_container, platform));
        QVERIFY(r.has_value() && !r->has_value());
        QCOMPARE(r->error().code, 6);
        QCOMPARE(r->error().message, QStringLiteral("Staging path missing."));
    }

    void extractPayloadCancelled()
    {
        ContainerSpec good;
        good.payload = payloadBytes(1000);
        QVERIFY(flashtest::writeFile(m_container, flashtest::containerBytes(good)));
        const CancelToken token = CancelToken::create();
        // Cancelled before the call starts, so the outcome does not depend on timing. The result
        // must be a cancellation, not an ordinary failure, with neither a gzip nor a temporary
        // file left.
        token.cancel();
        const auto r = test::syncWait(StagingFolder(m_staging).extractPayload(m_container, platform, token));
        QVERIFY(r.has_value() && !r->has_value());
        QVERIFY(r->error().isCancelled());
        QCOMPARE(flashtest::entries(m_staging), QStringList{QStringLiteral("loomcast_latest_arm64.loom.image")});
    }

    void extractPayloadTempFileBlocked()
    {
        // The staging folder is a file: the copy cannot make its temporary file.
        ContainerSpec good;
        good.payload = payloadBytes(1000);
        QVERIFY(flashtest::writeFile(m_container, flashtest::containerBytes(good)));
        const QString blocked = m_home.filePath(QStringLiteral("blocked"));
        QVERIFY(flashtest::writeFile(blocked, "not a folder"));
        // The container is valid, so the Io error can only come from the writing side.
        const auto r = StagingFolder(blocked).copyPayload(m_container, blocked + QStringLiteral("/x.img.gz"));
        QVERIFY(!r.has_value());
        QCOMPARE(r.error().kind, Error::Kind::Io);
    }

    void extractPayloadWriteFails()
    {
        // A file-size limit makes the copy fail half-way: the temporary file must go.
        ContainerSpec good;
        good.payload = payloadBytes(300'000);
        // The container must be written before the limit is lowered; at more than 300,000 bytes it
        // would hit the limit of 100,000 itself.
        QVERIFY(flashtest::writeFile(m_container, flashtest::containerBytes(good)));
        struct rlimit old
        {
        };
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write returns an error that copyPayload can handle.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again without special rights.
        small.rlim_cur = 100'000;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const auto r = StagingFolder(m_staging).copyPayload(m_container, gzip());
        ::setrlimit(RLIMIT_FSIZE, &old);
        // The limit and the handler apply to the whole process, so both are put back before the
        // checks below, which leave the function at the first failure.
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!r.has_value());
        QCOMPARE(r.error().kind, Error::Kind::Io);
        QCOMPARE(flashtest::entries(m_staging), QStringList{QStringLiteral("loomcast_latest_arm64.loom.image")});
    }

    void checkFreeSpace_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint64>("free");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        ContainerSpec c;
        c.payload = payloadBytes(1000);
        c.payloadLength = 100 * MiB; // the check reads only the header
        const QByteArray hundred = flashtest::containerBytes(c);
        // A payload of 100 MiB needs 356 MiB free, 256 MiB more than its own size, and exactly
        // that amount is enough.
        QTest::newRow("exactly enough") << hundred << (356 * MiB) << 0 << QString();
        QTest::newRow("plenty") << hundred << maxU64 << 0 << QString();
        // The comparison is made in bytes, but the message shows whole units of 1024 * 1024, not
        // rounded down: one byte short of 356 still reads as 356 on both sides.
        QTest::newRow("one byte short")
            << hundred << (356 * MiB - 1) << 111
            << "Not enough free disk space to prepare the image. Free: 356 MB, Needed: 356 MB.";
        QTest::newRow("nothing free") << hundred << quint64(0) << 111
                                      << "Not enough free disk space to prepare the image. Free: 0 MB, "
                                         "Needed: 356 MB.";
        // An empty payload passes here even with no space free; extractPayload is the step that
        // rejects it, with code 7.
        QTest::newRow("length 0 passes") << flashtest::containerBytes(ContainerSpec{}) << quint64(0) << 0 << QString();
        // Adding the 256 MiB margin to this length would wrap past 2^64 to a small number and seem
        // to fit. It must be refused as invalid even when the probe reports the largest possible
        // free space.
        c.payloadLength = maxU64 - 100;
        QTest::newRow("length near 2^64") << flashtest::containerBytes(c) << maxU64 << 7 << "Invalid image payload.";
        // The huge length is still set, so this row also shows that the size of the file is
        // checked before the length is looked at.
        c.truncateTo = 95;
        QTest::newRow("95 bytes") << flashtest::containerBytes(c) << maxU64 << 500 << "File too small.";
    }

    void checkFreeSpace()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint64, free);
        QFETCH(int, code);
        QFETCH(QString, text);

        QVERIFY(flashtest::writeFile(m_container, bytes));
        StagingFolder staging(m_staging);
        QString probed;
        // Replaces the question to the real volume with a fixed answer and records which folder
        // was asked about, so the limits can be tested on any disk.
        staging.setFreeSpaceProbe([free, &probed](const QString &folder) -> Result<quint64> {
            probed = folder;
            return free;
        });
        const auto r = test::syncWait(staging.checkFreeSpace(m_container));
        QVERIFY2(r.has_value(), "free-space check hung");
        if (code == 0) {
            QVERIFY2(r->has_value(), flashtest::errorText(*r));
        } else {
            QVERIFY(!r->has_value());
            QCOMPARE(r->error().code, code);
            QCOMPARE(r->error().message, text);
        }
        // The folder is compared in the rows whose answer depends on free space. For rejected
        // headers and the empty payload, the test leaves open whether the probe is called.
        if (code == 111 || (code == 0 && free != 0))
            QCOMPARE(probed, m_staging);
    }

    void checkFreeSpaceFailures()
    {
        ContainerSpec c;
        c.payload = payloadBytes(10);
        QVERIFY(flashtest::writeFile(m_container, flashtest::containerBytes(c)));

        StagingFolder unknown{QString()};
        auto r = unknown.checkFreeSpaceNow(m_container);
        QVERIFY(!r.has_value());
        QCOMPARE(r.error().code, 110);
        QCOMPARE(r.error().message, QStringLiteral("Staging directory unavailable."));

        StagingFolder broken(m_staging);
        // An error from the probe has to reach the caller with its own text, not turned into code
        // 111 as if the disk were full.
        broken.setFreeSpaceProbe([](const QString &) -> Result<quint64> { return fail(QStringLiteral("no volume")); });
        r = broken.checkFreeSpaceNow(m_container);
        QVERIFY(!r.has_value());
        QCOMPARE(r.error().message, QStringLiteral("no volume"));

        // The real probe asks the volume that holds the folder.
        const auto real = StagingFolder::volumeFreeBytes(m_home.path());
        QVERIFY(real.has_value());
        // A folder that does not exist gives an error and not zero bytes, so a wrong path is not
        // mistaken for a full disk.
        QVERIFY(!StagingFolder::volumeFreeBytes(m_home.filePath(QStringLiteral("absent"))).has_value());
    }
};

// Starts a QCoreApplication without a GUI, so the test runs without a display.
QTEST_GUILESS_MAIN(TestContainer)
#include "tst_flashing_container.moc"
