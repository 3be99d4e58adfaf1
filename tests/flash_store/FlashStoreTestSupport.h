#pragma once

// Fakes shared by the flash store tests: a helper peer on a socketpair, a launcher that hands
// the peer the other end, lsblk JSON tables and the directory layout of a test.

#include "FakeDiskTool.h"
#include "HelperProtocol.h"
#include "ImageServiceEmulator.h"
#include "flash_store/FlashStore.h"
#include "flash_store/HelperConnection.h"
#include "flash_store/HelperLauncher.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace flashstoretest {

using namespace loomcast;

// What the fake helper does with a write request.
struct PeerScript
{
    QList<QPair<double, QString>> progress;                                  // sent at once, in order
    std::optional<std::optional<QString>> finish = std::optional<QString>(); // finish string; unset: wait
    bool closeInstead = false;                                               // close the connection without a finish
    bool finishTwice = false;                                                // a second (stale) finish after the first
};

// The helper's end of a write session, in this process.
class FakeHelperPeer : public QObject
{
public:
    PeerScript script;
    QList<QJsonObject> received;
    int sessions = 0;
    // Runs when a cancel request arrives, instead of the answer "cancelled" at once (a helper
    // that answers late: the test calls finishNow when it likes).
    std::function<void()> onCancel;

    void attach(int fd)
    {
        ++sessions;
        auto *socket = new QLocalSocket(this);
        socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite);
        m_socket = socket;
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QJsonObject m = QJsonDocument::fromJson(socket->readLine()).object();
                received.append(m);
                const QString method = m.value(QStringLiteral("method")).toString();
                if (method == QLatin1String("flashGz"))
                    onFlash(socket);
                else if (method == QLatin1String("cancelFlash") && onCancel)
                    onCancel();
                else if (method == QLatin1String("cancelFlash"))
                    send(socket, HelperProtocol::finishMessage(QStringLiteral("cancelled")));
            }
        });
    }
    int flashRequests() const
    {
        int n = 0;
        for (const QJsonObject &m : received)
            n += m.value(QStringLiteral("method")).toString() == QLatin1String("flashGz") ? 1 : 0;
        return n;
    }
    void sendProgress(double fraction, const QString &text)
    {
        if (m_socket)
            send(m_socket, HelperProtocol::progressMessage(fraction, text));
    }
    void sendRaw(const QByteArray &bytes)
    {
        if (m_socket) {
            m_socket->write(bytes);
            m_socket->flush();
        }
    }
    void finishNow(const std::optional<QString> &finish)
    {
        if (m_socket)
            send(m_socket, HelperProtocol::finishMessage(finish));
    }
    // The application closed its end of the session: nothing sent now can reach it.
    bool hungUp() const { return !m_socket || m_socket->state() == QLocalSocket::UnconnectedState; }

private:
    void onFlash(QLocalSocket *socket)
    {
        for (const auto &[fraction, text] : script.progress)
            send(socket, HelperProtocol::progressMessage(fraction, text));
        if (script.closeInstead) {
            socket->flush();
            socket->disconnectFromServer();
            return;
        }
        if (script.finish) {
            send(socket, HelperProtocol::finishMessage(*script.finish));
            if (script.finishTwice)
                send(socket, HelperProtocol::finishMessage(QStringLiteral("HELPERCODE:23|late")));
        }
    }
    static void send(QLocalSocket *socket, const QJsonObject &m)
    {
        socket->write(HelperProtocol::encode(m) + '\n');
        socket->flush();
    }
    QPointer<QLocalSocket> m_socket;
};

// Writes an executable script.
inline bool writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write("#!/bin/sh\n" + body);
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A launcher whose installed helper is a script in `folder` (printing `version`), whose pkexec is
// a script that logs its arguments and exits `pkexecExit`, and whose sessions go to `peer`.
class FakeLauncher : public HelperLauncher
{
public:
    FakeLauncher(const QString &folder, FakeHelperPeer *peer) : HelperLauncher(configFor(folder)), m_peer(peer) {}

    static HelperLauncherConfig configFor(const QString &folder)
    {
        HelperLauncherConfig c;
        c.installedHelper = folder + QStringLiteral("/installed/loomcast-helper");
        c.installedPolicy = folder + QStringLiteral("/installed/helper.policy");
        c.bundledHelper = folder + QStringLiteral("/bundle/loomcast-helper");
        c.bundledPolicy = folder + QStringLiteral("/bundle/helper.policy");
        c.pkexec = folder + QStringLiteral("/pkexec");
        return c;
    }

    // The installed helper answers `--version` with this script body.
    void installHelperScript(const QByteArray &body)
    {
        QDir().mkpath(QFileInfo(config().installedHelper).absolutePath());
        writeScript(config().installedHelper, body);
        QFile policy(config().installedPolicy);
        (void)policy.open(QIODevice::WriteOnly);
    }
    // pkexec stand-in: logs its arguments, runs `onRun`, exits `exitCode`.
    void setPkexec(int exitCode, const QByteArray &onRun = {})
    {
        const QString log = config().pkexec + QStringLiteral(".log");
        writeScript(config().pkexec, "echo \"$@\" >> '" + log.toUtf8() + "'\n" + onRun + "\nexit " +
                                         QByteArray::number(exitCode) + "\n");
    }
    QStringList pkexecRuns() const
    {
        QFile f(config().pkexec + QStringLiteral(".log"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    Result<int> startSession() override
    {
        ++m_sessionsStarted;
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return fail(QStringLiteral("socketpair"));
        if (m_peer)
            m_peer->attach(fds[1]);
        else
            ::close(fds[1]);
        return fds[0];
    }
    int sessionsStarted() const { return m_sessionsStarted; }

private:
    FakeHelperPeer *m_peer = nullptr;
    int m_sessionsStarted = 0;
};

// One lsblk device entry.
struct Dev
{
    QString name;
    qint64 size = 0;
    QString tran = QStringLiteral("usb");
    bool rm = true;
    bool hotplug = true;
    QString type = QStringLiteral("disk");
    QJsonValue model = QStringLiteral("Card Reader");
    QString serial = QStringLiteral("S1");
    QStringList mounts;
    QList<Dev> children;

    QJsonObject json() const
    {
        QJsonObject o{{QStringLiteral("name"), name},
                      {QStringLiteral("path"), QStringLiteral("/dev/") + name},
                      {QStringLiteral("type"), type},
                      {QStringLiteral("tran"), tran.isEmpty() ? QJsonValue() : QJsonValue(tran)},
                      {QStringLiteral("model"), model},
                      {QStringLiteral("serial"), serial},
                      {QStringLiteral("size"), size},
                      {QStringLiteral("rm"), rm},
                      {QStringLiteral("hotplug"), hotplug}};
        QJsonArray m;
        for (const QString &p : mounts)
            m.append(p);
        if (m.isEmpty())
            m.append(QJsonValue());
        o.insert(QStringLiteral("mountpoints"), m);
        if (!children.isEmpty()) {
            QJsonArray c;
            for (const Dev &d : children)
                c.append(d.json());
            o.insert(QStringLiteral("children"), c);
        }
        return o;
    }
};

inline QByteArray lsblk(const QList<Dev> &devices)
{
    QJsonArray a;
    for (const Dev &d : devices)
        a.append(d.json());
    return QJsonDocument(QJsonObject{{QStringLiteral("blockdevices"), a}}).toJson();
}

// A flash store whose services are all local: the image service emulator serving
// `containerBytes`, a scripted disk list with one card, and a fake helper answering 0.6.2.
struct StoreRig
{
    using Case = FlashStoreState::Case;

    QTemporaryDir dir;
    test::ImageServiceEmulator service;
    std::shared_ptr<test::FakeDiskTool> disks = std::make_shared<test::FakeDiskTool>();
    FakeHelperPeer peer;
    FakeLauncher launcher{dir.path(), &peer};
    HelperConnection helper{&launcher};
    std::unique_ptr<ImageLinkClient> link;
    std::unique_ptr<FlashStore> store;
    QList<FlashStoreState> states;

    StoreRig(const QByteArray &containerBytes, const Dev &card, const QString &platform = QStringLiteral("linux/arm64"))
    {
        service.listen();
        service.setContainer(containerBytes);
        service.setLinkReply({200, service.okBody(), 0});
        disks->setListing(lsblk({card}));
        launcher.installHelperScript("echo 0.6.2\n");
        link = std::make_unique<ImageLinkClient>(service.baseURL(), nullptr);
        store = std::make_unique<FlashStore>(FlashStoreServices{StagingFolder(staging()), link.get(), &helper, disks});
        store->setPlatform(platform);
        QObject::connect(store.get(), &FlashStore::stateChanged, [this](const FlashStoreState &s) { states << s; });
    }
    ~StoreRig() { store.reset(); }

    QString staging() const { return dir.path() + QStringLiteral("/Staging"); }
    QString container() const { return staging() + QLatin1Char('/') + StagingFolder::containerName(store->platform()); }
    QStringList stagedFiles() const { return QDir(staging()).entryList(QDir::Files | QDir::Hidden); }
    // Waits until the store rests in one of `kinds`.
    bool waitFor(std::initializer_list<Case> kinds) const
    {
        const QList<Case> wanted(kinds);
        return QTest::qWaitFor(
            [this, wanted] { return !store->isWriteChainRunning() && wanted.contains(store->state().kind); }, 10000);
    }
};

} // namespace flashstoretest
