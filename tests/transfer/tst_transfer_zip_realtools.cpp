// Archives made by other programs (Info-ZIP's zip, Python's zipfile) list and extract exactly, and
// once damaged by a script are refused whole.
#include "transfer/ZIPReader.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace loomcast;

namespace {

// Has installed archivers pack known designs, then checks what ZIPReader lists and extracts
// against the source files, byte for byte. Each data row names a program and its arguments; run()
// starts it in a temporary folder and the reader opens what it made. A second group damages copies
// of a 100-design archive and expects an exact refusal for each. One temporary folder serves the
// whole class, so files from earlier rows are still there when later ones run. Tests whose program
// is not installed are skipped.
const QByteArray kDesign = [] {
    QByteArray b;
    // The i / 7 term moves the pattern on by one every seven bytes, so it does not simply repeat
    // after 256: byte 7 is 217 + 1 = 218. At 70000 bytes the design is longer than 65535, so a
    // size cut to 16 bits would show.
    for (int i = 0; i < 70000; ++i)
        b.append(char((i * 31 + i / 7) & 0xff));
    return b;
}();

// True only if the program starts within 10 seconds, ends within 30 and exits normally with 0. No
// shell is involved, so the Python scripts can be passed as one argument with their quotes and
// line breaks.
bool run(const QString &program, const QStringList &args, const QString &dir, const QByteArray &input = {})
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!p.waitForStarted(10'000))
        return false;
    if (!input.isNull())
        p.write(input);
    // A program that reads its standard input sees the end of it only once this channel is closed;
    // without this it would wait until the timeout.
    p.closeWriteChannel();
    return p.waitForFinished(30'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Makes the parent folders first, because QFile creates the file but not its folder. An existing
// file is replaced, so every row can write its sources again.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A file that cannot be opened reads as empty, which fails a comparison with a design that has
// content.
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
    // The expected paths must stand in plain QString order, capitals before small letters and "ü"
    // last, because archives() sorts the listing before it compares. Each row also needs an
    // archive name of its own: zip adds to an archive that already exists.
    void archives_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QStringList>("expected"); // relative paths of the listed designs

        // Packing the whole folder also takes in notes.txt, which must not turn up among the
        // designs.
        QTest::newRow("zip -r deflated") << "zip" << QStringList{"-q", "-r", "a.zip", "src"} << "a.zip"
                                         << QStringList{"src/Rosen/blume.pes", "src/stern.dst"};
        QTest::newRow("zip -0 stored") << "zip" << QStringList{"-q", "-0", "-r", "b.zip", "src"} << "b.zip"
                                       << QStringList{"src/Rosen/blume.pes", "src/stern.dst"};
        // -j drops the folders, so both designs are listed by bare file name.
        QTest::newRow("zip -j flat") << "zip"
                                     << QStringList{"-q", "-j", "c.zip", "src/stern.dst", "src/Rosen/blume.pes"}
                                     << "c.zip" << QStringList{"blume.pes", "stern.dst"};
        // Mixes deflated and stored entries in one archive. With -c, sys.argv[1] is the first
        // argument after the script, here the archive's name.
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
        // The three designs differ in length (70000, 1000 and 5000 bytes), so one extracted in
        // place of another cannot pass.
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
        // Which entries are listed is tested here, not their order.
        paths.sort();
        QCOMPARE(paths, expected);
        for (const ZIPEntryItem &item : items) {
            // Nothing here creates the out folder, and rows share its file names, so extract has
            // to make the folder and also succeed where an earlier row left a file.
            const QString out = root + "/out/" + item.filename;
            QVERIFY(reader->extract(item.relativePath, out));
            // Leads from the path in the archive back to the source: "src/Rosen/blume.pes" loses
            // its first four characters, a flat "blume.pes" gets its folder back, and the .jef
            // file is reached through "../uml/".
            const QString original = root + "/src/" +
                                     (item.relativePath.startsWith("src/") ? item.relativePath.mid(4)
                                      : item.filename == "blume.pes"       ? "Rosen/blume.pes"
                                      : item.filename.endsWith(".jef")     ? "../uml/" + item.filename
                                                                           : item.filename);
            QCOMPARE(readFile(out), readFile(original));
        }
    }

    // An archive of 100 designs as zip or Python writes it, then damaged by a script: a central
    // header broken (the first, second, fourth or last), a second end record appended, a fake one
    // in the comment. Each is refused as damaged, never listed in part.
    void damagedArchives_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("damage"); // the damaged copy's name
        QTest::addColumn<QString>("message");
        // k is the broken header, counted from 1, so k - 1 entries are read before it: header 4
        // gives "after 3 of its 100 entries". With the first one broken, nothing is found where
        // the directory should start, hence the other message.
        const auto brokeAfter = [](int k) {
            return k == 1 ? QStringLiteral("This archive is damaged: its contents are not where the archive says "
                                           "they are.")
                          : QStringLiteral("This archive is damaged: its directory breaks off after %1 of its 100 "
                                           "entries.")
                                .arg(k - 1);
        };
        const QString twoEnds =
            QStringLiteral("This archive is damaged: it has two endings, so what it holds cannot be told for certain.");
        const QString py = QStringLiteral("import zipfile,sys,glob\n"
                                          "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                                          "  for f in sorted(glob.glob('many/*')): z.write(f)\n");
        // -D leaves out folder entries; without it the archive would hold more than the 100
        // entries the messages speak of.
        const QList<std::pair<const char *, std::pair<QString, QStringList>>> makers{
            {"zip", {"zip", {"-q", "-r", "-D", "d.zip", "many"}}},
            {"python zipfile", {"python3", {"-c", py, "d.zip"}}}};
        for (const auto &[maker, made] : makers) {
            // These numbers must match the tuple in the damaging script, which names its copies
            // header-1 to header-100 after them.
            for (const int k : {1, 2, 4, 100})
                QTest::addRow("%s, header %d of 100", maker, k)
                    << made.first << made.second << QStringLiteral("header-%1").arg(k) << brokeAfter(k);
            QTest::addRow("%s, second end record", maker) << made.first << made.second << "second-end" << twoEnds;
            QTest::addRow("%s, fake end record in the comment", maker)
                << made.first << made.second << "fake-end" << twoEnds;
        }
    }

    void damagedArchives()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, damage);
        QFETCH(QString, message);
        // python3 is needed for zip's rows too, since the damaging script runs in it.
        if (QStandardPaths::findExecutable(program).isEmpty() || QStandardPaths::findExecutable("python3").isEmpty())
            QSKIP("the archiving program is not installed");
        // Each program's archive is made once, read whole, and damaged in copies of every kind.
        const QString folder = m_dir.filePath(QStringLiteral("damaged-") + program);
        if (!QFileInfo::exists(folder)) {
            QVERIFY(QDir().mkpath(folder));
            // Names are padded to three digits, design-001 to design-100, and sizes run from 101
            // to 200 bytes.
            for (int i = 1; i <= 100; ++i)
                writeFile(QStringLiteral("%1/many/design-%2.pes").arg(folder).arg(i, 3, 10, QLatin1Char('0')),
                          kDesign.left(100 + i));
            QVERIFY(run(program, args, folder));
            // The undamaged archive must open and list all 100 designs first, so that a later
            // refusal can only come from the damage.
            Result<ZIPReader> whole = ZIPReader::open(folder + "/d.zip");
            QVERIFY(whole);
            QCOMPARE(whole->entries({"pes"}).size(), 100);
            // The directory's offset is read from the end record, and the search starts one byte
            // before it so that the first hit is header 1. Header k's signature then has its last
            // byte changed from 2 to 7. The second-end copy repeats the end record. The fake-end
            // copy keeps the first 20 bytes of the record, then states a 27-byte comment: "note "
            // and a 22-byte end record of an empty archive.
            const QString damaging = QStringLiteral("import struct\n"
                                                    "d=open('d.zip','rb').read()\n"
                                                    "end=d.rindex(b'PK\\x05\\x06')\n"
                                                    "def put(name,b): open(name+'.zip','wb').write(b)\n"
                                                    "for k in (1,2,4,100):\n"
                                                    "  b=bytearray(d)\n"
                                                    "  at=struct.unpack('<I',b[end+16:end+20])[0]-1\n"
                                                    "  for _ in range(k): at=b.index(b'PK\\x01\\x02',at+1)\n"
                                                    "  b[at+3]=7\n"
                                                    "  put('header-%d'%k,b)\n"
                                                    "put('second-end',d+d[end:])\n"
                                                    "c=b'note '+struct.pack('<IHHHHIIH',0x06054b50,0,0,0,0,0,0,0)\n"
                                                    "put('fake-end',d[:end+20]+struct.pack('<H',len(c))+c)\n");
            QVERIFY(run("python3", {"-c", damaging}, folder));
        }
        Result<ZIPReader> reader = ZIPReader::open(folder + u'/' + damage + QStringLiteral(".zip"));
        QVERIFY2(!reader, "listed");
        // Both the kind of error and its text are checked, so a refusal for some other reason does
        // not pass.
        QCOMPARE(ZIPReader::readError(reader.error()), std::optional(ZIPReadError::corruptedArchive));
        QCOMPARE(reader.error().message, message);
    }

    void streamedArchiveWithDataDescriptor()
    {
        // zip reading from a pipe cannot seek back: sizes and CRC follow the data.
        if (QStandardPaths::findExecutable("zip").isEmpty())
            QSKIP("zip is not installed");
        const QString root = m_dir.path();
        // run() does not fit here, as the archive comes out on standard output and has to be sent
        // to a file.
        QProcess p;
        p.setWorkingDirectory(root);
        p.setStandardOutputFile(root + "/s.zip");
        // The first "-" writes the archive to standard output and the second packs standard input,
        // which zip stores as an entry named "-"; that is the path extracted below.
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
