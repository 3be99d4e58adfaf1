// embdump on generated fixtures prints one plausible JSON object per file; on a folder of mixed files
// (fixtures, noise under design extensions, files of other kinds) it never crashes and exits 0.
#include "support/embroidery/EmbTestHelpers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace loomcast;
using namespace loomcast::fixtures;

namespace {

void writeFile(const QString &path, const Bytes &bytes)
{
    QFile f(path);
    // A failed check marks the running test as failed, but it returns from this helper only.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
}

// Runs the tool and returns one object for each line printed. An empty list stands for a run that
// timed out, crashed or exited with an error, so the size checks in the tests cover those as well.
QList<QJsonObject> runEmbdump(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(EMBDUMP_PATH), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        return {};
    }
    QList<QJsonObject> out;
    // The exit code means something only after a normal exit, so the exit status is looked at
    // first.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return out;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        // Splitting text that ends in a line break leaves an empty last piece, which is not a
        // file's line.
        if (line.isEmpty())
            continue;
        // A line that is not a JSON object becomes an empty object and still counts. It then fails
        // the checks on its keys.
        out << QJsonDocument::fromJson(line).object();
    }
    return out;
}

} // namespace

class TestEmbdump : public QObject
{
    Q_OBJECT

private slots:
    void fixtures()
    {
        QTemporaryDir dir;
        const QString rose = dir.filePath(QStringLiteral("Rose.DST"));
        // The records decode to 10,0, then 10,-30, a colour change there, a jump to 20,-30, a
        // stitch at 24,-30 and the end.
        writeFile(rose, dstFile(hex("05 00 03 00 A0 03 00 00 C3 05 00 83 01 01 03 00 00 F3"), "LA:Rose   \rST:  12\r"));
        const QString leaf = dir.filePath(QStringLiteral("leaf.pes"));
        writeFile(leaf, pesFile("#PES0060", pesHeaderBody("#PES0060", "Leaf", {EmbColor(255, 0, 0)}),
                                pecSection(hex("00"), hex("0A 76 05 05 FF 00"))));
        const QList<QJsonObject> out = runEmbdump({rose, leaf});
        QCOMPARE(out.size(), 2);

        const QJsonObject d = out[0];
        QCOMPARE(d["file"].toString(), rose);
        QCOMPARE(d["format"].toString(), "dst");
        QCOMPARE(d["valid"].toBool(), true);
        // The three plain stitches alone are counted here; the jump, the colour change and the end
        // have fields of their own.
        QCOMPARE(d["stitches"].toInt(), 3);
        QCOMPARE(d["jumps"].toInt(), 1);
        QCOMPARE(d["trims"].toInt(), 0);
        QCOMPARE(d["colorChanges"].toInt(), 1);
        QCOMPARE(d["ends"].toInt(), 1);
        // The order is minX, minY, maxX, maxY, with the origin included. One unit is a tenth of a
        // millimetre, so 24 by 30 units give 2.4 by 3.0 mm below.
        QCOMPARE(d["bounds"].toArray(), (QJsonArray{0, -30, 24, 0}));
        QCOMPARE(d["widthMm"].toDouble(), 2.4);
        QCOMPARE(d["heightMm"].toDouble(), 3.0);
        QCOMPARE(d["colors"].toArray(), QJsonArray());
        QCOMPARE(d["metadata"].toObject()["designName"].toString(), "Rose");
        // The header's "ST:" of 12 is a claim: the four stitches decoded stand (three and the colour change).
        QCOMPARE(d["metadata"].toObject()["stitchCount"].toInt(), 4);
        QCOMPARE(d["metadata"].toObject()["colorCount"].toInt(), 0);

        const QJsonObject p = out[1];
        QCOMPARE(p["format"].toString(), "pes");
        QCOMPARE(p["colors"].toArray(), QJsonArray{"#ff0000"});
        QCOMPARE(p["metadata"].toObject()["designName"].toString(), "Leaf");
        QCOMPARE(p["metadata"].toObject()["threadColors"].toArray().size(), 1);
    }

    void mixedFolder()
    {
        QTemporaryDir dir;
        // The subfolder must exist before files can be written to it. Its files are part of the
        // count, so the tool has to descend into it.
        QDir(dir.path()).mkpath(QStringLiteral("sub"));
        const EmbPattern design = generatedDesign(300, 3, 3);
        writeFile(dir.filePath(QStringLiteral("a.dst")), encodeDst(design));
        writeFile(dir.filePath(QStringLiteral("a.exp")), encodeExp(design));
        writeFile(dir.filePath(QStringLiteral("sub/a.jef")), encodeJef(design));
        writeFile(dir.filePath(QStringLiteral("sub/a.sew")), encodeSew(design));
        int n = 4;
        std::uint32_t seed = 1;
        // Eleven extensions at four sizes give 44 noise files, which with the 4 designs make 48
        // objects. Extensions of other kinds, and none at all, are expected to be listed too.
        for (const char *ext : {"dst", "pes", "jef", "sew", "exp", "hus", "vp3", "vp4", "inf", "txt", ""}) {
            for (std::size_t size : {0, 1, 600, 9000}) {
                const QString name = QStringLiteral("sub/noise%1.%2").arg(seed).arg(QLatin1String(ext));
                // The seed is raised only after the name was built from it, so every file gets its
                // own name and its own noise.
                writeFile(dir.filePath(name), randomBytes(size, seed++));
                ++n;
            }
        }
        const QList<QJsonObject> out = runEmbdump({dir.path()});
        QCOMPARE(out.size(), n);
        int valid = 0;
        for (const QJsonObject &o : out) {
            QVERIFY(o.contains("file") && o.contains("format") && o.contains("metadata"));
            QCOMPARE(o["bounds"].toArray().size(), 4);
            valid += o["valid"].toBool();
        }
        // The four encoded designs must be valid. Noise may happen to read as a design, so the
        // number is a lower bound.
        QVERIFY(valid >= 4);
    }

    // An empty file still gives one line and a successful exit; only its valid flag and its
    // metadata tell that nothing was read.
    void unreadableFileIsNotValid()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("empty.pes"));
        writeFile(path, {});
        const QList<QJsonObject> out = runEmbdump({path});
        QCOMPARE(out.size(), 1);
        QCOMPARE(out[0]["valid"].toBool(), false);
        // The key must be present with a JSON null: a missing key would read as undefined, which
        // is not null.
        QVERIFY(out[0]["metadata"].isNull());
    }
};

QTEST_GUILESS_MAIN(TestEmbdump)
#include "tst_embdump.moc"
