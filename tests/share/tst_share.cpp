// The share command: unique inbox names, copying, and the command run as a desktop would run it
// (with a stand-in xdg-open that records what it was asked to open).
#include "PreviewFixtures.h"
#include "share/ShareInbox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace loomcast;
using fixtures::readFile;
using fixtures::writeFile;

namespace {

QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestShare : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString path(const QString &name) const { return m_tmp->filePath(name); }

    struct Run
    {
        int code = -1;
        QString err;
    };
    // Runs loomcast-share without a display, with its data folder and PATH pointed at the test's.
    Run share(const QStringList &args, const QString &dataHome)
    {
        const QString bin = path("bin");
        QDir().mkpath(bin);
        const QString opener = QDir(bin).filePath("xdg-open");
        writeFile(opener, QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(path("opened.txt")).toUtf8());
        QFile::setPermissions(opener, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_tmp->path());
        p.start(QStringLiteral(LOOMCAST_SHARE), args);
        if (!p.waitForFinished(30000))
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
    }
    QString inbox(const QString &dataHome) const
    {
        return QDir(dataHome).filePath(QStringLiteral("group.com.loomcast.macos/ShareInbox"));
    }

private slots:
    void init() { m_tmp = std::make_unique<QTemporaryDir>(); }

    void uniqueNames_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList() << "rose.pes"
                              << "rose.pes";
        QTest::newRow("taken") << QStringList{"rose.pes"} << "rose.pes"
                               << "rose-2.pes";
        QTest::newRow("two taken") << QStringList{"rose.pes", "rose-2.pes"} << "rose.pes"
                                   << "rose-3.pes";
        QTest::newRow("no extension") << QStringList{"notes"} << "notes"
                                      << "notes-2";
        QTest::newRow("last extension only") << QStringList{"archive.tar.gz"} << "archive.tar.gz"
                                             << "archive.tar-2.gz";
        QTest::newRow("hidden file") << QStringList{".rc"} << ".rc"
                                     << ".rc-2";
        QTest::newRow("path: last component") << QStringList() << "a/b/rose.pes"
                                              << "rose.pes";
        QTest::newRow("empty name") << QStringList() << ""
                                    << "shared-file";
    }
    void uniqueNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString inbox = path("inbox");
        QDir().mkpath(inbox);
        for (const QString &e : existing)
            QVERIFY(writeFile(QDir(inbox).filePath(e), "x"));
        QCOMPARE(ShareInbox::uniqueInboxURL(name, inbox), QDir(inbox).filePath(expected));
    }

    void copiesFilesAndFolders()
    {
        QVERIFY(writeFile(path("a/rose.pes"), "A"));
        QVERIFY(writeFile(path("b/rose.pes"), "B"));
        QVERIFY(writeFile(path("set/one.dst"), "1"));
        QVERIFY(writeFile(path("set/sub/two.dst"), "2"));
        const QString inbox = path("inbox");
        QDir().mkpath(inbox);
        QVERIFY(writeFile(QDir(inbox).filePath("set"), "earlier share"));
        const auto copied = ShareInbox::copyIntoInbox({path("a/rose.pes"), path("b/rose.pes"), path("set/")}, inbox);
        QVERIFY(copied);
        QCOMPARE(namesIn(inbox), (QStringList{"rose-2.pes", "rose.pes", "set", "set-2"}));
        QCOMPARE(readFile(QDir(inbox).filePath("rose.pes")), QByteArray("A"));
        QCOMPARE(readFile(QDir(inbox).filePath("rose-2.pes")), QByteArray("B"));
        QCOMPARE(readFile(QDir(inbox).filePath("set-2/sub/two.dst")), QByteArray("2"));
        QVERIFY(QFile::exists(path("a/rose.pes")));
    }

    void failureKeepsEarlierCopies()
    {
        QVERIFY(writeFile(path("a/rose.pes"), "A"));
        const QString inbox = path("inbox");
        QDir().mkpath(inbox);
        const auto copied = ShareInbox::copyIntoInbox({path("a/rose.pes"), path("missing.pes")}, inbox);
        QVERIFY(!copied);
        QCOMPARE(namesIn(inbox), QStringList{"rose.pes"});
    }

    void commandHandsOff()
    {
        QVERIFY(writeFile(path("a/rose.pes"), "A"));
        QVERIFY(writeFile(path("b/rose.pes"), "B"));
        QVERIFY(writeFile(path("notes"), "N"));
        const QString data = path("data");
        const Run run = share({path("a/rose.pes"), path("b/rose.pes"), path("notes")}, data);
        QCOMPARE(run.code, 0);
        QVERIFY(run.err.contains(QStringLiteral("Handing off to Loomcast…")));
        QCOMPARE(namesIn(inbox(data)), (QStringList{"notes", "rose-2.pes", "rose.pes"}));
        QTRY_COMPARE(readFile(path("opened.txt")), QByteArray("loomcast://share\n"));
    }

    void commandWithNothingToShare()
    {
        const Run run = share({}, path("data"));
        QCOMPARE(run.code, 0);
        QVERIFY(!QFile::exists(path("opened.txt")));
    }

    void commandFailure_data()
    {
        QTest::addColumn<bool>("dataIsAFile");
        QTest::newRow("unwritable data folder") << true;
        QTest::newRow("missing source") << false;
    }
    void commandFailure()
    {
        QFETCH(bool, dataIsAFile);
        const QString data = path("data");
        if (dataIsAFile)
            QVERIFY(writeFile(data, "not a folder"));
        QVERIFY(writeFile(path("rose.pes"), "A"));
        const Run run = share({path("rose.pes"), path("missing.pes")}, data);
        QCOMPARE(run.code, 1);
        QVERIFY(run.err.contains(QStringLiteral("Share failed: ")));
        QVERIFY(run.err.contains(QStringLiteral("Übergabe fehlgeschlagen.")));
        QVERIFY(!QFile::exists(path("opened.txt")));
    }
};

QTEST_GUILESS_MAIN(TestShare)
#include "tst_share.moc"
