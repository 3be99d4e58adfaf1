// Archives made by other programs (Info-ZIP's zip, Python's zipfile) list and extract exactly.
#include "transfer/ZIPReader.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace loomcast;

namespace {

const QByteArray kDesign = [] {
    QByteArray b;
    for (int i = 0; i < 70000; ++i)
        b.append(char((i * 31 + i / 7) & 0xff));
    return b;
}();

bool run(const QString &program, const QStringList &args, const QString &dir, const QByteArray &input = {})
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!p.waitForStarted(10'000))
        return false;
    if (!input.isNull())
        p.write(input);
    p.closeWriteChannel();
    return p.waitForFinished(30'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestZipRealTools : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void archives_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QStringList>("expected"); // relative paths of the listed designs

        QTest::newRow("zip -r deflated") << "zip" << QStringList{"-q", "-r", "a.zip", "src"} << "a.zip"
                                         << QStringList{"src/Rosen/blume.pes", "src/stern.dst"};
        QTest::newRow("zip -0 stored") << "zip" << QStringList{"-q", "-0", "-r", "b.zip", "src"} << "b.zip"
                                       << QStringList{"src/Rosen/blume.pes", "src/stern.dst"};
        QTest::newRow("zip -j flat") << "zip"
                                     << QStringList{"-q", "-j", "c.zip", "src/stern.dst", "src/Rosen/blume.pes"}
                                     << "c.zip" << QStringList{"blume.pes", "stern.dst"};
        const QString py =
            QStringLiteral("import zipfile,sys\n"
                           "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                           "  z.write('src/stern.dst','stern.dst')\n"
                           "  z.write('src/Rosen/blume.pes','Rosen/blume.pes',compress_type=zipfile.ZIP_STORED)\n"
                           "  z.write('uml/ü grün.jef','ü grün.jef')\n");
        QTest::newRow("python zipfile") << "python3" << QStringList{"-c", py, "p.zip"} << "p.zip"
                                        << QStringList{"Rosen/blume.pes", "stern.dst", "ü grün.jef"};
        // A comment, here one that holds an end record's signature, and the ZIP64 records Python
        // writes when told to: the archive is still read whole.
        const QString commented = QStringLiteral(
            "import zipfile,sys\n"
            "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
            "  z.comment = b'Roses PK\\x05\\x06 and more'\n"
            "  z.write('src/stern.dst','stern.dst')\n"
            "  with open('src/Rosen/blume.pes','rb') as f, z.open('blume.pes','w',force_zip64=True) as o:\n"
            "    o.write(f.read())\n");
        QTest::newRow("python zipfile, comment and ZIP64 entry")
            << "python3" << QStringList{"-c", commented, "q.zip"} << "q.zip" << QStringList{"blume.pes", "stern.dst"};
    }

    void archives()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, archive);
        QFETCH(QStringList, expected);
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP("the archiving program is not installed");
        const QString root = m_dir.path();
        writeFile(root + "/src/stern.dst", kDesign);
        writeFile(root + "/src/Rosen/blume.pes", kDesign.left(1000));
        // Python marks non-ASCII names as UTF-8 (flag bit 11); zip here does not, so only
        // Python's archive carries one.
        writeFile(root + "/uml/ü grün.jef", QByteArray(5000, 'x'));
        writeFile(root + "/src/notes.txt", "not a design");
        QVERIFY(run(program, args, root));

        Result<ZIPReader> reader = ZIPReader::open(root + "/" + archive);
        QVERIFY2(reader, reader ? "" : qPrintable(reader.error().message));
        const QList<ZIPEntryItem> items = reader->entries({"dst", "pes", "jef"});
        QStringList paths;
        for (const ZIPEntryItem &item : items) {
            paths.append(item.relativePath);
            QVERIFY(item.hasSafePath());
        }
        paths.sort();
        QCOMPARE(paths, expected);
        for (const ZIPEntryItem &item : items) {
            const QString out = root + "/out/" + item.filename;
            QVERIFY(reader->extract(item.relativePath, out));
            const QString original = root + "/src/" +
                                     (item.relativePath.startsWith("src/") ? item.relativePath.mid(4)
                                      : item.filename == "blume.pes"       ? "Rosen/blume.pes"
                                      : item.filename.endsWith(".jef")     ? "../uml/" + item.filename
                                                                           : item.filename);
            QCOMPARE(readFile(out), readFile(original));
        }
    }

    void streamedArchiveWithDataDescriptor()
    {
        // zip reading from a pipe cannot seek back: sizes and CRC follow the data.
        if (QStandardPaths::findExecutable("zip").isEmpty())
            QSKIP("zip is not installed");
        const QString root = m_dir.path();
        QProcess p;
        p.setWorkingDirectory(root);
        p.setStandardOutputFile(root + "/s.zip");
        p.start("zip", {"-q", "-", "-"});
        QVERIFY(p.waitForStarted());
        p.write(kDesign);
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 0);
        Result<ZIPReader> reader = ZIPReader::open(root + "/s.zip");
        QVERIFY2(reader, reader ? "" : qPrintable(reader.error().message));
        QVERIFY(reader->extract("-", root + "/dash.out"));
        QCOMPARE(readFile(root + "/dash.out"), kDesign);
    }
};

QTEST_GUILESS_MAIN(TestZipRealTools)
#include "tst_transfer_zip_realtools.moc"
