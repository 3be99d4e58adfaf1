// Companions, task lists and VP4 conversion before an upload.
#include "BrowserTestSupport.h"
#include "NotARegularFile.h"

#include "browser/UploadPreparation.h"
#include "embroidery/ExpReader.h"
#include "embroidery/PesReader.h"
#include "embroidery/Vp4Reader.h"

#include <QDir>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// Turns a table row's list into the set that the functions under test take for the allowed types.
// Order and duplicates are lost, so a row may spell its types in whatever order reads best.
QSet<QString> setOf(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

// Flattens each task to "remoteDir|filename", so a task for the remote root starts with the bar,
// as in "|single.pes". The order is kept, so each comparison checks the order of the tasks as
// well.
QStringList describe(const QList<UploadTask> &tasks)
{
    QStringList out;
    for (const UploadTask &t : tasks)
        out.append(t.remoteDir + QLatin1Char('|') + t.filename);
    return out;
}

} // namespace

class TestUploadPreparation : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Receives the converted files. Keeping it apart from m_dir lets conversion() tell by the
    // folder that a file was newly written.
    std::unique_ptr<QTemporaryDir> m_work;

    // Creates the parent folders first, since QFile does not make missing ones. The path comes
    // back even when opening fails, so such a failure shows only in a later comparison.
    QString make(const QString &relative, const QByteArray &data = "x")
    {
        const QString path = m_dir->filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
        return path;
    }
    // Builds the URL without touching the disk. tasks() relies on this for missing.pes, and
    // conversion() for rose.pes and notes.txt.
    QUrl url(const QString &relative) const { return QUrl::fromLocalFile(m_dir->filePath(relative)); }

private slots:
    // Qt Test calls this before each test and each data row. Replacing the pointers deletes the
    // previous folders with their contents, so rows never see each other's files.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_work = std::make_unique<QTemporaryDir>();
    }

    void companions_data()
    {
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<QStringList>("offered");
        // ROSE.PNG belongs to rose.pes although the case differs; roses.inf does not, because its
        // base name is longer. The uppercase name comes first in the expected order.
        QTest::newRow("beside a design") << QStringList{"rose.pes"} << QStringList{"pes", "inf", "png"}
                                         << QStringList{"ROSE.PNG", "rose.inf"};
        // With "*" each type is allowed, yet neither rose.dst nor the hidden .rose.jpg is offered,
        // and rose.inf drops out because it is chosen already.
        QTest::newRow("chosen already") << QStringList{"rose.pes", "rose.inf"} << QStringList{"*"}
                                        << QStringList{"ROSE.PNG"};
        QTest::newRow("two designs, once")
            << QStringList{"rose.pes", "rose.dst"} << QStringList{"inf"} << QStringList{"rose.inf"};
        QTest::newRow("type not allowed") << QStringList{"rose.pes"} << QStringList{"pes"} << QStringList{};
        // An empty set allows nothing; it is not another way to write "*".
        QTest::newRow("empty set") << QStringList{"rose.pes"} << QStringList{} << QStringList{};
        QTest::newRow("companion chosen alone") << QStringList{"rose.inf"} << QStringList{"*"} << QStringList{};
    }
    void companions()
    {
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, allowed);
        QFETCH(QStringList, offered);
        // The same six files lie on disk for each row, so only the choice and the allowed types
        // decide the result.
        for (const char *name : {"rose.pes", "rose.dst", "rose.inf", "ROSE.PNG", ".rose.jpg", "roses.inf"})
            make(QString::fromLatin1(name));
        QList<QUrl> urls;
        for (const QString &name : chosen)
            urls.append(url(name));
        QStringList got;
        for (const QUrl &u : UploadPreparation::findLocalCompanions(urls, setOf(allowed)))
            got.append(QFileInfo(u.toLocalFile()).fileName());
        QCOMPARE(got, offered);
    }

    void tasks_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("folder");       // how the chosen folder is spelled
        QTest::addColumn<QStringList>("archives"); // ZIP archives in the folder, for their sheets
        // Hidden entries inside Designs are skipped, but .hidden.pes was chosen by itself and is
        // taken. ZIP is not an allowed type here, so bouquet.ZIP goes to the archive list with its
        // remote folder.
        QTest::newRow("root") << QString() << QStringList{"pes"}
                              << QStringList{"Designs/Roses|red.pes", "Designs|blue.pes", "|single.pes", "|.hidden.pes"}
                              << "Designs" << QStringList{"Designs/Roses|bouquet.ZIP"};
        QTest::newRow("target A/B") << "A/B" << QStringList{"pes"}
                                    << QStringList{"A/B/Designs/Roses|red.pes", "A/B/Designs|blue.pes",
                                                   "A/B|single.pes", "A/B|.hidden.pes"}
                                    << "Designs" << QStringList{"A/B/Designs/Roses|bouquet.ZIP"};
        // A folder's entries come in name order with capitals first, files and folders mixed:
        // README, Roses with its contents, blue.pes, notes.txt. As "*" covers the archive too, it
        // is a task and the archive list stays empty.
        QTest::newRow("star") << QString() << QStringList{"*"}
                              << QStringList{"Designs|README",   "Designs/Roses|bouquet.ZIP", "Designs/Roses|red.pes",
                                             "Designs|blue.pes", "Designs|notes.txt",         "|single.pes",
                                             "|.hidden.pes"}
                              << "Designs" << QStringList{};
        QTest::newRow("zip allowed") << QString() << QStringList{"pes", "zip"}
                                     << QStringList{"Designs/Roses|bouquet.ZIP", "Designs/Roses|red.pes",
                                                    "Designs|blue.pes", "|single.pes", "|.hidden.pes"}
                                     << "Designs" << QStringList{};
        // Nothing is allowed, so there are no tasks, but the archive is still reported.
        QTest::newRow("empty set") << QString() << QStringList{} << QStringList{} << "Designs"
                                   << QStringList{"Designs/Roses|bouquet.ZIP"};
        // What follows the last slash of "Designs//" is empty. The remote folder must still be
        // called Designs, or red.pes would land in A/B/Roses.
        QTest::newRow("folder ending in slash")
            << "A/B" << QStringList{"pes"}
            << QStringList{"A/B/Designs/Roses|red.pes", "A/B/Designs|blue.pes", "A/B|single.pes", "A/B|.hidden.pes"}
            << "Designs//" << QStringList{"A/B/Designs/Roses|bouquet.ZIP"};
    }
    void tasks()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, allowed);
        QFETCH(QStringList, expected);
        QFETCH(QString, folder);
        QFETCH(QStringList, archives);
        make(QStringLiteral("Designs/Roses/red.pes"));
        make(QStringLiteral("Designs/Roses/bouquet.ZIP"));
        make(QStringLiteral("Designs/blue.pes"));
        make(QStringLiteral("Designs/notes.txt"));
        make(QStringLiteral("Designs/README"));
        make(QStringLiteral("Designs/.secret.pes"));
        make(QStringLiteral("Designs/.cache/inner.pes"));
        make(QStringLiteral("single.pes"));
        make(QStringLiteral(".hidden.pes"));
        // A followed link would add "Designs/loop|red.pes", which no row expects. Its creation is
        // verified because without the link that check would prove nothing.
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("Designs/Roses")),
                            m_dir->filePath(QStringLiteral("Designs/loop"))));
        const QList<QUrl> chosen{url(folder), url("single.pes"), url(".hidden.pes"), url("missing.pes")};
        QList<UploadTask> found;
        const QList<UploadTask> tasks = UploadPreparation::makeUploadTasks(chosen, target, setOf(allowed), &found);
        QCOMPARE(describe(tasks), expected);
        QCOMPARE(describe(found), archives);
        // Without a list for them, archives are not tasks either.
        QCOMPARE(describe(UploadPreparation::makeUploadTasks(chosen, target, setOf(allowed))), expected);
        // These tasks point at the chosen files themselves; conversion() expects the flag on newly
        // written files only.
        for (const UploadTask &t : tasks)
            QVERIFY(!t.temporary);
    }

    void conversion_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("expected");
        // rose.pes goes to A and the converted design to B, yet the latter becomes "ROSE (2).pes":
        // names are made unique over all folders, ignoring case. bad.vp4 cannot be read and passes
        // through unchanged.
        QTest::newRow("pes unique across folders")
            << "pes" << QStringList{"A|rose.pes", "B|ROSE (2).pes", "B|bad.vp4", "B|notes.txt"};
        // One VP4 task becomes two, and no number is needed because rose.pes has another
        // extension.
        QTest::newRow("exp pairs") << "exp"
                                   << QStringList{"A|rose.pes", "B|ROSE.exp", "B|ROSE.inf", "B|bad.vp4", "B|notes.txt"};
        QTest::newRow("off") << "off" << QStringList{"A|rose.pes", "B|ROSE.VP4", "B|bad.vp4", "B|notes.txt"};
    }
    void conversion()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, expected);
        const QByteArray vp4 = vp4Design();
        const QList<UploadTask> input{{url("rose.pes"), "A", "rose.pes"},
                                      {QUrl::fromLocalFile(make("ROSE.VP4", vp4)), "B", "ROSE.VP4"},
                                      {QUrl::fromLocalFile(make("bad.vp4", "VP4 but too short")), "B", "bad.vp4"},
                                      {url("notes.txt"), "B", "notes.txt"}};
        const QList<UploadTask> out = UploadPreparation::convertVP4Tasks(input, format, m_work->path());
        QCOMPARE(describe(out), expected);
        for (const UploadTask &t : out) {
            // rose.pes has the same extension as the converted design, so that one must be named
            // in full.
            const bool converted = t.filename.endsWith(QLatin1String(".exp")) ||
                                   t.filename.endsWith(QLatin1String(".inf")) || t.filename == "ROSE (2).pes";
            QCOMPARE(t.temporary, converted);
            if (!converted)
                continue;
            QCOMPARE(QFileInfo(t.localURL.toLocalFile()).path(), m_work->path());
            QFile f(t.localURL.toLocalFile());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray data = f.readAll();
            // Reading the output back shows that it holds stitches and not merely bytes; the .inf
            // is only opened.
            if (t.filename.endsWith(QLatin1String(".pes")))
                QCOMPARE(readPes(view(data)).stitches.size() >= 4, true);
            if (t.filename.endsWith(QLatin1String(".exp")))
                QCOMPARE(readExp(view(data)).stitches.size() >= 4, true);
        }
    }

    // A VP4 name on something that is no regular file: left as it is (its upload then fails on
    // its own), never waited on or read endlessly.
    void conversionSkipsWhatIsNotAFile_data() { test::addNotARegularFileRows(); }
    void conversionSkipsWhatIsNotAFile()
    {
        QFETCH(QString, kind);
        const QString local = QDir(m_work->path()).filePath(kind + QStringLiteral(".vp4"));
        QVERIFY(makeNotARegularFile(local, kind));
        const QList<UploadTask> input{{QUrl::fromLocalFile(local), "B", kind + QStringLiteral(".vp4")}};
        const QList<UploadTask> out = UploadPreparation::convertVP4Tasks(input, QStringLiteral("pes"), m_work->path());
        QCOMPARE(describe(out), QStringList{"B|" + kind + ".vp4"});
        QVERIFY(!out.first().temporary);
    }

    void expPairsStayPaired()
    {
        const QByteArray vp4 = vp4Design();
        // rose.exp is just a task name without a file, so the clash is found in the task list.
        // rose.inf would be free, but a pair shares one stem, so both files get "(2)".
        const QList<UploadTask> input{{url("rose.exp"), "", "rose.exp"},
                                      {QUrl::fromLocalFile(make("rose.vp4", vp4)), "", "rose.vp4"}};
        const QList<UploadTask> out = UploadPreparation::convertVP4Tasks(input, QStringLiteral("exp"), m_work->path());
        QCOMPARE(describe(out), (QStringList{"|rose.exp", "|rose (2).exp", "|rose (2).inf"}));
    }
};

QTEST_GUILESS_MAIN(TestUploadPreparation)
#include "tst_upload_preparation.moc"
