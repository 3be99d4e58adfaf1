// loomcast-thumbnailer run as the file manager runs it: a thumbnail of every format, the exit codes
// of the failures, the same pictures as the painter program, and a full disk.
#include "PreviewFixtures.h"
#include "ThumbnailCommand.h"

#include "support/NotARegularFile.h"
#include "support/SmallDisk.h"
#include "support/embroidery/EmbFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

using namespace loomcast;
using fixtures::readFile;
using fixtures::writeFile;

LOOMCAST_PRIVATE_MOUNTS();

namespace {

struct Run
{
    int code = -1;
    QString stderrText;
};

Run thumbnail(const QStringList &args, const QString &program = QStringLiteral(LOOMCAST_THUMBNAILER),
              const QString &threads = {})
{
    QProcess p;
    if (!threads.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(ThumbnailCommand::threadsVariable), threads);
        p.setProcessEnvironment(environment);
    }
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError()).trimmed()};
}

QByteArray oneStitchDst()
{
    EmbPattern p;
    p.addStitch(0, 0);
    p.addStitch(0, 0, StitchFlags::end);
    p.updateBounds();
    return fixtures::designBytes("dst", p);
}

} // namespace

class TestThumbnailer : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;

private slots:
    // The thread count set in the environment: a whole number from 1 to 16, within the limit the
    // program sets; anything else leaves the count to the load.
    void threadCountSwitch_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("forced"); // 0: not set
        QTest::addColumn<int>("threads");
        QTest::newRow("4") << QByteArray("4") << 4 << 4;
        QTest::newRow("1") << QByteArray("1") << 1 << 1;
        QTest::newRow("16, within the limit of 4") << QByteArray("16") << 16 << 4;
        QTest::newRow("0") << QByteArray("0") << 0 << 0;
        QTest::newRow("17") << QByteArray("17") << 0 << 0;
        QTest::newRow("not a number") << QByteArray("4 threads") << 0 << 0;
        QTest::newRow("empty") << QByteArray("") << 0 << 0;
    }
    void threadCountSwitch()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, forced);
        QFETCH(int, threads);
        qputenv(ThumbnailCommand::threadsVariable, value);
        const std::optional<int> set = ThumbnailCommand::forcedThreadCount();
        const int count = ThumbnailCommand::threadCount();
        qunsetenv(ThumbnailCommand::threadsVariable);
        QCOMPARE(set.value_or(0), forced);
        if (threads > 0) {
            QCOMPARE(count, threads);
        } else {
            // Left to the load, which moves between two readings: within the program's limits.
            QVERIFY2(count >= 1 && count <= 4, QByteArray::number(count).constData());
        }
    }

    // With the thread count set, a large design's picture is drawn in bands and its rows filtered
    // in parts on the band threads on a busy machine too, into the same file as on this thread
    // alone. Before any test starts a process: under ThreadSanitizer a program that started one
    // (QProcess) may start no threads of its own after it.
    void forcedThreadsDrawInBands_data()
    {
        QTest::addColumn<QByteArray>("design");
        QTest::addColumn<int>("size");
        QTest::newRow("random 100k at 256")
            << fixtures::designBytes("dst", fixtures::generatedDesign(100'000, 8, 1)) << 256;
        QTest::newRow("dense fill 100k at 128")
            << fixtures::designBytes("dst", fixtures::denseFillDesign(100'000, 2000, 2)) << 128;
    }
    void forcedThreadsDrawInBands()
    {
        QFETCH(QByteArray, design);
        QFETCH(int, size);
        const std::vector<std::uint8_t> bytes(design.cbegin(), design.cend());
        const auto alone = ThumbnailCommand::renderPNG(std::vector(bytes), "dst", size);
        QVERIFY(alone);
        qputenv(ThumbnailCommand::threadsVariable, "4");
        const int count = ThumbnailCommand::threadCount();
        // A band thread may wake after this thread took every band: tried again (a few times at
        // most) until one took a part.
        long taken = 0;
        bool same = true;
        for (int attempt = 0; attempt < 20 && taken == 0; ++attempt) {
            BandThreads threads(count - 1);
            const auto banded = ThumbnailCommand::renderPNG(std::vector(bytes), "dst", size, &threads);
            same = same && banded && *banded == *alone;
            taken = threads.itemsTaken();
        }
        qunsetenv(ThumbnailCommand::threadsVariable);
        QCOMPARE(count, 4);
        QVERIFY(same);
        QVERIFY2(taken > 0, "no band thread took a part");
    }

    void everyFormat_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("format");
        for (std::string_view f : fixtures::previewFormats) {
            const QString format = QString::fromLatin1(f.data(), qsizetype(f.size()));
            QTest::newRow(qPrintable(format)) << "rose." + format << format;
        }
        QTest::newRow("upper-case extension") << "Rose.PES"
                                              << "pes";
    }
    void everyFormat()
    {
        QFETCH(QString, name);
        QFETCH(QString, format);
        const QString input = m_tmp.filePath(name);
        QVERIFY(writeFile(input, fixtures::designBytes(format.toStdString(), fixtures::roseDesign())));
        const QString screens = QStringLiteral(LOOMCAST_SCREENS_DIR);
        QDir().mkpath(screens);
        const QString output = QDir(screens).filePath("thumbnail-" + name + ".png");
        const Run run = thumbnail({"-s", "256", input, output});
        QCOMPARE(run.code, 0);
        const QImage image(output);
        QCOMPARE(image.size(), QSize(256, 256));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QByteArray dst = fixtures::designBytes("dst", fixtures::roseDesign());
        const QString unsupported = QStringLiteral("Unsupported format.");
        const QString failed = QStringLiteral("Failed to render thumbnail.");
        QTest::newRow("DST bytes named .pes") << "wrong.pes" << dst << "256" << 3 << failed;
        QTest::newRow("one stitch") << "one.dst" << oneStitchDst() << "256" << 3 << failed;
        // Never created: the thumbnailer must not even try to read it.
        QTest::newRow("unsupported, not read") << "missing.txt" << QByteArray() << "256" << 2 << unsupported;
        QTest::newRow("no extension") << "missing" << QByteArray() << "256" << 2 << unsupported;
        // A size out of range is a wrong argument like a size that is no number.
        const QString usage = QStringLiteral("usage: loomcast-thumbnailer -s SIZE INPUT OUTPUT (SIZE from 1 to 4096)");
        QTest::newRow("size 0") << "zero.dst" << dst << "0" << 64 << usage;
        QTest::newRow("negative size") << "negative.dst" << dst << "-5" << 64 << usage;
        QTest::newRow("absurd size") << "huge.dst" << dst << "100000" << 64 << usage;
        QTest::newRow("size no number") << "letters.dst" << dst << "abc" << 64 << usage;
        QTest::newRow("unreadable") << "absent.dst" << QByteArray() << "256" << 1 << QString();
    }
    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, size);
        QFETCH(int, code);
        QFETCH(QString, message);
        const QString input = m_tmp.filePath(name);
        if (!content.isEmpty())
            QVERIFY(writeFile(input, content));
        const QString output = m_tmp.filePath(name + ".out.png");
        const Run run = thumbnail({"-s", size, input, output});
        QCOMPARE(run.code, code);
        if (!message.isEmpty())
            QCOMPARE(run.stderrText, message);
        QVERIFY(!QFile::exists(output));
    }

    // Both programs answer --help with their usage and success; a size out of range is the usage
    // error (64) for the painter too.
    void commandLine_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("usage"); // the start of what it printed
        const QString thumbnailer = QStringLiteral(LOOMCAST_THUMBNAILER);
        const QString painter = QStringLiteral(LOOMCAST_THUMBNAIL_PAINTER);
        const QString painterUsage = QStringLiteral("usage: loomcast-thumbnail-painter -s SIZE INPUT OUTPUT");
        QTest::newRow("thumbnailer --help")
            << thumbnailer << QStringList{"--help"} << 0 << "Usage: loomcast-thumbnailer -s SIZE INPUT OUTPUT";
        QTest::newRow("painter --help") << painter << QStringList{"--help"} << 0 << painterUsage;
        QTest::newRow("painter -h") << painter << QStringList{"-h"} << 0 << painterUsage;
        for (const char *size : {"0", "-5", "100000", "abc"})
            QTest::addRow("painter -s %s", size)
                << painter << QStringList{"-s", size, "in.dst", "out.png"} << 64 << painterUsage;
    }
    void commandLine()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, usage);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(m_tmp.path());
        p.start(program, args);
        QVERIFY(p.waitForFinished(30000));
        QTEST(p.exitCode(), "code");
        const QString printed = QString::fromUtf8(p.readAll());
        QVERIFY2(printed.startsWith(usage), qPrintable(printed));
        QVERIFY(!QFile::exists(m_tmp.filePath("out.png")));
    }

    // Named like a design but no regular file: the thumbnailer ends at once with code 1 (the
    // watchdog of `thumbnail` catches one that waits on the pipe or reads the device for ever).
    void notARegularFile_data() { test::addNotARegularFileRows(); }
    void notARegularFile()
    {
        QFETCH(QString, kind);
        const QString input = m_tmp.filePath(kind + QStringLiteral("/design.pes"));
        QVERIFY(QDir().mkpath(QFileInfo(input).path()));
        QVERIFY(test::makeNotARegularFile(input, kind));
        const QString output = m_tmp.filePath(kind + QStringLiteral("/out.png"));
        const Run run = thumbnail({"-s", "256", input, output});
        QCOMPARE(run.code, 1);
        QCOMPARE(run.stderrText, QStringLiteral("Not a regular file"));
        QVERIFY(!QFile::exists(output));
    }

    // The thumbnailer a file manager starts loads no Qt at all (and no library at all where it
    // could be linked statically); the painter program it starts for other sizes links the
    // renderer and Qt Gui: no widgets, no network.
    void linksOnlyWhatItNeeds_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("unwanted");
        const QStringList beyondGui{"libQt6Widgets", "libQt6Network", "libQCoro", "libqt6keychain", "libavahi"};
        QTest::newRow("thumbnailer") << QStringLiteral(LOOMCAST_THUMBNAILER) << (beyondGui + QStringList{"libQt6"});
        QTest::newRow("painter") << QStringLiteral(LOOMCAST_THUMBNAIL_PAINTER) << beyondGui;
    }
    void linksOnlyWhatItNeeds()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, unwanted);
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {program});
        if (!ldd.waitForFinished(30000))
            QSKIP("ldd is not available");
        const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
        // A list of libraries, or "statically linked" for the thumbnailer where it could be.
        QVERIFY(!libraries.trimmed().isEmpty());
        for (const QString &library : unwanted)
            QVERIFY2(!libraries.contains(library), qPrintable(library));
    }

    // Whichever program draws a size, the file is byte for byte the painter's: the sizes the
    // thumbnailer draws itself, and the others it hands over.
    void samePicturesAsThePainter_data()
    {
        QTest::addColumn<QByteArray>("design");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("size");
        const EmbPattern rose = fixtures::roseDesign();
        for (int size : {128, 256, 512, 37, 800})
            QTest::addRow("rose dst at %d", size) << fixtures::designBytes("dst", rose) << "dst" << size;
        QTest::newRow("rose pes at 256") << fixtures::designBytes("pes", rose) << "pes" << 256;
        QTest::newRow("random 100k at 256")
            << fixtures::designBytes("dst", fixtures::generatedDesign(100'000, 8, 1)) << "dst" << 256;
        QTest::newRow("dense fill 100k at 128")
            << fixtures::designBytes("dst", fixtures::denseFillDesign(100'000, 2000, 2)) << "dst" << 128;
        QTest::newRow("travel 20k at 512")
            << fixtures::designBytes("exp", fixtures::travelHeavyDesign(20'000, 3000, 3)) << "exp" << 512;
    }
    void samePicturesAsThePainter()
    {
        QFETCH(QByteArray, design);
        QFETCH(QString, format);
        QFETCH(int, size);
        const QString input = m_tmp.filePath("same." + format);
        QVERIFY(writeFile(input, design));
        const QString side = QString::number(size), ours = m_tmp.filePath("ours.png"),
                      painter = m_tmp.filePath("painter.png");
        QCOMPARE(thumbnail({"-s", side, input, ours}).code, 0);
        QCOMPARE(thumbnail({"-s", side, input, painter}, QStringLiteral(LOOMCAST_THUMBNAIL_PAINTER)).code, 0);
        const QByteArray png = readFile(ours);
        QCOMPARE(QImage::fromData(png, "png").size(), QSize(size, size));
        QVERIFY(png == readFile(painter));
        // Also with the band threads there whatever the load (large designs drawn in bands).
        const QString banded = m_tmp.filePath("banded.png");
        QCOMPARE(thumbnail({"-s", side, input, banded}, QStringLiteral(LOOMCAST_THUMBNAILER), "4").code, 0);
        QVERIFY(readFile(banded) == png);
    }

    // A size the thumbnailer hands over, with no painter program installed beside it: a failure,
    // never a wait or a crash.
    void noPainterProgram()
    {
        const QString alone = m_tmp.filePath("alone/loomcast-thumbnailer");
        QVERIFY(QDir().mkpath(QFileInfo(alone).path()));
        QVERIFY(QFile::copy(QStringLiteral(LOOMCAST_THUMBNAILER), alone));
        const QString input = m_tmp.filePath("alone/rose.dst");
        QVERIFY(writeFile(input, fixtures::designBytes("dst", fixtures::roseDesign())));
        const Run run = thumbnail({"-s", "800", input, m_tmp.filePath("alone/out.png")}, alone);
        QCOMPARE(run.code, 3);
        QCOMPARE(run.stderrText, QStringLiteral("Failed to render thumbnail."));
        QVERIFY(!QFile::exists(m_tmp.filePath("alone/out.png")));
        // The sizes it draws itself need nothing beside it.
        QCOMPARE(thumbnail({"-s", "256", input, m_tmp.filePath("alone/out.png")}, alone).code, 0);
    }

    // A thumbnail written onto a full disk: the old file stays as it was, nothing is left
    // beside it, and the reason is said.
    void fullDisk()
    {
        if (!test::SmallDisk::unavailable().isEmpty())
            QSKIP(qPrintable(test::SmallDisk::unavailable()));
        test::SmallDisk disk;
        QVERIFY2(disk.mount(256 * 1024), qPrintable(disk.error()));
        const QString input = m_tmp.filePath("full.dst");
        QVERIFY(writeFile(input, fixtures::designBytes("dst", fixtures::roseDesign())));
        const QString output = disk.filePath("thumb.png");
        QVERIFY(writeFile(output, "old thumbnail"));
        QVERIFY(disk.fill());
        const Run run = thumbnail({"-s", "256", input, output});
        QCOMPARE(run.code, 1);
        QCOMPARE(run.stderrText, QStringLiteral("the disk is full."));
        QCOMPARE(readFile(output), QByteArray("old thumbnail"));
        QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{".filler", "thumb.png"}));
    }

    void expIgnoresItsThreadList()
    {
        const EmbPattern rose = fixtures::roseDesign();
        QDir dir(m_tmp.path());
        dir.mkdir("plain");
        dir.mkdir("withinf");
        QVERIFY(writeFile(dir.filePath("plain/rose.exp"), fixtures::designBytes("exp", rose)));
        QVERIFY(writeFile(dir.filePath("withinf/rose.exp"), fixtures::designBytes("exp", rose)));
        const Bytes inf = fixtures::infFile(
            3, fixtures::concat({fixtures::infRecord(12, EmbColor(0, 200, 0), fixtures::ascii("G")),
                                 fixtures::infRecord(12, EmbColor(0, 0, 200), fixtures::ascii("B")),
                                 fixtures::infRecord(12, EmbColor(200, 200, 0), fixtures::ascii("Y"))}));
        QVERIFY(writeFile(dir.filePath("withinf/rose.inf"),
                          QByteArray(reinterpret_cast<const char *>(inf.data()), qsizetype(inf.size()))));
        QCOMPARE(thumbnail({"-s", "128", dir.filePath("plain/rose.exp"), dir.filePath("a.png")}).code, 0);
        QCOMPARE(thumbnail({"-s", "128", dir.filePath("withinf/rose.exp"), dir.filePath("b.png")}).code, 0);
        QCOMPARE(readFile(dir.filePath("a.png")), readFile(dir.filePath("b.png")));
    }

    // Band threads only while processors are idle to spare: several thumbnailers at once each draw
    // on one thread.
    void threadsKeepIdleProcessorsToSpare_data()
    {
        QTest::addColumn<int>("processors");
        QTest::addColumn<int>("idle");
        QTest::addColumn<int>("threads");
        QTest::newRow("idle machine") << 8 << 7 << 4;
        QTest::newRow("three idle") << 8 << 3 << 2;
        QTest::newRow("two idle") << 8 << 2 << 1;
        QTest::newRow("busy") << 8 << 0 << 1;
        QTest::newRow("one processor allowed") << 1 << 7 << 1;
        QTest::newRow("two allowed, idle") << 2 << 7 << 2;
    }
    void threadsKeepIdleProcessorsToSpare()
    {
        QFETCH(int, processors);
        QFETCH(int, idle);
        QFETCH(int, threads);
        QCOMPARE(ThumbnailCommand::threadsFor(processors, idle), threads);
    }
};

QTEST_GUILESS_MAIN(TestThumbnailer)
#include "tst_thumbnailer.moc"
