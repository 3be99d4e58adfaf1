#pragma once

#include <QUuid>

#include <mutex>

namespace loomcast {

// One write job. `cancelRequested` is set by cancelFlash or by a newer request on the same
// connection and read at the job's cancellation points; it is guarded by the job's own lock.
class FlashJob
{
public:
    FlashJob() : m_id(QUuid::createUuid()) {}

    const QUuid &id() const { return m_id; }
    QString idText() const { return m_id.toString(QUuid::WithoutBraces); }

    void requestCancel()
    {
        std::lock_guard guard(m_lock);
        m_cancelRequested = true;
    }

    bool isCancelRequested() const
    {
        std::lock_guard guard(m_lock);
        return m_cancelRequested;
    }

private:
    QUuid m_id;
    mutable std::mutex m_lock;
    bool m_cancelRequested = false;
};

} // namespace loomcast
