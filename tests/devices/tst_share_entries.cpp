// Preparing a share batch (walk, filter, VP4 conversion, counted names), the summary line and the
// app-group folder helpers. No adapter involved.
#include "DeviceTestSupport.h"
#include "tst_share_support.h"

#include "common/Clock.h"
#include "devices/ShareFiles.h"
#include "embroidery/ExpReader.h"
#include "embroidery/InfReader.h"
#include "embroidery/PesReader.h"
#include "embroidery/Vp4Reader.h"

#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;

using Entries = QList<DeviceStore::TransferEntry>;

// Runs mostly table-driven Qt tests over the steps a share takes before sending. A collection or
// conversion row names files to make in a temporary folder; the test writes them, lets DeviceStore
// collect entries from the top-level items, feeds those into the VP4 conversion where needed, and
// compares paths, order and leftovers. The summary rows need only numbers and lists, while the
// last tests work on the folders of the app-group container and the recovery of abandoned batches.
// The conversion counter and those folders outlive a single row, so init() resets them each time.
class TestShareEntries : public QObject
{
    Q_OBJECT
    TestHome m_home;
    // One folder serves the whole run: QTemporaryDir creates it once and deletes it at the end, so
    // init() has to empty it between rows.
    QTemporaryDir m_batch;

    // Remote paths of the entries, joined with " | ".
    static QString remotePaths(const Entries &entries)
    {
        // Joining the paths lets a single string comparison check number, order and spelling
        // together. An empty list gives an empty string, which is what the rows without entries
        // expect.
        QStringList out;
        for (const DeviceStore::TransferEntry &e : entries)
            out.append(e.remotePath);
        return out.join(QStringLiteral(" | "));
    }

    // Only builds absolute paths and does not check that they exist, so a row can hand over a name
    // such as "gone.pes" that was never written.
    QStringList items(const QStringList &names) const
    {
        QStringList out;
        for (const QString &n : names)
            out.append(QDir(m_batch.path()).filePath(n));
        return out;
    }

private slots:
    // QtTest calls this before each test function and, for table-driven ones, before each row, so
    // files and counter values of one row cannot reach the next.
    void init()
    {
        // removeRecursively() deletes the folder itself too, so it must be made again before a
        // test writes into it.
        QDir(m_batch.path()).removeRecursively();
        QDir().mkpath(m_batch.path());
        resetShareFolders();
    }

    void collect_data()
    {
        QTest::addColumn<QStringList>("files"); // made inside the batch folder
        QTest::addColumn<QStringList>("items"); // top-level items handed over, in order
        QTest::addColumn<QStringList>("allowed");
        // Tells "no filter at all" apart from a filter with an empty list; `allowed` alone could
        // not express both.
        QTest::addColumn<bool>("filtered");
        QTest::addColumn<QString>("paths");
        QTest::addColumn<QStringList>("notTransferred");

        const QStringList none;
        QTest::newRow("no filter takes any file")
            << QStringList{"notes.txt"} << QStringList{"notes.txt"} << none << false << "notes.txt" << none;
        // "x" has no extension and "notes.txt" does not match "pes", so only the star can let both
        // through.
        QTest::newRow("star takes any file") << QStringList{"notes.txt", "x"} << QStringList{"notes.txt", "x"}
                                             << QStringList{"pes", "*"} << true << "notes.txt | x" << none;
        // With a filter set, a file without an extension cannot match and is reported by name
        // instead of being dropped silently.
        QTest::newRow("no extension with a filter") << QStringList{"README"} << QStringList{"README"}
                                                    << QStringList{"pes"} << true << "" << QStringList{"README"};
        // Both sides need normalising: " .PES \n" must lose its spaces, line break, dot and
        // capitals to match "rose.pes", and "a.DST" must match the lower-case "dst". "b.jef"
        // matches neither and is reported.
        QTest::newRow("normalised extensions")
            << QStringList{"rose.pes", "a.DST", "b.jef"} << QStringList{"rose.pes", "a.DST", "b.jef"}
            << QStringList{" .PES \n", "dst"} << true << "rose.pes | a.DST" << QStringList{"b.jef"};
        QTest::newRow("shared folder") << QStringList{"Holiday/a.pes", "Holiday/sub/b.pes"} << QStringList{"Holiday"}
                                       << QStringList{"pes"} << true << "Holiday/a.pes | Holiday/sub/b.pes" << none;
        // The hidden rule depends on depth. ".top.pes" was handed over by name, so it is tested
        // like any other file, whereas hidden files and folders met during the walk vanish without
        // being reported.
        QTest::newRow("hidden inside a folder skipped, hidden item tested")
            << QStringList{"Holiday/.secret.pes", "Holiday/.cache/c.pes", ".top.pes", "Holiday/a.pes"}
            << QStringList{".top.pes", "Holiday"} << QStringList{"pes"} << true << ".top.pes | Holiday/a.pes" << none;
        QTest::newRow("missing item dropped silently") << QStringList{"a.pes"} << QStringList{"gone.pes", "a.pes"}
                                                       << QStringList{"pes"} << true << "a.pes" << none;
        // Items keep the order they were handed over, so "z.pes" stays ahead of folder "F"; inside
        // "F" the walk goes by name, taking "A" before "b.pes". The refused file is reported as
        // "a.txt", without its folder.
        QTest::newRow("order of items, walk sorted by name")
            << QStringList{"z.pes", "F/b.pes", "F/a.txt", "F/A/c.pes"} << QStringList{"z.pes", "F"}
            << QStringList{"pes"} << true << "z.pes | F/A/c.pes | F/b.pes" << QStringList{"a.txt"};
        // A folder whose own path text appears again further down keeps the full relative path.
        QTest::newRow("repeated folder name") << QStringList{"Holiday/Holiday/x.pes"} << QStringList{"Holiday"} << none
                                              << false << "Holiday/Holiday/x.pes" << none;
    }

    void collect()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, items);
        QFETCH(QStringList, allowed);
        QFETCH(bool, filtered);
        QFETCH(QString, paths);
        QFETCH(QStringList, notTransferred);
        for (const QString &f : files)
            writeFile(m_batch.path(), f);
        // An empty optional means no filter, which differs from an optional holding an empty set.
        const std::optional<QSet<QString>> filter =
            filtered ? std::optional(QSet<QString>(allowed.begin(), allowed.end())) : std::nullopt;
        // `this->` is needed because the fetched local list `items` hides the method of the same
        // name.
        const DeviceStore::CollectedEntries got = DeviceStore::collectTransferEntries(this->items(items), filter);
        QCOMPARE(remotePaths(got.entries), paths);
        QCOMPARE(got.notTransferred, notTransferred);
        // Before any conversion an entry is its own source: local and source path agree, and so do
        // shared and remote path. The items lie directly in the batch folder, so the remote path
        // is also the path relative to it.
        for (const DeviceStore::TransferEntry &e : got.entries) {
            QCOMPARE(e.localURL, QDir(m_batch.path()).filePath(e.remotePath));
            QCOMPARE(e.sourceURL, e.localURL);
            QCOMPARE(e.sharedPath, e.remotePath);
        }
    }

    void convert_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("format");
        // The counter holds the last number used: a row starting at 0 names its first design
        // lomc001 and leaves 1 behind.
        QTest::addColumn<qint64>("counter");
        QTest::addColumn<QString>("paths");
        QTest::addColumn<int>("converted");
        QTest::addColumn<qint64>("counterAfter");

        QTest::newRow("pes") << QStringList{"rose.vp4"} << "pes" << qint64(0) << "lomc001-rose.pes" << 1 << qint64(1);
        // One design gives two entries here, the design and its thread list, but counts as one
        // conversion and uses one number.
        QTest::newRow("exp with companion")
            << QStringList{"rose.vp4"} << "exp" << qint64(0) << "lomc001-rose.exp | lomc001-rose.inf" << 1 << qint64(1);
        // The number goes in front of the file name, not the folder, so the folder structure on
        // the receiving side stays the same.
        QTest::newRow("inside a folder") << QStringList{"Holiday/rose.vp4"} << "pes" << qint64(0)
                                         << "Holiday/lomc001-rose.pes" << 1 << qint64(1);
        QTest::newRow("uuid prefix dropped") << QStringList{"0A1B2C3D-0000-4000-8000-00000000ABCD_rose.vp4"} << "pes"
                                             << qint64(0) << "lomc001-rose.pes" << 1 << qint64(1);
        // Dropping the prefix here would leave an empty base name, so the name is kept as it is.
        QTest::newRow("only a uuid stays whole")
            << QStringList{"0A1B2C3D-0000-4000-8000-00000000ABCD_.vp4"} << "pes" << qint64(0)
            << "lomc001-0A1B2C3D-0000-4000-8000-00000000ABCD_.pes" << 1 << qint64(1);
        // The counter goes from 1 to 2, giving lomc002-rose.pes, which a plain file in the batch
        // already has. The " (2)" settles that clash and has nothing to do with the counter, which
        // still moves by one only.
        QTest::newRow("clash gets a number") << QStringList{"lomc002-rose.pes", "rose.vp4"} << "pes" << qint64(1)
                                             << "lomc002-rose.pes | lomc002-rose (2).pes" << 1 << qint64(2);
        // Only the .inf name is taken, yet the .exp is renamed as well, because the two files must
        // keep the same base name.
        QTest::newRow("companion clash moves both")
            << QStringList{"lomc002-rose.inf", "rose.vp4"} << "exp" << qint64(1)
            << "lomc002-rose.inf | lomc002-rose (2).exp | lomc002-rose (2).inf" << 1 << qint64(2);
        // The format is compared with its case: "PES" is not "pes", so the VP4 file passes through
        // unchanged and no number is used.
        QTest::newRow("upper-case format converts nothing")
            << QStringList{"rose.vp4"} << "PES" << qint64(0) << "rose.vp4" << 0 << qint64(0);
        QTest::newRow("other format converts nothing")
            << QStringList{"rose.vp4"} << "dst" << qint64(0) << "rose.vp4" << 0 << qint64(0);
        // Three digits are a minimum width, not a limit: 999 + 1 gives lomc1000.
        QTest::newRow("counter past 999")
            << QStringList{"rose.vp4"} << "pes" << qint64(999) << "lomc1000-rose.pes" << 1 << qint64(1000);
        // Plain files use no number and keep their place: a.vp4 takes 001, b.pes passes through
        // and c.vp4 takes 002.
        QTest::newRow("two designs and a plain file") << QStringList{"a.vp4", "b.pes", "c.vp4"} << "pes" << qint64(0)
                                                      << "lomc001-a.pes | b.pes | lomc002-c.pes" << 2 << qint64(2);
    }

    void convert()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, format);
        QFETCH(qint64, counter);
        QFETCH(QString, paths);
        QFETCH(int, converted);
        QFETCH(qint64, counterAfter);
        // Replaces the zero set by init() with the row's starting value; this must happen before
        // the conversion reads it.
        resetShareFolders(counter);
        QStringList top;
        for (const QString &f : files) {
            writeFile(m_batch.path(), f, f.endsWith(QLatin1String(".vp4")) ? vp4Design() : QByteArray("plain"));
            // Only top-level items are handed over. "Holiday/rose.vp4" gives "Holiday", and the
            // check for duplicates keeps a folder from being shared once per file in it.
            const QString first = f.section(QLatin1Char('/'), 0, 0);
            if (!top.contains(first))
                top.append(first);
        }
        const MarkerConversion conversion;
        const DeviceStore::CollectedEntries collected = DeviceStore::collectTransferEntries(items(top), std::nullopt);
        const DeviceStore::ConvertedEntries got =
            DeviceStore::convertVP4Entries(collected.entries, collected.notTransferred, format, conversion);
        QCOMPARE(remotePaths(got.entries), paths);
        QCOMPARE(got.convertedCount, converted);
        QVERIFY(got.notTransferred.isEmpty());
        QVERIFY(got.unconverted.isEmpty());
        // Read back from the settings file, so this also proves that the conversion stored the new
        // value.
        QCOMPARE(convertCounter(), counterAfter);
        for (const DeviceStore::TransferEntry &e : got.entries) {
            QFile f(e.localURL);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Equal paths mark an entry that was not converted. It only has to be readable; the
            // checks below apply to converted copies.
            if (e.localURL == e.sourceURL)
                continue;
            // A converted copy: private temporary file named "<UUID>_<base>.<ext>", from the VP4 design.
            QVERIFY(!e.localURL.startsWith(m_batch.path()));
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F-]{36}_[^/]+\\.(pes|exp|inf)$"))
                        .match(QFileInfo(e.localURL).fileName())
                        .hasMatch());
            // The thread list refers back to the VP4 file as well, so both entries of an EXP
            // conversion lead to the same source.
            QVERIFY(e.sourceURL.endsWith(QLatin1String(".vp4")));
            const QByteArray content = f.readAll();
            // MarkerConversion writes "inf" for the thread list and the format name with a colon
            // for a design, for example "pes:" followed by the stitch count.
            QVERIFY(content == "inf" || content.startsWith(format.toUtf8() + ':'));
            f.close();
            // Converted copies lie outside the batch folder, where init() would not clear them, so
            // the test deletes them itself.
            QFile::remove(e.localURL);
        }
    }

    // The standard conversion writes designs the format readers read back.
    void standardConversion()
    {
        writeFile(m_batch.path(), QStringLiteral("rose.vp4"), vp4Design());
        writeFile(m_batch.path(), QStringLiteral("tulip.vp4"), vp4Design());
        const auto collected = DeviceStore::collectTransferEntries(items({"rose.vp4"}), std::nullopt);
        // Without a conversion argument the default writers run, unlike in convert(), which passes
        // the marker ones.
        const auto pes = DeviceStore::convertVP4Entries(collected.entries, {}, QStringLiteral("pes"));
        const auto collectedExp = DeviceStore::collectTransferEntries(items({"tulip.vp4"}), std::nullopt);
        const auto exp = DeviceStore::convertVP4Entries(collectedExp.entries, {}, QStringLiteral("exp"));
        QCOMPARE(remotePaths(pes.entries), QStringLiteral("lomc001-rose.pes"));
        // The second conversion gets number 002 because the counter carries on within one test
        // function.
        QCOMPARE(remotePaths(exp.entries), QStringLiteral("lomc002-tulip.exp | lomc002-tulip.inf"));
        const auto contents = [](const DeviceStore::TransferEntry &e) {
            QFile f(e.localURL);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // The expected count comes from reading the source design, so the check still holds if the
        // fixture gets more stitches.
        const std::size_t stitches = Vp4Reader::read(asBytes(vp4Design())).stitches.size();
        QCOMPARE(readPes(asBytes(contents(pes.entries.at(0)))).stitches.size(), stitches);
        QVERIFY(readExp(asBytes(contents(exp.entries.at(0)))).stitches.size() >= 2);
        // The fixture has a single colour block, so the thread list must hold exactly one entry.
        QCOMPARE(InfReader::read(asBytes(contents(exp.entries.at(1)))).size(), std::size_t(1));
        for (const auto &e : pes.entries + exp.entries)
            QFile::remove(e.localURL);
    }

    void conversionFailures_data()
    {
        QTest::addColumn<QByteArray>("vp4");
        QTest::addColumn<bool>("infFails");
        QTest::addColumn<QString>("paths");
        QTest::addColumn<QStringList>("notTransferred");
        QTest::addColumn<qint64>("counterAfter");
        QTest::addColumn<bool>("designFails");

        // The data begins like a VP4 file but yields no usable design. The file is reported by its
        // original name and the counter stays at 0, so a failed design leaves no gap in the
        // numbering.
        QTest::newRow("design without stitches")
            << QByteArray("%Vp4%garbage") << false << "" << QStringList{"rose.vp4"} << qint64(0) << false;
        // The design can be read here and only the writing fails, yet the result is the same: name
        // reported, no number used.
        QTest::newRow("writers refuse the design")
            << vp4Design() << false << "" << QStringList{"rose.vp4"} << qint64(0) << true;
        // A missing thread list does not hold back the design: the .exp is sent alone, nothing is
        // reported and the number counts as used.
        QTest::newRow("companion not written")
            << vp4Design() << true << "lomc001-rose.exp" << QStringList{} << qint64(1) << false;
    }

    void conversionFailures()
    {
        QFETCH(QByteArray, vp4);
        QFETCH(bool, infFails);
        QFETCH(QString, paths);
        QFETCH(QStringList, notTransferred);
        QFETCH(qint64, counterAfter);
        QFETCH(bool, designFails);
        writeFile(m_batch.path(), QStringLiteral("rose.vp4"), vp4);
        MarkerConversion conversion;
        conversion.infFails = infFails;
        conversion.designFails = designFails;
        const auto collected = DeviceStore::collectTransferEntries(items({"rose.vp4"}), std::nullopt);
        // EXP is used for each row because it is the format that calls both writers, so one test
        // can make either of them fail.
        const auto got = DeviceStore::convertVP4Entries(collected.entries, {}, QStringLiteral("exp"), conversion);
        QCOMPARE(remotePaths(got.entries), paths);
        QCOMPARE(got.notTransferred, notTransferred);
        // A design that can never be converted is named, not kept for another try.
        QVERIFY(got.unconverted.isEmpty());
        QCOMPARE(convertCounter(), counterAfter);
    }

    void summary_data()
    {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("converted");
        QTest::addColumn<QStringList>("notTransferred");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("failedNames");
        QTest::addColumn<QString>("text");
        QTest::addColumn<StatusType>("type");

        const QStringList k{"a.txt", "b.doc"};
        const QStringList none;
        // With failed uploads the note reads "unsupported type"; without them it reads
        // "unsupported file type". The texts are compared exactly, so the two wordings must stay
        // apart.
        QTest::newRow("partial, failed and unsupported") << 2 << 1 << 0 << k << "pes" << QStringList{"c.pes"}
                                                         << "Partially transferred: 2 successful. Upload failed: "
                                                            "c.pes. Not transferred (unsupported type): a.txt, b.doc"
                                                         << StatusType::warning;
        QTest::newRow("partial, failed") << 2 << 1 << 0 << none << "off" << QStringList{"c.pes"}
                                         << "Partially transferred: 2 successful. Upload failed: c.pes"
                                         << StatusType::warning;
        // When nothing was sent, the error gives only the number of failures; neither the failed
        // nor the unsupported names appear.
        QTest::newRow("all failed") << 0 << 3 << 0 << k << "off" << QStringList{"a", "b", "c"}
                                    << "Transfer failed: 3 files could not be sent." << StatusType::error;
        // Sent equals converted, so the text can speak of the conversion alone. The unsupported
        // names still turn the result into a warning.
        QTest::newRow("one converted, unsupported")
            << 1 << 0 << 1 << k << "pes" << none
            << "VP4 converted to PES and sent. Not transferred (unsupported file type): a.txt, b.doc"
            << StatusType::warning;
        QTest::newRow("several converted, unsupported")
            << 2 << 0 << 2 << k << "exp" << none
            << "2 VP4 designs converted to EXP and sent. Not transferred (unsupported file type): a.txt, b.doc"
            << StatusType::warning;
        // Only 1 of the 3 sent files was converted, so the text falls back to the general count
        // and leaves the conversion out.
        QTest::newRow("sent, unsupported") << 3 << 0 << 1 << k << "pes" << none
                                           << "Partially transferred: 3 successful. Not transferred (unsupported "
                                              "file type): a.txt, b.doc"
                                           << StatusType::warning;
        QTest::newRow("one converted") << 1 << 0 << 1 << none << "pes" << none << "VP4 converted to PES and sent."
                                       << StatusType::success;
        QTest::newRow("several converted") << 2 << 0 << 2 << none << "pes" << none
                                           << "2 VP4 designs converted to PES and sent." << StatusType::success;
        // The plain files are the difference: 3 sent - 2 converted = 1.
        QTest::newRow("converted and plain")
            << 3 << 0 << 2 << none << "pes" << none << "2 VP4 converted to PES, 1 file(s) sent." << StatusType::success;
        // A single EXP design sends two files, so 2 - 1 = 1 is shown as a further file although it
        // is the thread list.
        QTest::newRow("exp companion counts as plain")
            << 2 << 0 << 1 << none << "exp" << none << "1 VP4 converted to EXP, 1 file(s) sent." << StatusType::success;
        QTest::newRow("one file") << 1 << 0 << 0 << none << "off" << none
                                  << "Transfer completed: 1 file successfully sent." << StatusType::success;
        QTest::newRow("several files") << 4 << 0 << 0 << none << "off" << none
                                       << "Transfer completed: 4 files successfully sent." << StatusType::success;
        // File names must be inserted as plain text. If a name went through a later QString::arg()
        // call, its "%1" would be taken for a placeholder and replaced.
        QTest::newRow("names with percent signs")
            << 1 << 1 << 0 << none << "off" << QStringList{"%1 %2.pes"}
            << "Partially transferred: 1 successful. Upload failed: %1 %2.pes" << StatusType::warning;
    }

    void summary()
    {
        QFETCH(int, sent);
        QFETCH(int, failed);
        QFETCH(int, converted);
        QFETCH(QStringList, notTransferred);
        QFETCH(QString, format);
        QFETCH(QStringList, failedNames);
        QFETCH(QString, text);
        QFETCH(StatusType, type);
        const auto [gotText, gotType] =
            DeviceStore::shareSummary(sent, failed, converted, notTransferred, format, failedNames);
        QCOMPARE(gotText, text);
        QCOMPARE(gotType, type);
    }

    void containerFolders()
    {
        const QString container = *appGroupContainerURL();
        QCOMPARE(container, QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("group.com.loomcast.macos"));
        QCOMPARE(inboxPath(), container + "/ShareInbox");
        QCOMPARE(processingPath(), container + "/ShareProcessing");
        QCOMPARE(*appGroupSettingsPath(), container + "/settings.ini");
        // The folder must exist as soon as the call returns, directly below the processing folder,
        // with an upper-case UUID without braces as its name.
        const QString batch = *makeShareBatchFolder();
        QVERIFY(QFileInfo(batch).isDir());
        QCOMPARE(QFileInfo(batch).path(), processingPath());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(QFileInfo(batch).fileName())
                    .hasMatch());
    }

    void listingSortedWithoutHidden()
    {
        // Mixes files that need sorting with a hidden one; writeFile() also creates the inbox,
        // which init() has removed.
        for (const char *n : {"b.pes", "A", ".hidden", "a.pes"})
            writeFile(inboxPath(), n);
        const Result<QStringList> listed = listShareFolder(inboxPath());
        QVERIFY(listed);
        QStringList names;
        for (const QString &p : *listed)
            names.append(QFileInfo(p).fileName());
        QCOMPARE(names, (QStringList{"A", "a.pes", "b.pes"}));
        // A missing folder gives an error, not an empty list, so callers can tell it from an empty
        // inbox.
        QVERIFY(!listShareFolder(inboxPath() + "/missing"));
    }

    // A batch older than a day, or one whose maker no longer runs, was left by a program that
    // ended mid-transfer: its items go back into the inbox and the folder goes; a younger one of
    // a running program may belong to a running transfer.
    void recoverStaleBatches_data()
    {
        QTest::addColumn<int>("ageHours");
        QTest::addColumn<bool>("makerEnded");
        QTest::addColumn<bool>("stale");
        // Age alone is enough: past the limit of 24 hours the batch is stale even though its maker
        // is still running.
        QTest::newRow("25 hours") << 25 << false << true;
        QTest::newRow("23 hours") << 23 << false << false;
        // Far below the age limit, so only the ended maker can make this batch stale.
        QTest::newRow("1 hour, maker ended") << 1 << true << true;
    }

    void recoverStaleBatches()
    {
        QFETCH(int, ageHours);
        QFETCH(bool, makerEnded);
        QFETCH(bool, stale);
        const QString batch = *makeShareBatchFolder();
        QVERIFY(!isOrphanedShareBatch(batch)); // made by this test program
        if (makerEnded)                        // a process number far above any the kernel hands out
            writeFile(batch, ".owner", "2147483646 4242 00000000-0000-0000-0000-000000000000");
        // The owner record alone decides this; the age of the folder is not changed until later.
        QCOMPARE(isOrphanedShareBatch(batch), makerEnded);
        writeFile(batch, "Holiday/a.pes");
        // A plain file beside the batches is not a batch: it must neither be listed as stale nor
        // be moved.
        const QString file = writeFile(processingPath(), "loose-file");
        // Must come after the files are written, since creating "Holiday" in the batch sets the
        // folder's modification time to now.
        QVERIFY(setAgeHours(batch, ageHours));
        // Checked before the recovery, which removes the stale folder and would leave nothing to
        // list.
        QCOMPARE(staleShareBatches(24), stale ? QStringList{batch} : QStringList{});
        recoverShareBatches(24);
        QCOMPARE(QFileInfo::exists(batch), !stale);
        // filesBelow() also lists hidden files, so this proves that the item keeps its subfolder
        // and that ".owner" does not end up in the inbox.
        QCOMPARE(filesBelow(inboxPath()), stale ? QStringList{"Holiday/a.pes"} : QStringList{});
        QVERIFY(QFileInfo::exists(file));
    }
};

// Supplies a main() with a QCoreApplication, so the tests run without a display. The .moc include
// after it is needed because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestShareEntries)
#include "tst_share_entries.moc"
