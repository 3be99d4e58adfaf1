/*
 * Finds services on the local network through Avahi and reports them as Qt signals. Starting it
 * creates one browser per service type; each service a browser finds gets resolvers, and each
 * resolved address is queued to the owner's thread and emitted there. Avahi's callbacks run on a
 * poll thread that starts only once the browsers exist, so setup needs no locking. An object runs
 * once: after a stop it cannot be started again.
 */
#include "AvahiBrowser.h"

#include "common/Logging.h"

#include <QMetaObject>
#include <QPointer>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <vector>

namespace loomcast {

namespace {
ServiceBrowser::Factory &factory()
{
    // Built on first use, so it works whatever the order of static initialisation.
    static ServiceBrowser::Factory f;
    return f;
}
} // namespace

std::unique_ptr<ServiceBrowser> ServiceBrowser::create()
{
    if (factory())
        return factory()();
    return std::make_unique<AvahiBrowser>();
}

// An empty factory brings back the Avahi browser; only later `create` calls see the change.
void ServiceBrowser::setFactory(Factory f)
{
    factory() = std::move(f);
}

// The callbacks below run on Avahi's poll thread. start() sets everything up before that thread
// runs, and stop() ends the thread before it frees anything; `stopped` is the one field both
// threads touch while the poll thread runs.
struct AvahiBrowser::Impl
{
    QPointer<AvahiBrowser> owner;
    AvahiThreadedPoll *poll = nullptr;
    AvahiClient *client = nullptr;
    std::vector<::AvahiServiceBrowser *> browsers;
    std::vector<AvahiServiceResolver *> resolvers;
    std::atomic<bool> stopped{false};

    void deliver(ResolvedService s)
    {
        QPointer<AvahiBrowser> target = owner;
        if (!target)
            return;
        // Called on the poll thread; queuing makes the signal go out on the browser's own thread.
        // The pointer is checked again there because the browser may have gone by then.
        QMetaObject::invokeMethod(
            target.data(),
            [target, s] {
                if (target)
                    emit target->serviceResolved(s);
            },
            Qt::QueuedConnection);
    }

    static void onResolved(AvahiServiceResolver *r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                           const char *name, const char *type, const char *, const char *hostName,
                           const AvahiAddress *address, uint16_t, AvahiStringList *, AvahiLookupResultFlags,
                           void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        // A failed lookup is dropped silently, since the other address family may still resolve.
        if (event != AVAHI_RESOLVER_FOUND || self->stopped)
            return;
        ResolvedService s;
        s.name = QString::fromUtf8(name ? name : "");
        s.type = QString::fromUtf8(type ? type : "");
        s.hostName = QString::fromUtf8(hostName ? hostName : "");
        // Without an address the service is still delivered, with a null `address`.
        if (address) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            s.address = QHostAddress(QString::fromLatin1(text));
        }
        self->deliver(std::move(s));
        (void)r;
    }

    static void onBrowse(::AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                         AvahiLookupResultFlags, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        if (event != AVAHI_BROWSER_NEW || self->stopped)
            return;
        // Resolve each service for both address families: IPv4 is what the program prefers,
        // IPv6 is kept beside it.
        for (AvahiProtocol family : {AVAHI_PROTO_INET, AVAHI_PROTO_INET6}) {
            // Each resolver yields one address, so a service with both families is delivered once
            // for each. Browsing covers both protocols: a service seen over IPv4 and IPv6 on one
            // interface raises two events and so gets four resolvers.
            AvahiServiceResolver *r = avahi_service_resolver_new(self->client, interface, protocol, name, type, domain,
                                                                 family, AvahiLookupFlags(0), onResolved, self);
            if (r)
                self->resolvers.push_back(r);
        }
    }

    // Must run before the client is freed: Avahi frees a client's remaining browsers and resolvers
    // with it, which would leave these pointers dangling.
    void freeLookups()
    {
        for (AvahiServiceResolver *r : resolvers)
            avahi_service_resolver_free(r);
        resolvers.clear();
        for (::AvahiServiceBrowser *b : browsers)
            avahi_service_browser_free(b);
        browsers.clear();
    }
};

AvahiBrowser::AvahiBrowser(QObject *parent) : ServiceBrowser(parent), m_impl(std::make_unique<Impl>())
{
    qRegisterMetaType<ResolvedService>();
    m_impl->owner = this;
}

AvahiBrowser::~AvahiBrowser()
{
    stop();
}

void AvahiBrowser::start(const QStringList &types, const QString &domain)
{
    Impl &d = *m_impl;
    // Does nothing while already running or once stopped, even if the stop came before the first
    // start.
    if (d.poll || d.stopped)
        return;
    d.poll = avahi_threaded_poll_new();
    if (!d.poll) {
        qCWarning(lcDevices) << "Network discovery is unavailable: cannot make the Avahi poll";
        reportUnavailable();
        return;
    }
    int error = 0;
    // Without flags this fails when the Avahi daemon is not running. The poll is then freed and
    // cleared, so a later start can try again.
    d.client = avahi_client_new(avahi_threaded_poll_get(d.poll), AvahiClientFlags(0), nullptr, nullptr, &error);
    if (!d.client) {
        qCWarning(lcDevices) << "Network discovery is unavailable:" << avahi_strerror(error);
        avahi_threaded_poll_free(d.poll);
        d.poll = nullptr;
        reportUnavailable();
        return;
    }
    const QByteArray dom = domain.toUtf8();
    for (const QString &type : types) {
        // DNS-SD types are given with a trailing dot ("_ssh._tcp."); Avahi takes them without.
        QByteArray t = type.toUtf8();
        while (t.endsWith('.'))
            t.chop(1);
        QByteArray dm = dom;
        // "local." becomes "local"; a domain left empty is passed as null, which selects Avahi's
        // default domain.
        while (dm.endsWith('.'))
            dm.chop(1);
        ::AvahiServiceBrowser *b =
            avahi_service_browser_new(d.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, t.constData(),
                                      dm.isEmpty() ? nullptr : dm.constData(), AvahiLookupFlags(0), Impl::onBrowse, &d);
        if (b)
            d.browsers.push_back(b);
        else
            qCWarning(lcDevices) << "Cannot browse" << type << avahi_strerror(avahi_client_errno(d.client));
    }
    // One type that cannot be browsed is only logged; discovery counts as unavailable when no
    // browser was made, which includes an empty list of types.
    if (d.browsers.empty()) {
        reportUnavailable();
        return;
    }
    avahi_threaded_poll_start(d.poll);
}

void AvahiBrowser::reportUnavailable()
{
    // Queued, so listeners hear of it from the event loop and not from inside `start`.
    QMetaObject::invokeMethod(this, &ServiceBrowser::unavailable, Qt::QueuedConnection);
}

void AvahiBrowser::stop()
{
    Impl &d = *m_impl;
    // The exchange lets only the first call tear down, so the destructor may follow an explicit
    // stop.
    if (d.stopped.exchange(true))
        return;
    if (!d.poll)
        return;
    // Waits for the poll thread to end, so no callback can be using the lookups, client or poll
    // freed below. The poll goes last because the client runs on it.
    avahi_threaded_poll_stop(d.poll);
    d.freeLookups();
    if (d.client)
        avahi_client_free(d.client);
    d.client = nullptr;
    avahi_threaded_poll_free(d.poll);
    d.poll = nullptr;
}

} // namespace loomcast
