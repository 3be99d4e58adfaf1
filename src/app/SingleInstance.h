#pragma once

// One `loomcast` process per user. The first start listens on a per-user local socket in the
// runtime folder (0700); a later start sends "activate" or "open <url>" there and exits. A socket
// left by a killed instance is removed when nobody answers on it.

#include <QObject>
#include <QString>

class QLocalServer;

namespace loomcast {

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // `name`: the socket's path (default: <runtime folder>/loomcast-<user id>.socket).
    explicit SingleInstance(QString name = defaultName(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultName();
    // True when a running instance took the line.
    bool sendToRunning(const QString &line, int timeoutMs = 2000) const;
    // Becomes the running instance; false when another one answers or listening fails.
    bool listen();
    const QString &name() const { return m_name; }

signals:
    void lineReceived(const QString &line);

private:
    QString m_name;
    QLocalServer *m_server = nullptr;
};

} // namespace loomcast
