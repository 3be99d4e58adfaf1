#include "SingleInstance.h"

#include "common/Paths.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace loomcast {

namespace {
constexpr qsizetype kMaxLine = 4096;
}

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent), m_name(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName()
{
    return Paths::instanceSocket();
}

bool SingleInstance::sendToRunning(const QString &line, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(line.toUtf8().left(kMaxLine) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance answers "ok" once it has taken the line.
    return socket.waitForReadyRead(timeoutMs) && socket.readLine().startsWith("ok");
}

bool SingleInstance::listen()
{
    if (m_server)
        return true;
    // Someone answers: another instance runs. Nobody: at most a stale socket of a killed
    // instance, which is removed (listening would also replace it, as the socket is made apart
    // and moved into place).
    {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(500))
            return false;
    }
    QLocalServer::removeServer(m_name);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_name)) {
        delete server;
        return false;
    }
    m_server = server;
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket = QPointer<QLocalSocket>(socket)] {
                if (!socket)
                    return;
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxLine)
                        socket->abort();
                    return;
                }
                const QString line = QString::fromUtf8(socket->readLine(kMaxLine + 1)).trimmed();
                socket->write("ok\n");
                socket->flush();
                socket->disconnectFromServer();
                emit lineReceived(line);
            });
        }
    });
    return true;
}

} // namespace loomcast
