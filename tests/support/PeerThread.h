#pragma once

// A fake adapter that answers from a thread of its own, for benchmarks that measure the main
// thread: the peer's work (sending a reply of tens of megabytes) then never counts as ours.
//
//     test::PeerThread peer([&](test::FakeAdapter &a) {
//         a.setHandler("GET", QStringLiteral("/api/files"), ...); // runs on the peer's thread
//     });
//     if (!peer.ok()) return 2;
//     LoomAPIClient client(...); ... peer.host() ...

#include "FakeAdapter.h"

#include <QThread>

#include <functional>
#include <memory>

namespace loomcast::test {

class PeerThread
{
public:
    explicit PeerThread(const std::function<void(FakeAdapter &)> &setUp)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_adapter = std::make_unique<FakeAdapter>();
                if (!m_adapter->listenOnFreeAddress())
                    return;
                m_host = m_adapter->host();
                setUp(*m_adapter);
            },
            Qt::BlockingQueuedConnection);
    }
    ~PeerThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { m_adapter.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    PeerThread(const PeerThread &) = delete;
    PeerThread &operator=(const PeerThread &) = delete;

    bool ok() const { return !m_host.isEmpty(); }
    const QString &host() const { return m_host; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<FakeAdapter> m_adapter;
    QString m_host;
};

} // namespace loomcast::test
