// The share command: unique inbox names, all-or-nothing copying, what is left out of shared
// folders, two shares at once, and the hand-off to the program (running, started, or neither).
#include "PreviewFixtures.h"
#include "share/ShareInbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace loomcast;
using fixtures::readFile;
using fixtures::writeFile;

namespace {

// Removes `folder` with everything below it by the bytes of the names: QTemporaryDir goes through
// QString and cannot remove names that are not valid text, such as those these tests make.
void removeTree(const QByteArray &folder)
{
    ::nftw(
        folder.constData(),
        [](const char *path, const struct stat *, int type, struct FTW *) {
            if (type == FTW_DP)
                ::rmdir(path);
            else
                ::unlink(path);
            return 0; // what cannot go stays for QTemporaryDir's own attempt
        },
        16, FTW_DEPTH | FTW_PHYS);
}

// Files below `folder` (relative paths, sorted), hidden ones included.
QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

QStringList namesIn(const QString &folder, QDir::Filters extra = {})
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | extra, QDir::Name);
}

bool makeExecutable(const QString &path, const QByteArray &script)
{
    return writeFile(path, script) &&
           QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The test's stand-in for the running program: listens where the program would and keeps the
// lines it receives.
class FakeProgram : public QObject
{
public:
    QStringList lines;
    bool listen(const QString &path)
    {
        QLocalServer::removeServer(path);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QLocalSocket::readyRead, this, [this, s] {
                    if (!s->canReadLine())
                        return;
                    lines << QString::fromUtf8(s->readLine()).trimmed();
                    s->write("ok\n");
                    s->flush();
                    s->disconnectFromServer();
                });
                connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        return m_server.listen(path);
    }

private:
    QLocalServer m_server;
};

} // namespace

class TestShare : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString path(const QString &name) const { return m_tmp->filePath(name); }
    QString runtime() const { return path("run"); }
    QString socketPath() const
    {
        return QDir(runtime()).filePath(QStringLiteral("loomcast-%1.socket").arg(::getuid()));
    }
    QString data() const { return path("data"); }
    QString inbox() const { return QDir(data()).filePath(QStringLiteral("group.com.loomcast.macos/ShareInbox")); }

    // loomcast-share without a display, with its data folder, runtime folder and PATH pointed at
    // the test's (PATH holds the test's bin folder and the system's, never an installed Loomcast).
    std::unique_ptr<QProcess> start(const QStringList &args, const QString &program = QStringLiteral(LOOMCAST_SHARE),
                                    const QStringList &prefix = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), data());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("PATH"), path("bin") + QStringLiteral(":/usr/bin:/bin"));
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(m_tmp->path());
        p->start(prefix.isEmpty() ? program : prefix.first(),
                 prefix.isEmpty() ? args : prefix.mid(1) + QStringList{program} + args);
        return p;
    }
    struct Run
    {
        int code = -1;
        QString err;
        QString out;
    };
    Run finish(QProcess &p)
    {
        if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardError()),
                QString::fromUtf8(p.readAllStandardOutput())};
    }
    Run share(const QStringList &args)
    {
        auto p = start(args);
        return finish(*p);
    }
    // The inbox holds `arrived` ("path below the inbox=content") and the share said each rename
    // of `notes` ("new name|source below the test folder").
    void verifyArrived(const Run &run, const QList<QByteArray> &arrived, const QStringList &notes)
    {
        QList<QByteArray> got;
        for (const QString &file : filesBelow(inbox()))
            got << QFile::encodeName(file) + '=' + readFile(QDir(inbox()).filePath(file));
        QCOMPARE(got, arrived);
        for (const QString &note : notes) {
            const QString line = QStringLiteral("Sent as “%1”, since its name is not valid text: %2")
                                     .arg(note.section(u'|', 0, 0), path(note.section(u'|', 1)));
            QVERIFY2(run.err.contains(line), qPrintable(run.err));
        }
    }

private slots:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QDir().mkpath(path("bin"));
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void cleanup()
    {
        removeTree(QFile::encodeName(m_tmp->path()));
        m_tmp.reset();
    }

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
        QCOMPARE(copied->copied, (QStringList{QDir(inbox).filePath("rose.pes"), QDir(inbox).filePath("rose-2.pes"),
                                              QDir(inbox).filePath("set-2")}));
        QCOMPARE(namesIn(inbox, QDir::Hidden), (QStringList{"rose-2.pes", "rose.pes", "set", "set-2"}));
        QCOMPARE(readFile(QDir(inbox).filePath("rose.pes")), QByteArray("A"));
        QCOMPARE(readFile(QDir(inbox).filePath("rose-2.pes")), QByteArray("B"));
        QCOMPARE(readFile(QDir(inbox).filePath("set-2/sub/two.dst")), QByteArray("2"));
        QVERIFY(QFile::exists(path("a/rose.pes")));
    }

    // A share that fails leaves nothing in the inbox, not even its private folder.
    void failureLeavesNothing()
    {
        QVERIFY(writeFile(path("a/rose.pes"), "A"));
        QVERIFY(writeFile(path("set/one.dst"), "1"));
        const QString inbox = path("inbox");
        QDir().mkpath(inbox);
        const auto copied = ShareInbox::copyIntoInbox({path("a/rose.pes"), path("set"), path("missing.pes")}, inbox);
        QVERIFY(!copied);
        QVERIFY(copied.error().message.contains(path("missing.pes")));
        QCOMPARE(namesIn(inbox, QDir::Hidden), QStringList());
    }

    // Pipes and links inside a shared folder: nothing hangs, regular files arrive, and the message
    // names each thing left out. A link the user names directly is followed.
    void specialFilesAndLinks()
    {
        QVERIFY(writeFile(path("outside/hostname"), "secret"));
        QVERIFY(writeFile(path("outside/dir/x.pes"), "X"));
        QVERIFY(writeFile(path("set/one.dst"), "1"));
        QVERIFY(writeFile(path("set/sub/two.dst"), "2"));
        QCOMPARE(::mkfifo(QFile::encodeName(path("set/pipe")).constData(), 0600), 0);
        QCOMPARE(::mkfifo(QFile::encodeName(path("pipe-given")).constData(), 0600), 0);
        QVERIFY(QFile::link(path("outside/hostname"), path("set/to-file")));
        QVERIFY(QFile::link(path("outside/dir"), path("set/sub/to-folder")));
        QVERIFY(QFile::link(path("outside/hostname"), path("given-link.pes")));
        FakeProgram program;
        QVERIFY(program.listen(socketPath()));
        const Run run = share({path("set"), path("pipe-given"), path("given-link.pes")});
        QCOMPARE(run.code, 0);
        QCOMPARE(namesIn(inbox()), (QStringList{"given-link.pes", "set"}));
        QCOMPARE(readFile(QDir(inbox()).filePath("given-link.pes")), QByteArray("secret"));
        QCOMPARE(namesIn(QDir(inbox()).filePath("set"), QDir::Hidden), (QStringList{"one.dst", "sub"}));
        QCOMPARE(namesIn(QDir(inbox()).filePath("set/sub"), QDir::Hidden), QStringList{"two.dst"});
        for (const QString &line : {"Left out (a link inside a shared folder): " + path("set/to-file"),
                                    "Left out (a link inside a shared folder): " + path("set/sub/to-folder"),
                                    "Left out (not a regular file or folder): " + path("set/pipe"),
                                    "Left out (not a regular file or folder): " + path("pipe-given")})
            QVERIFY2(run.err.contains(line), qPrintable(run.err));
    }

    // A disk that fills up mid-share: nothing of the share stays in the inbox.
    void fullDiskLeavesNothing()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("unshare is not installed");
        {
            // Inside a chroot the root is no mount point, so its propagation cannot be made private.
            QProcess probe;
            probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("--propagation"),
                                                    QStringLiteral("private"), QStringLiteral("true")});
            if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
                QSKIP(qPrintable(QStringLiteral("no private mount namespace here (a chroot?): ") +
                                 QString::fromLocal8Bit(probe.readAllStandardError()).trimmed()));
        }
        QVERIFY(writeFile(path("small.pes"), QByteArray(64 * 1024, 's')));
        QVERIFY(writeFile(path("big.pes"), QByteArray(1024 * 1024, 'b')));
        QDir().mkpath(data());
        // The data folder becomes a 512 KiB tmpfs in a private mount namespace; the listing of the
        // inbox is taken inside it, after the share ended.
        const QString script = QStringLiteral("mount -t tmpfs -o size=512k tmpfs \"$DATA\" || exit 90\n"
                                              "\"$@\"; echo \"exit=$?\"\n"
                                              "ls -A \"$DATA/group.com.loomcast.macos/ShareInbox\"\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        auto p = start({path("small.pes"), path("big.pes"), path("small.pes")}, QStringLiteral(LOOMCAST_SHARE),
                       {QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("--propagation"),
                        QStringLiteral("private"), QStringLiteral("env"), QStringLiteral("DATA=") + data(),
                        QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh")});
        const Run run = finish(*p);
        if (run.code == 90 || run.err.contains(QStringLiteral("unshare failed")))
            QSKIP("no mount namespace here");
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, QStringLiteral("exit=1\n"));
        QVERIFY2(run.err.contains(QStringLiteral("No space left on device")), qPrintable(run.err));
    }

    void validTextNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("text") << QByteArray("Blüte €.pes") << QByteArray("Blüte €.pes");
        QTest::newRow("four-byte character")
            << QByteArray("rose \xf0\x9f\x8c\xb9.pes") << QByteArray("rose \xf0\x9f\x8c\xb9.pes");
        QTest::newRow("Latin-1 byte") << QByteArray("Bl\xfcte.pes") << QByteArray("Bl_te.pes");
        QTest::newRow("two bad bytes") << QByteArray("bad\xff\xfe.pes") << QByteArray("bad__.pes");
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf"
                                                      "b")
                                        << QByteArray("a__b");
        QTest::newRow("surrogate") << QByteArray("s\xed\xa0\x80.pes") << QByteArray("s___.pes");
        QTest::newRow("cut off at the end") << QByteArray("rose\xe2\x82") << QByteArray("rose__");
        QTest::newRow("past U+10FFFF") << QByteArray("x\xf4\x90\x80\x80") << QByteArray("x____");
    }
    void validTextNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, expected);
        QCOMPARE(ShareInbox::validTextName(name), expected);
    }

    // Names that are not text: every file arrives, none merged with another, each under a text
    // name (which the program can open and the adapter takes), and the command says so.
    void namesThatAreNotText_data()
    {
        QTest::addColumn<QList<QByteArray>>("names");   // in the folder "set"
        QTest::addColumn<bool>("asArgument");           // the first name given itself, not its folder
        QTest::addColumn<QList<QByteArray>>("arrived"); // "path below the inbox=content"
        QTest::addColumn<QStringList>("notes");         // "new name|source below the test folder"
        QTest::newRow("two in one folder")
            << QList<QByteArray>{"bad\xff.pes", "bad\xfe.pes", "good.pes"} << false
            << QList<QByteArray>{"set/bad_-2.pes=bad\xff.pes", "set/bad_.pes=bad\xfe.pes", "set/good.pes=good.pes"}
            << QStringList{"bad_.pes|set/bad\\xFE.pes", "bad_-2.pes|set/bad\\xFF.pes"};
        QTest::newRow("beside the name it would take")
            << QList<QByteArray>{"bad_.pes", "bad\xff.pes"} << false
            << QList<QByteArray>{"set/bad_-2.pes=bad\xff.pes", "set/bad_.pes=bad_.pes"}
            << QStringList{"bad_-2.pes|set/bad\\xFF.pes"};
        QTest::newRow("one as an argument")
            << QList<QByteArray>{"bad\xff.pes"} << true << QList<QByteArray>{"bad_.pes=bad\xff.pes"}
            << QStringList{"bad_.pes|set/bad\\xFF.pes"};
    }
    void namesThatAreNotText()
    {
        QFETCH(QList<QByteArray>, names);
        QFETCH(bool, asArgument);
        QFETCH(QList<QByteArray>, arrived);
        QFETCH(QStringList, notes);
        QVERIFY(QDir().mkpath(path("set")));
        const QByteArray set = QFile::encodeName(path("set"));
        for (const QByteArray &name : names) {
            const int fd = ::open((set + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, name.constData(), size_t(name.size())), ssize_t(name.size()));
            ::close(fd);
        }
        FakeProgram program;
        QVERIFY(program.listen(socketPath()));
        Run run;
        if (asArgument) {
            // Such a name cannot travel through QProcess: a shell makes it from printf escapes.
            QString escapes;
            for (const char c : names.first())
                escapes += QStringLiteral("\\") + QString::number(quint8(c), 8).rightJustified(3, u'0');
            run = finish(*start({path("set"), escapes}, QStringLiteral(LOOMCAST_SHARE),
                                {QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("exec \"$1\" \"$2/$(printf \"$3\")\""), QStringLiteral("sh")}));
        } else {
            run = share({path("set")});
        }
        QCOMPARE(run.code, 0);
        // Every file arrived once, under a text name the program can open.
        verifyArrived(run, arrived, notes);
        QCOMPARE(program.lines, QStringList{"open loomcast://share"});
    }

    // Names given as arguments keep their names across all arguments, as inside a folder: a name
    // made for one that is not text never takes the name of another argument, and every such
    // rename is said.
    void argumentNamesThatAreNotText_data()
    {
        QTest::addColumn<QList<QByteArray>>("arguments"); // files in the folder "args", in this order
        QTest::addColumn<QList<QByteArray>>("arrived");   // "name in the inbox=content"
        QTest::addColumn<QStringList>("notes");           // "new name|source below the test folder"
        QTest::newRow("valid name last") << QList<QByteArray>{"top\xff.pes", "top\xfe.pes", "top_.pes"}
                                         << QList<QByteArray>{"top_-2.pes=top\xff.pes", "top_-3.pes=top\xfe.pes",
                                                              "top_.pes=top_.pes"}
                                         << QStringList{"top_-2.pes|args/top\\xFF.pes", "top_-3.pes|args/top\\xFE.pes"};
        QTest::newRow("valid name first") << QList<QByteArray>{"top_.pes", "top\xff.pes"}
                                          << QList<QByteArray>{"top_-2.pes=top\xff.pes", "top_.pes=top_.pes"}
                                          << QStringList{"top_-2.pes|args/top\\xFF.pes"};
        QTest::newRow("only names that are not text")
            << QList<QByteArray>{"top\xff.pes", "top\xfe.pes"}
            << QList<QByteArray>{"top_-2.pes=top\xfe.pes", "top_.pes=top\xff.pes"}
            << QStringList{"top_.pes|args/top\\xFF.pes", "top_-2.pes|args/top\\xFE.pes"};
    }
    void argumentNamesThatAreNotText()
    {
        QFETCH(QList<QByteArray>, arguments);
        QFETCH(QList<QByteArray>, arrived);
        QFETCH(QStringList, notes);
        QVERIFY(QDir().mkpath(path("args")));
        const QByteArray folder = QFile::encodeName(path("args"));
        // Such names cannot travel through QProcess: a shell makes each from printf escapes.
        QString script = QStringLiteral("exec \"$1\"");
        QStringList escaped;
        for (const QByteArray &name : arguments) {
            const QByteArray file = folder + '/' + name;
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, name.constData(), size_t(name.size())), ssize_t(name.size()));
            ::close(fd);
            QString escapes;
            for (const char c : file)
                escapes += QStringLiteral("\\") + QString::number(quint8(c), 8).rightJustified(3, u'0');
            escaped << escapes;
            script += QStringLiteral(" \"$(printf \"${%1}\")\"").arg(escaped.size() + 1);
        }
        FakeProgram program;
        QVERIFY(program.listen(socketPath()));
        const Run run = finish(*start(escaped, QStringLiteral(LOOMCAST_SHARE),
                                      {QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh")}));
        QCOMPARE(run.code, 0);
        verifyArrived(run, arrived, notes);
        QCOMPARE(run.err.count(QStringLiteral("Sent as")), notes.size());
        QCOMPARE(program.lines, QStringList{"open loomcast://share"});
    }

    // A share killed mid-copy (here by the kernel, at its file-size limit) leaves its private
    // folder; the next share removes it, as its owner no longer runs.
    void killedShareLeftoverGoesAtTheNextShare()
    {
        QVERIFY(writeFile(path("big.pes"), QByteArray(4 * 1024 * 1024, 'b')));
        QVERIFY(writeFile(path("small.pes"), "s"));
        FakeProgram program;
        QVERIFY(program.listen(socketPath()));
        auto killed = start({path("big.pes")}, QStringLiteral(LOOMCAST_SHARE),
                            {QStringLiteral("sh"), QStringLiteral("-c"),
                             QStringLiteral("ulimit -c 0; ulimit -f 1024; exec \"$@\""), QStringLiteral("sh")});
        QVERIFY(QTest::qWaitFor([&] { return killed->state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(killed->exitStatus(), QProcess::CrashExit);
        const QStringList left = namesIn(inbox(), QDir::Hidden);
        QCOMPARE(left.size(), 1);
        QVERIFY2(left.first().startsWith(QLatin1String(".share-")), qPrintable(left.first()));
        QVERIFY(QFileInfo(QDir(inbox()).filePath(left.first() + "/0")).size() > 0);

        const Run run = share({path("small.pes")});
        QCOMPARE(run.code, 0);
        QCOMPARE(namesIn(inbox(), QDir::Hidden), QStringList{"small.pes"});
    }

    // Two shares of same-named files at once both succeed, and every file arrives once.
    void twoSharesAtOnce()
    {
        FakeProgram program;
        QVERIFY(program.listen(socketPath()));
        QStringList first, second;
        for (int i = 0; i < 20; ++i) {
            QVERIFY(writeFile(path(QStringLiteral("a/%1/rose.pes").arg(i)), "A" + QByteArray::number(i)));
            QVERIFY(writeFile(path(QStringLiteral("b/%1/rose.pes").arg(i)), "B" + QByteArray::number(i)));
            first << path(QStringLiteral("a/%1/rose.pes").arg(i));
            second << path(QStringLiteral("b/%1/rose.pes").arg(i));
        }
        auto one = start(first);
        auto two = start(second);
        const Run a = finish(*one);
        const Run b = finish(*two);
        QCOMPARE(a.code, 0);
        QCOMPARE(b.code, 0);
        const QStringList names = namesIn(inbox(), QDir::Hidden);
        QCOMPARE(names.size(), 40);
        QSet<QByteArray> contents;
        for (const QString &n : names)
            contents.insert(readFile(QDir(inbox()).filePath(n)));
        QCOMPARE(contents.size(), 40);
        QCOMPARE(program.lines, QStringList(2, QStringLiteral("open loomcast://share")));
    }

    // Without xdg-open (the test's PATH has none), the running program gets the share.
    void handsOffToRunningProgram()
    {
        QVERIFY(QStandardPaths::findExecutable(QStringLiteral("xdg-open"), {path("bin")}).isEmpty());
        FakeProgram program;
        QVERIFY(program.listen(socketPath()));
        QVERIFY(writeFile(path("a/rose.pes"), "A"));
        QVERIFY(writeFile(path("notes"), "N"));
        const Run run = share({path("a/rose.pes"), path("notes")});
        QCOMPARE(run.code, 0);
        QVERIFY(run.err.contains(QStringLiteral("Handing off to Loomcast…")));
        QCOMPARE(namesIn(inbox(), QDir::Hidden), (QStringList{"notes", "rose.pes"}));
        QCOMPARE(program.lines, QStringList{"open loomcast://share"});
    }

    // Nobody listens: the command starts `loomcast` (here a stand-in that notes it was started)
    // and tells it once it listens.
    void startsTheProgram()
    {
        QVERIFY(makeExecutable(path("bin/loomcast"),
                               "#!/bin/sh\necho $$ > '" + QFile::encodeName(path("started")) + "'\nexec sleep 30\n"));
        QVERIFY(writeFile(path("a/rose.pes"), "A"));
        auto p = start({path("a/rose.pes")});
        // The shell makes the file before it writes its process number into it.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path("started")).trimmed().toInt() > 0, 20000);
        FakeProgram program;
        QVERIFY(program.listen(socketPath()));
        const Run run = finish(*p);
        ::kill(readFile(path("started")).trimmed().toInt(), SIGTERM);
        QCOMPARE(run.code, 0);
        QCOMPARE(program.lines, QStringList{"open loomcast://share"});
        QCOMPARE(namesIn(inbox()), QStringList{"rose.pes"});
    }

    // Neither running nor startable: one sentence, a failure exit, and the files kept.
    void handOffFails_data()
    {
        QTest::addColumn<QByteArray>("standIn"); // empty: no loomcast at all
        QTest::newRow("no program") << QByteArray();
        QTest::newRow("program ends at once") << QByteArray("#!/bin/sh\nexit 1\n");
    }
    void handOffFails()
    {
        QFETCH(QByteArray, standIn);
        if (!standIn.isEmpty())
            QVERIFY(makeExecutable(path("bin/loomcast"), standIn));
        QVERIFY(writeFile(path("a/rose.pes"), "A"));
        const Run run = share({path("a/rose.pes")});
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(QStringLiteral("Loomcast could not be reached or started, so the files wait in its "
                                                 "inbox and are sent when Loomcast starts next.")),
                 qPrintable(run.err));
        QVERIFY(run.err.contains(QStringLiteral("Übergabe fehlgeschlagen.")));
        QCOMPARE(namesIn(inbox()), QStringList{"rose.pes"});
    }

    // As typed in a terminal: the usage for --help (exit 0), and on standard error with exit 2
    // for an unknown option or no file; a missing file is said on standard error (exit 1).
    // Nothing is copied or handed off in any of them.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: loomcast-share FILE..."
                              << "";
        QTest::newRow("short help") << QStringList{"-h"} << 0 << "Usage: loomcast-share FILE..."
                                    << "";
        QTest::newRow("unknown option") << QStringList{"--frobnicate", "rose.pes"} << 2 << ""
                                        << "loomcast-share: unknown option \"--frobnicate\"\nUsage: loomcast-share";
        QTest::newRow("no file") << QStringList{} << 2 << ""
                                 << "loomcast-share: no file given\nUsage: loomcast-share";
        QTest::newRow("missing file") << QStringList{"rose.pes", "missing.pes"} << 1 << ""
                                      << "loomcast-share: \"missing.pes\": No such file or directory";
        QTest::newRow("a file named like an option") << QStringList{"--", "--help"} << 1 << ""
                                                     << "loomcast-share: \"--help\": No such file or directory";
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QVERIFY(writeFile(path("rose.pes"), "A"));
        FakeProgram program;
        QVERIFY(program.listen(socketPath()));
        const Run run = share(arguments);
        QCOMPARE(run.code, code);
        QVERIFY2(out.isEmpty() ? run.out.isEmpty() : run.out.startsWith(out), qPrintable(run.out));
        QVERIFY2(err.isEmpty() ? run.err.isEmpty() : run.err.startsWith(err), qPrintable(run.err));
        QVERIFY(!QFile::exists(inbox()));
        QCOMPARE(program.lines, QStringList());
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
        FakeProgram program;
        QVERIFY(program.listen(socketPath()));
        if (dataIsAFile)
            QVERIFY(writeFile(data(), "not a folder"));
        QVERIFY(writeFile(path("rose.pes"), "A"));
        const Run run =
            share(dataIsAFile ? QStringList{path("rose.pes")} : QStringList{path("rose.pes"), path("missing.pes")});
        QCOMPARE(run.code, 1);
        if (dataIsAFile) {
            QVERIFY(run.err.contains(QStringLiteral("Share failed: ")));
            QVERIFY(run.err.contains(QStringLiteral("Übergabe fehlgeschlagen.")));
        } else {
            // Said before anything is copied.
            QCOMPARE(run.err.trimmed(),
                     QStringLiteral("loomcast-share: \"%1\": No such file or directory").arg(path("missing.pes")));
            QVERIFY(!QFile::exists(inbox()));
        }
        QCOMPARE(program.lines, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestShare)
#include "tst_share.moc"
