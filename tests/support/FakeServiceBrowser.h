/*
 * Replays service discovery from prepared lists, with no network. A factory hands out browsers
 * that share one record, through which the test sets the conditions and reads the counts. Starting
 * a browser only queues its announcements on the event loop, so a test must run that loop to
 * receive them. Stopping or destroying the browser silences whatever is still queued.
 */
#pragma once

#include "platform/ServiceBrowser.h"

#include <QList>
#include <QTimer>

#include <memory>

namespace loomcast::test {

// A DNS-SD browser that replays scripted resolutions. Install it with `install`; each browser
// made afterwards takes the next script (the last one repeats), so successive scans can see
// different networks.
class FakeServiceBrowser : public ServiceBrowser
{
public:
    struct Event
    {
        int delayMs = 0; // after start
        ResolvedService service;
    };
    using Script = QList<Event>;

    struct Shared
    {
        // Read when a browser is made, which then keeps its own copy; later changes here reach
        // only browsers made afterwards.
        QList<Script> scripts;
        int made = 0;
        int started = 0;
        int stopped = 0;
        int resolved = 0;         // services announced by all browsers
        // Checked in `start`, not at creation, so a test can still flip it on a browser that
        // already exists.
        bool unavailable = false; // browsers say so when started, and announce nothing
    };

    explicit FakeServiceBrowser(std::shared_ptr<Shared> shared, Script script)
        : m_shared(std::move(shared)), m_script(std::move(script))
    {
    }

    static std::shared_ptr<Shared> install(QList<Script> scripts)
    {
        auto shared = std::make_shared<Shared>();
        shared->scripts = std::move(scripts);
        ServiceBrowser::setFactory([shared]() -> std::unique_ptr<ServiceBrowser> {
            // With two scripts, browsers 0, 1, 2 get indexes 0, 1, 1. With none the index is -1
            // and the browser gets an empty script.
            const int index = qMin(shared->made, int(shared->scripts.size()) - 1);
            ++shared->made;
            return std::make_unique<FakeServiceBrowser>(shared, index >= 0 ? shared->scripts[index] : Script{});
        });
        return shared;
    }

    static void uninstall() { ServiceBrowser::setFactory(nullptr); }

    void start(const QStringList &types, const QString &domain) override
    {
        m_types = types;
        m_domain = domain;
        ++m_shared->started;
        if (m_shared->unavailable) {
            // Emitted from the event loop, never inside `start`, so a caller may connect or finish
            // its own set-up first.
            QTimer::singleShot(0, this, [this] {
                if (!m_stopped)
                    emit unavailable();
            });
            return;
        }
        for (const Event &e : std::as_const(m_script)) {
            const ResolvedService s = e.service;
            // Each delay counts from this call, not from the previous event. `this` as context
            // cancels the timer if the browser is destroyed first.
            QTimer::singleShot(e.delayMs, this, [this, s] {
                if (m_stopped)
                    return;
                ++m_shared->resolved;
                emit serviceResolved(s);
            });
        }
    }

    void stop() override
    {
        // Counts a browser once however often it is stopped, so `stopped` can be compared with
        // `started`.
        if (!m_stopped)
            ++m_shared->stopped;
        // Timers already queued still fire and check this flag. Nothing resets it, so a stopped
        // browser stays mute.
        m_stopped = true;
    }

    static ResolvedService service(const QString &name, const QString &type, const QString &host,
                                   const QString &address)
    {
        return ResolvedService{name, type, host, QHostAddress(address)};
    }

private:
    std::shared_ptr<Shared> m_shared;
    Script m_script;
    QStringList m_types;
    QString m_domain;
    bool m_stopped = false;
};

} // namespace loomcast::test
