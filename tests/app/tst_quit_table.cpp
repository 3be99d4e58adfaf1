// The real program quit while a file is on its way to the slow fake adapter. The adapter stores
// each file and answers {0.5 s, 1.9 s, 3 s, never} later; the quit comes by SIGTERM or by the
// question's "Quit" (Ctrl+Q, pressed by a driver loaded into the program), for a batch from the
// file browser's upload dialog and for a batch of shared files. Every row: the process ends within
// the 2 s bound and a small margin, the adapter saw the upload session's end and holds no session
// afterwards, and no request came after that end. Share rows then start the program again: every
// file arrived exactly once, and the folder of batches is empty.
#include "FakeAdapter.h"
#include "LongWorkSupport.h"
#include "common/SettingsKeys.h"
#include "common/SettingsLocation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// The monotonic clock in milliseconds, the same in every process of the machine.
qint64 monotonicMs()
{
    QElapsedTimer now;
    now.start();
    return now.msecsSinceReference();
}

enum class Work { upload, share };
enum class How { signal, question };

// The quit's bound, and what the process may take beyond it to end (the event loop returning, the
// termination steps, the libraries' own ends).
constexpr qint64 boundMs = 2000;
constexpr qint64 marginMs = 750;

const QStringList designs{"a.pes", "b.pes", "c.pes", "d.pes", "e.pes"};

} // namespace

Q_DECLARE_METATYPE(Work)
Q_DECLARE_METATYPE(How)

class TestQuitTable : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<FakeAdapter> m_adapter;
    int m_starts = 0;

    QString path(const QString &relative) const { return m_home->filePath(relative); }
    QString dataHome() const { return path(QStringLiteral("home/.local/share")); }
    QString inbox() const { return dataHome() + QStringLiteral("/group.com.loomcast.macos/ShareInbox"); }
    QString processing() const { return dataHome() + QStringLiteral("/group.com.loomcast.macos/ShareProcessing"); }
    QStringList batches() const
    {
        return QDir(processing()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // A home of its own: the adapter added by its address, a stored client identity (no secret
    // store is asked), no close notice.
    void makeHome()
    {
        const QString config = path(QStringLiteral("home/.config/")) + QLatin1String(SettingsLocation::folderName);
        QVERIFY(QDir().mkpath(config));
        QVERIFY(QDir().mkpath(path(QStringLiteral("run"))));
        QFile::setPermissions(path(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        {
            QSettings settings(config + QLatin1Char('/') + QLatin1String(SettingsLocation::fileName),
                               QSettings::NativeFormat);
            settings.setValue(QLatin1String(SettingsKeys::addedDeviceAddresses), QStringList{m_adapter->host()});
            settings.setValue(QLatin1String(SettingsKeys::menuBarHintDismissed), true);
            settings.setValue(QLatin1String(SettingsKeys::vp4ConvertFormat), QStringLiteral("off"));
        }
        QFile id(config + QStringLiteral("/client_id"));
        QVERIFY(id.open(QIODevice::WriteOnly));
        id.write("linux-quit-table");
        id.close();
        QFile::setPermissions(id.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    }

    // The program in that home, offscreen, with the driver when `driverLog` is given.
    std::unique_ptr<QProcess> start(const QString &driverLog, const QString &upload, const QString &trigger)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = path(QStringLiteral("home"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
        env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        QDir().mkpath(path(QStringLiteral("tmp")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("loomcast.App.info=true"));
        // A session bus of the test's own home when it has one; never the caller's.
        const QString bus = env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        const QString testRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (testRuntime.isEmpty() || !bus.contains(testRuntime))
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + path("no-bus"));
        if (!driverLog.isEmpty()) {
            env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(QUIT_DRIVER_PLUGINS));
            env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("loomcastquitdriver"));
            env.insert(QStringLiteral("QUIT_DRIVER_LOG"), driverLog);
            if (!upload.isEmpty())
                env.insert(QStringLiteral("QUIT_DRIVER_UPLOAD"), upload);
            if (!trigger.isEmpty())
                env.insert(QStringLiteral("QUIT_DRIVER_TRIGGER"), trigger);
        }
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardOutputFile(path(QStringLiteral("program-%1.log").arg(++m_starts)));
        process->start(QStringLiteral(LOOMCAST_PROGRAM), {});
        return process;
    }

    QString programLog(int start) const
    {
        QFile f(path(QStringLiteral("program-%1.log").arg(start)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static bool ended(QProcess &process, int ms)
    {
        return QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, ms);
    }

    // The index of the last end of the upload session among the adapter's requests; -1: none.
    qsizetype lastSessionEnd() const
    {
        const QList<FakeRequest> &all = m_adapter->requests();
        for (qsizetype i = all.size() - 1; i >= 0; --i) {
            if (all[i].method == "DELETE" && all[i].path == QLatin1String("/api/upload/session"))
                return i;
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Work>();
        qRegisterMetaType<How>();
    }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        m_adapter = std::make_unique<FakeAdapter>();
        QVERIFY(m_adapter->listenOnFreeAddress());
        m_adapter->extensions = QJsonObject{
            {"success", true}, {"defaults", QJsonArray{QStringLiteral("pes")}}, {"additional", QJsonArray{}}};
        m_starts = 0;
        makeHome();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("QUIT_TABLE_LOGS")) {
            for (int i = 1; i <= m_starts; ++i)
                qInfo().noquote() << "--- program log" << i << "\n" << programLog(i).right(6000);
        }
        m_adapter.reset();
        m_home.reset();
    }

    void quitWithFileOnItsWay_data()
    {
        QTest::addColumn<Work>("work");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<How>("how");
        for (const auto &[work, workName] : {std::pair{Work::upload, "upload"}, std::pair{Work::share, "share"}}) {
            for (const int delay : {500, 1900, 3000, -1}) {
                const QByteArray delayName =
                    delay < 0 ? QByteArray("never answers") : QByteArray::number(delay) + " ms";
                QTest::addRow("%s, %s, SIGTERM", workName, delayName.constData()) << work << delay << How::signal;
                QTest::addRow("%s, %s, question", workName, delayName.constData()) << work << delay << How::question;
            }
        }
    }
    void quitWithFileOnItsWay()
    {
        QFETCH(Work, work);
        QFETCH(int, delayMs);
        QFETCH(How, how);
        m_adapter->uploadDelayMs = delayMs;
        // Designs of 64 KiB each, chosen in the upload dialog or shared.
        const QString chosen = path(QStringLiteral("designs"));
        for (const QString &name : designs)
            writeLocal((work == Work::share ? inbox() : chosen) + QLatin1Char('/') + name, QByteArray(64 * 1024, 's'));

        const QString driverLog = path(QStringLiteral("driver.log"));
        const QString trigger = path(QStringLiteral("quit-now"));
        std::unique_ptr<QProcess> program =
            start(driverLog, work == Work::upload ? chosen : QString(), how == How::question ? trigger : QString());
        QVERIFY(program->waitForStarted());
        // The first file is on its way: the adapter has it and answers after its delay.
        QVERIFY2(QTest::qWaitFor([this] { return requests(*m_adapter, "POST", "/api/upload/file") >= 1; }, 60000),
                 "no file was sent");
        qint64 quitAt = monotonicMs();
        if (how == How::signal) {
            ::kill(pid_t(program->processId()), SIGTERM);
        } else {
            QFile(trigger).open(QIODevice::WriteOnly);
            QVERIFY(QTest::qWaitFor(
                [&driverLog] {
                    QFile log(driverLog);
                    return log.open(QIODevice::ReadOnly) && log.readAll().contains("confirmed ");
                },
                20000));
            QFile log(driverLog);
            QVERIFY(log.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(log.readAll());
            QVERIFY2(
                text.contains(work == Work::share ? QStringLiteral("shared files to") : QStringLiteral("upload to")),
                qPrintable(text));
            quitAt = text.section(QStringLiteral("confirmed "), 1).section(QLatin1Char('\n'), 0, 0).toLongLong();
        }
        QVERIFY(ended(*program, 20000));
        const qint64 took = monotonicMs() - quitAt;
        qInfo() << "the program ended" << took << "ms after the quit";
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        QVERIFY2(took < boundMs + marginMs, qPrintable(QString::number(took)));

        // The session ended, and nothing came after its end.
        const qsizetype end = lastSessionEnd();
        QVERIFY2(end >= 0, "the adapter never saw the session's end");
        QVERIFY(!m_adapter->uploadSession.active);
        const QList<FakeRequest> &all = m_adapter->requests();
        for (qsizetype i = end + 1; i < all.size(); ++i)
            QFAIL(qPrintable(
                QStringLiteral("after the session's end: %1 %2").arg(QString::fromLatin1(all[i].method), all[i].path)));
        for (const QString &name : designs)
            QVERIFY(uploadsNamed(*m_adapter, name) <= 1);
        if (work == Work::upload)
            return;

        // The next start finishes the batch: every file once, no batch left.
        m_adapter->uploadDelayMs = 0;
        std::unique_ptr<QProcess> again = start({}, {}, {});
        QVERIFY(again->waitForStarted());
        const auto allThere = [this] {
            for (const QString &name : designs) {
                if (!m_adapter->tree.fileData(name))
                    return false;
            }
            return true;
        };
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return allThere() && !m_adapter->uploadSession.active && batches().isEmpty() &&
                                QDir(inbox()).isEmpty();
                     },
                     60000),
                 qPrintable(batches().join(u' ')));
        ::kill(pid_t(again->processId()), SIGTERM);
        QVERIFY(ended(*again, 20000));
        for (const QString &name : designs)
            QCOMPARE(uploadsNamed(*m_adapter, name), 1);
        QCOMPARE(batches(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestQuitTable)
#include "tst_quit_table.moc"
