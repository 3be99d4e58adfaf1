#pragma once

#include "DiscoveredDevice.h"
#include "platform/ServiceBrowser.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace loomcast {

// One timed DNS-SD scan for adapters: browses both service types, resolves every service it
// sees, keeps those whose host begins with "loomcast-", and when the time is up hands back one
// record per adapter. A scanner serves exactly one scan.
class LoomcastScanner : public QObject
{
    Q_OBJECT
public:
    static inline const QStringList serviceTypes{QStringLiteral("_workstation._tcp."), QStringLiteral("_ssh._tcp.")};
    static inline const QString domain{QStringLiteral("local.")};
    static constexpr std::chrono::milliseconds scanDuration{4000};

    using Completion = std::function<void(DeviceList)>;

    struct PartialDevice
    {
        QString host; // the first spelling resolved
        QSet<QString> ipv4;
        QSet<QString> ipv6;
    };

    explicit LoomcastScanner(QObject *parent = nullptr);
    ~LoomcastScanner() override;

    // Stores `completion` and starts browsing on the next turn of the event loop; `finish` runs
    // when `timeout` (already scaled) has passed. The completion is called once, on this thread.
    void scan(std::chrono::milliseconds timeout, Completion completion);
    // Ends the scan and hands back what was found; later calls do nothing.
    void finish();
    bool hasStopped() const { return m_hasStopped; }
    // The browser reported that discovery cannot run; the scan still ends when its time is up.
    bool isDiscoveryUnavailable() const { return m_discoveryUnavailable; }

    // The adapter a resolved service describes, or nothing when it is no adapter.
    static std::optional<PartialDevice> resolvedDeviceInfo(const ResolvedService &service);
    // The part of a service name before " [" and " (", keeping only A-Z, a-z, 0-9 and "-".
    static QString hostFromServiceName(const QString &name);
    // Adds the address's text to the set of its family (IPv6 without its zone).
    static void addressText(const QHostAddress &address, QSet<QString> &ipv4, QSet<QString> &ipv6);

signals:
    void discoveryUnavailable();

private:
    void start(std::chrono::milliseconds timeout);
    void onResolved(const ResolvedService &service);

    std::unique_ptr<ServiceBrowser> m_browser;
    QHash<QString, PartialDevice> m_byHost;
    Completion m_completion;
    QTimer m_timeoutTimer;
    bool m_hasStopped = false;
    bool m_discoveryUnavailable = false;
};

} // namespace loomcast
