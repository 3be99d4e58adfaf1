#include "FakeAdapter.h"
#include "adapter_api/ClientIdentity.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/Timings.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <unistd.h>

using namespace loomcast;
using namespace std::chrono_literals;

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

// A store held in memory that can be made to not answer.
struct MemoryStore : SecretStore
{
    bool available = true;
    std::optional<QByteArray> value;

    ReadResult read(const QString &, const QString &) override
    {
        if (!available)
            return {Status::Unavailable, {}};
        if (!value)
            return {Status::NotFound, {}};
        return {Status::Ok, *value};
    }
    bool write(const QString &, const QString &, const QByteArray &data) override
    {
        if (!available)
            return false;
        value = data;
        return true;
    }
};

// A stand-in for the Secret Service that answers every call after `delay`, whether or not the
// caller still waits. It keeps each call's answer function until then, as the real backend keeps
// its job.
struct SlowSecretService
{
    std::chrono::milliseconds delay{0};
    QByteArray stored;
    int answered = 0;
    QObject context; // answers still on their way go with the service

    KeychainSecretStore::Backend backend()
    {
        return [this](KeychainSecretStore::Operation op, const QString &, const QString &, const QByteArray &data,
                      KeychainSecretStore::Answer answer) {
            auto pending = std::make_shared<KeychainSecretStore::Answer>(std::move(answer));
            QTimer::singleShot(delay, &context, [this, op, data, pending] {
                if (op == KeychainSecretStore::Operation::Write)
                    stored = data;
                (*pending)({stored.isEmpty() ? SecretStore::Status::NotFound : SecretStore::Status::Ok, stored});
                ++answered;
            });
        };
    }
};

} // namespace

Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TestIdentity : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    std::shared_ptr<FileSecretStore> m_store;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.filePath(QStringLiteral("store"))).removeRecursively();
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

    // The Secret Service answers only after the wait: the call gives up, the late answer is
    // dropped without touching the finished call (run under ASan), and later calls work.
    void keychainAnswerAfterTheWait()
    {
        Timings::setScale(1.0);
        SlowSecretService service;
        service.stored = "macos-stored";
        service.delay = 300ms;
        KeychainSecretStore store(service.backend(), 50ms);
        const SecretStore::ReadResult late = store.read(ClientIdentity::service, ClientIdentity::account);
        QCOMPARE(late.status, SecretStore::Status::Unavailable); // the limit came first
        QVERIFY(!store.write(ClientIdentity::service, ClientIdentity::account, "macos-written-late"));
        QTRY_COMPARE(service.answered, 2);
        // The write went through in the end: the next read, answered in time, says so.
        service.delay = 0ms;
        const SecretStore::ReadResult now = store.read(ClientIdentity::service, ClientIdentity::account);
        QCOMPARE(now.status, SecretStore::Status::Ok);
        QCOMPARE(now.data, QByteArray("macos-written-late"));
    }

    // Which identity a start-up reads from the Secret Service and the fallback file, and what
    // both hold afterwards: the Secret Service wins and the other is brought in line.
    void fallbackStaysInLine_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("primary");
        QTest::addColumn<bool>("primaryAnswers");
        QTest::addColumn<std::optional<QByteArray>>("fallback");
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<std::optional<QByteArray>>("primaryAfter");
        QTest::addColumn<std::optional<QByteArray>>("fallbackAfter");

        const std::optional<QByteArray> none;
        const QByteArray older("macos-older"), made("macos-made-while-silent");
        QTest::newRow("only the primary")
            << std::optional(older) << true << none << older << std::optional(older) << none;
        QTest::newRow("both agree") << std::optional(older) << true << std::optional(older) << older
                                    << std::optional(older) << std::optional(older);
        QTest::newRow("both differ: primary wins, fallback follows")
            << std::optional(older) << true << std::optional(made) << older << std::optional(older)
            << std::optional(older);
        QTest::newRow("primary empty: takes the fallback's")
            << none << true << std::optional(made) << made << std::optional(made) << std::optional(made);
        QTest::newRow("primary silent: the fallback's, nothing changed")
            << std::optional(older) << false << std::optional(made) << made << std::optional(older)
            << std::optional(made);
    }

    void fallbackStaysInLine()
    {
        QFETCH(std::optional<QByteArray>, primary);
        QFETCH(bool, primaryAnswers);
        QFETCH(std::optional<QByteArray>, fallback);
        QFETCH(QByteArray, read);
        QFETCH(std::optional<QByteArray>, primaryAfter);
        QFETCH(std::optional<QByteArray>, fallbackAfter);
        auto p = std::make_shared<MemoryStore>();
        auto f = std::make_shared<MemoryStore>();
        p->value = primary;
        f->value = fallback;
        FallbackSecretStore store(p, f);
        p->available = primaryAnswers;
        const SecretStore::ReadResult r = store.read(ClientIdentity::service, ClientIdentity::account);
        QCOMPARE(r.status, SecretStore::Status::Ok);
        QCOMPARE(r.data, read);
        QCOMPARE(p->value, primaryAfter);
        QCOMPARE(f->value, fallbackAfter);
    }

    // Start-ups in a row, the Secret Service silent at some: the identity never flips back.
    void identityNeverAlternates_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("inSecretService");
        QTest::addColumn<QList<bool>>("answers");  // per start-up: does the Secret Service answer
        QTest::addColumn<QStringList>("expected"); // per start-up: "older" or "made" (made at the first)

        const QList<bool> silentAnswersSilent{false, true, false, true};
        QTest::newRow("nothing stored before")
            << std::optional<QByteArray>() << silentAnswersSilent << QStringList{"made", "made", "made", "made"};
        QTest::newRow("an older identity in the Secret Service")
            << std::optional(QByteArray("macos-older")) << silentAnswersSilent
            << QStringList{"made", "older", "older", "older"};
    }

    void identityNeverAlternates()
    {
        QFETCH(std::optional<QByteArray>, inSecretService);
        QFETCH(QList<bool>, answers);
        QFETCH(QStringList, expected);
        auto secretService = std::make_shared<MemoryStore>();
        secretService->value = inSecretService;
        ClientIdentity::setStore(std::make_shared<FallbackSecretStore>(secretService, m_store));
        QString made;
        for (qsizetype run = 0; run < answers.size(); ++run) {
            secretService->available = answers[run];
            const QString id = loadOrCreateClientID(); // once per start-up, as main() does
            if (run == 0)
                made = id;
            QCOMPARE(id, expected[run] == QLatin1String("made") ? made : QString::fromUtf8(*inSecretService));
        }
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
        // The keyring runs in the foreground as this shell's child and is ended and waited for before
        // the shell returns: a daemon left to notice the bus going would still write into the
        // temporary home and runtime folders after they were removed (and make them again).
        const QString script = QStringLiteral(
            "printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 & k=$!; "
            "gdbus wait --session --timeout 30 org.freedesktop.secrets || { kill $k; wait $k; exit 3; }; "
            "\"$0\" && \"$0\"; s=$?; kill $k; wait $k; exit $s");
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
    // The start-up road: the private file answers at once and the Secret Service is not asked,
    // however long it would take.
    void settleFromFileWithoutSecretService()
    {
        SlowSecretService service;
        service.delay = 60s;
        QVERIFY(m_store->write(ClientIdentity::service, ClientIdentity::account, "macos-in-the-file"));
        ClientIdentity::setStore(std::make_shared<FallbackSecretStore>(
            std::make_shared<KeychainSecretStore>(service.backend(), 10s), m_store));
        std::optional<QString> settled;
        settleClientID([&](QString id) { settled = id; });
        // Settled before the call returned: nothing waited for the Secret Service.
        QCOMPARE(settled, std::optional(QStringLiteral("macos-in-the-file")));
        QCOMPARE(service.answered, 0);
        QCOMPARE(loadOrCreateClientID(), QStringLiteral("macos-in-the-file"));
    }

    // Without the file the Secret Service is asked without blocking: the caller goes on, and the
    // answer (or the limit) settles the identity later; a value found there lands in the file.
    void settleAsksSecretServiceWithoutBlocking_data()
    {
        QTest::addColumn<QByteArray>("inService");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("found there") << QByteArray("macos-in-service") << 50;
        QTest::newRow("not there") << QByteArray() << 50;
        QTest::newRow("no answer within the limit") << QByteArray("macos-late") << 60000;
    }
    void settleAsksSecretServiceWithoutBlocking()
    {
        QFETCH(QByteArray, inService);
        QFETCH(int, delayMs);
        SlowSecretService service;
        service.delay = std::chrono::milliseconds(delayMs);
        service.stored = inService;
        ClientIdentity::setStore(std::make_shared<FallbackSecretStore>(
            std::make_shared<KeychainSecretStore>(service.backend(), 300ms), m_store));
        std::optional<QString> settled;
        settleClientID([&](QString id) { settled = id; });
        QVERIFY(!settled); // not waited for
        QTRY_VERIFY_WITH_TIMEOUT(settled.has_value(), 20000);
        if (delayMs < 300 && !inService.isEmpty())
            QCOMPARE(*settled, QString::fromUtf8(inService));
        else
            QVERIFY2(kIdentityForm.match(*settled).hasMatch(), qPrintable(*settled));
        QCOMPARE(m_store->read(ClientIdentity::service, ClientIdentity::account).data, settled->toUtf8());
        QCOMPARE(loadOrCreateClientID(), *settled);
    }

    // A home where nothing can be stored: one identity for the whole run, and the log says why.
    void readOnlyHomeKeepsOneIdentityForTheRun()
    {
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QTemporaryDir home;
        QVERIFY(QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::ExeOwner));
        auto restore = qScopeGuard(
            [&] { QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        auto unavailable = std::make_shared<MemoryStore>();
        unavailable->available = false;
        ClientIdentity::setStore(std::make_shared<FallbackSecretStore>(
            unavailable, std::make_shared<FileSecretStore>(home.filePath(QStringLiteral("Loomcast")))));
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral(
                "Could not store the client identity.*cannot make the folder.*this run keeps one identity")));
        const QString first = loadOrCreateClientID();
        QCOMPARE(loadOrCreateClientID(), first);
        QCOMPARE(loadOrCreateClientID(), first);
    }

    // The same when the identity is settled at start-up and the folder takes no file.
    void readOnlyHomeSettled()
    {
        auto unavailable = std::make_shared<MemoryStore>();
        unavailable->available = false;
        auto readOnly = std::make_shared<MemoryStore>();
        readOnly->available = false;
        ClientIdentity::setStore(std::make_shared<FallbackSecretStore>(unavailable, readOnly));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "Could not store the client identity.*this run keeps one identity")));
        std::optional<QString> settled;
        settleClientID([&](QString id) { settled = id; });
        QTRY_VERIFY(settled.has_value());
        QCOMPARE(loadOrCreateClientID(), *settled);
        QCOMPARE(loadOrCreateClientID(), *settled);
    }

    // A client made before the identity is known holds its requests until it is settled.
    void requestsWaitForTheIdentity()
    {
        test::FakeAdapter adapter;
        QVERIFY(adapter.listenOnFreeAddress());
        LoomAPIClient client{LoomAPIClient::AwaitIdentity{}};
        QVERIFY(!client.hasClientID());
        std::optional<Result<LoomDeviceResponse>> reply;
        auto task = [](LoomAPIClient *c, QString host,
                       std::optional<Result<LoomDeviceResponse>> *out) -> QCoro::Task<> {
            *out = co_await c->fetchDevice(host);
        };
        auto running = task(&client, adapter.address().toString(), &reply);
        QTRY_COMPARE(boundWaits(&client), 1); // the request waits for the identity, unsent
        QCOMPARE(adapter.requests().size(), 0);
        client.setClientID(QStringLiteral("macos-settled-later"));
        QTRY_VERIFY(reply.has_value());
        QCOMPARE(adapter.requests().size(), 1);
        QCOMPARE(adapter.requests().first().header("X-Loomcast-Client-ID"), QByteArray("macos-settled-later"));
        client.setClientID(QStringLiteral("macos-other")); // settled once
        QCOMPARE(client.clientID(), QStringLiteral("macos-settled-later"));
    }
};

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
