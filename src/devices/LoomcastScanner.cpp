/*
 * Collects resolved services for a limited time and turns them into a sorted device list. The scan
 * is queued to start, which creates the browser and the single-shot timer; each resolved service
 * is then filtered and merged into m_byHost, and finish builds the list and calls the completion.
 * m_hasStopped guards these steps, so a late signal or a second finish has no effect.
 */
#include "LoomcastScanner.h"

#include "DeviceText.h"
#include "common/HostText.h"

#include <QAbstractSocket>

#include <algorithm>

namespace loomcast {

namespace {

// A QSet has no fixed order; sorting gives the same list for the same addresses.
QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

LoomcastScanner::LoomcastScanner(QObject *parent) : QObject(parent)
{
    m_timeoutTimer.setSingleShot(true);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &LoomcastScanner::finish);
}

LoomcastScanner::~LoomcastScanner()
{
    if (m_browser)
        m_browser->stop();
}

void LoomcastScanner::scan(std::chrono::milliseconds timeout, Completion completion)
{
    m_completion = std::move(completion);
    QMetaObject::invokeMethod(
        this, [this, timeout] { start(timeout); }, Qt::QueuedConnection);
}

void LoomcastScanner::start(std::chrono::milliseconds timeout)
{
    // finish may have run before this queued call, and a second scan must not replace a running
    // browser.
    if (m_hasStopped || m_browser)
        return;
    m_browser = ServiceBrowser::create();
    connect(m_browser.get(), &ServiceBrowser::serviceResolved, this, &LoomcastScanner::onResolved);
    connect(m_browser.get(), &ServiceBrowser::unavailable, this, [this] {
        if (m_hasStopped || m_discoveryUnavailable)
            return;
        m_discoveryUnavailable = true;
        emit discoveryUnavailable();
    });
    m_browser->start(serviceTypes, domain);
    m_timeoutTimer.start(timeout);
}

void LoomcastScanner::onResolved(const ResolvedService &service)
{
    if (m_hasStopped)
        return;
    std::optional<PartialDevice> info = resolvedDeviceInfo(service);
    if (!info)
        return;
    // Host names differ only by case for the same adapter: "Loomcast-A1" and "loomcast-a1" share
    // one record, and later services only add their addresses to it.
    const QString key = info->host.toLower();
    auto it = m_byHost.find(key);
    if (it == m_byHost.end()) {
        m_byHost.insert(key, std::move(*info));
        return;
    }
    it->ipv4.unite(info->ipv4);
    it->ipv6.unite(info->ipv6);
}

void LoomcastScanner::finish()
{
    if (m_hasStopped)
        return;
    // Set before the browser stops and the completion runs, so a call back into finish returns at
    // once.
    m_hasStopped = true;
    if (m_browser)
        m_browser->stop();
    m_timeoutTimer.stop();

    DeviceList devices;
    devices.reserve(m_byHost.size());
    for (const PartialDevice &p : std::as_const(m_byHost))
        devices.append(DiscoveredDevice{p.host, sorted(p.ipv4), sorted(p.ipv6)});
    std::sort(devices.begin(), devices.end(),
              [](const DiscoveredDevice &a, const DiscoveredDevice &b) { return a.host < b.host; });

    // Moved to a local first, so no member is used once the completion is running.
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion)
        completion(std::move(devices));
}

std::optional<LoomcastScanner::PartialDevice> LoomcastScanner::resolvedDeviceInfo(const ResolvedService &service)
{
    QString host = trimDots(service.hostName);
    if (host.isEmpty()) {
        host = hostFromServiceName(service.name);
        if (host.isEmpty())
            return std::nullopt;
    }
    // The prefix test needs the normalized name, whether it came from the host name or from the
    // service name.
    host = normalizeHost(host);
    if (!host.toLower().startsWith(QLatin1String("loomcast-")))
        return std::nullopt;
    PartialDevice device;
    device.host = host;
    addressText(service.address, device.ipv4, device.ipv6);
    return device;
}

QString LoomcastScanner::hostFromServiceName(const QString &name)
{
    // "loomcast-a1 [00:11]" is cut to "loomcast-a1"; the loop then drops characters outside the
    // ASCII set, including accented letters.
    QString s = name;
    if (const qsizetype i = s.indexOf(QLatin1String(" [")); i >= 0)
        s.truncate(i);
    if (const qsizetype i = s.indexOf(QLatin1String(" (")); i >= 0)
        s.truncate(i);
    QString out;
    out.reserve(s.size());
    for (QChar c : std::as_const(s)) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-')
            out.append(c);
    }
    return out;
}

void LoomcastScanner::addressText(const QHostAddress &address, QSet<QString> &ipv4, QSet<QString> &ipv6)
{
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        ipv4.insert(address.toString());
        break;
    case QAbstractSocket::IPv6Protocol: {
        // A zone such as "%eth0" would make one address look like several in the set, so a copy is
        // stripped of it.
        QHostAddress plain(address);
        plain.setScopeId(QString());
        QString text = plain.toString();
        if (const qsizetype i = text.indexOf(QLatin1Char('%')); i >= 0)
            text.truncate(i);
        ipv6.insert(text);
        break;
    }
    default:
        break;
    }
}

} // namespace loomcast
