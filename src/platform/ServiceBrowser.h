#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace loomcast {

// One network service as resolved by DNS-SD: its instance name, type, the host name it points at
// and one of its addresses.
struct ResolvedService
{
    QString name;
    QString type;
    QString hostName;     // as announced, e.g. "loomcast-1a2b.local"; may be empty
    QHostAddress address; // may be null
};

// Browses DNS-SD service types and resolves every service it sees. Results arrive on the thread
// that owns the browser. A browser serves one browse: start once, stop once.
class ServiceBrowser : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ServiceBrowser() override = default;

    virtual void start(const QStringList &types, const QString &domain) = 0;
    virtual void stop() = 0;

    // Makes the browser the program uses (Avahi). Tests replace the factory.
    using Factory = std::function<std::unique_ptr<ServiceBrowser>()>;
    static std::unique_ptr<ServiceBrowser> create();
    static void setFactory(Factory factory);

signals:
    void serviceResolved(const loomcast::ResolvedService &service);
    // Browsing cannot run at all (no DNS-SD daemon, or it refused every browse); emitted once,
    // on a later turn of the event loop than `start`.
    void unavailable();
};

} // namespace loomcast

Q_DECLARE_METATYPE(loomcast::ResolvedService)
