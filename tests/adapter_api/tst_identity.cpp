#include "adapter_api/ClientIdentity.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace loomcast;

namespace {

const QRegularExpression
    kIdentityForm(QStringLiteral("^macos-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

// An environment in which no Secret Service can answer, with its own home.
QProcessEnvironment isolatedEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

QString runTool(const QProcessEnvironment &env, const QString &program, const QStringList &args = {})
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(30'000) || p.exitCode() != 0) {
        qWarning() << "tool failed:" << p.readAllStandardError();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestIdentity : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    std::shared_ptr<FileSecretStore> m_store;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_store = std::make_shared<FileSecretStore>(m_dir.filePath(QStringLiteral("store")));
        ClientIdentity::setStore(m_store);
    }

    void newIdentityForm()
    {
        const QString id = ClientIdentity::makeNew();
        QCOMPARE(id.size(), 42);
        QVERIFY2(kIdentityForm.match(id).hasMatch(), qPrintable(id));
        QVERIFY(ClientIdentity::makeNew() != id);
    }

    void storedValues_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("kept");

        QTest::newRow("nothing stored") << QByteArray() << false;
        QTest::newRow("only spaces") << QByteArray("    ") << false;
        QTest::newRow("blanks around kept as they are") << QByteArray(" macos-abc ") << true;
        QTest::newRow("any other form kept") << QByteArray("whatever-1") << true;
        QTest::newRow("line feed inside") << QByteArray("macos-a\nX-Evil: 1") << false;
        QTest::newRow("carriage return") << QByteArray("macos-a\r") << false;
        QTest::newRow("DEL") << QByteArray("macos-a\x7f") << false;
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\xfd") << false;
    }

    void storedValues()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, kept);
        if (!stored.isNull())
            QVERIFY(m_store->write(ClientIdentity::service, ClientIdentity::account, stored));
        const QString id = loadOrCreateClientID();
        if (kept) {
            QCOMPARE(id, QString::fromUtf8(stored));
        } else {
            QVERIFY2(kIdentityForm.match(id).hasMatch(), qPrintable(id));
            // The new identity replaced the unusable one and is what the next call reads.
            QCOMPARE(m_store->read(ClientIdentity::service, ClientIdentity::account).data, id.toUtf8());
            QCOMPARE(loadOrCreateClientID(), id);
        }
    }

    void fallbackFileIsPrivate()
    {
        const QString id = loadOrCreateClientID();
        QFile f(m_dir.filePath(QStringLiteral("store/client_id")));
        QVERIFY(f.exists());
        QCOMPARE(f.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), id.toUtf8());
    }

    void twoProcessesShareIdentityWithoutSecretService()
    {
        QTemporaryDir home;
        const QProcessEnvironment env = isolatedEnvironment(home.path());
        const QString first = runTool(env, QStringLiteral(PRINT_CLIENT_ID)).trimmed();
        const QString second = runTool(env, QStringLiteral(PRINT_CLIENT_ID)).trimmed();
        QVERIFY2(kIdentityForm.match(first).hasMatch(), qPrintable(first));
        QCOMPARE(second, first);
        QVERIFY(QFile::exists(home.filePath(QStringLiteral(".config/Loomcast/client_id"))));
    }

    void secretServiceRoundTrip()
    {
        const QString dbusRun = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (dbusRun.isEmpty() || keyring.isEmpty())
            QSKIP("dbus-run-session or gnome-keyring-daemon is not installed");
        QTemporaryDir home;
        QProcessEnvironment env = isolatedEnvironment(home.path());
        QTemporaryDir runtime;
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        const QString script =
            QStringLiteral("printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 3; "
                           "\"$0\"; \"$0\"");
        const QString out = runTool(env, dbusRun,
                                    {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                     QStringLiteral(PRINT_CLIENT_ID)});
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(kIdentityForm.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QCOMPARE(lines[1], lines[0]);
        // It went to the Secret Service, not to the fallback file.
        QVERIFY(!QFile::exists(home.filePath(QStringLiteral(".config/Loomcast/client_id"))));
    }
};

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
