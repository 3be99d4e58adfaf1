/*
 * Plays the part of a disk tool without touching a disk: it hands out prepared listings in turn
 * and notes the device of each mount request. One mutex guards the script, the counters and the
 * callback, so one thread can set or read them while another calls the tool.
 */
#pragma once

#include "platform/DiskTool.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QStringList>

#include <functional>

namespace loomcast::test {

// A scripted disk tool: each listing returns the next scripted lsblk output (the last one
// repeats); mount requests are recorded and may run a callback.
class FakeDiskTool : public DiskTool
{
public:
    void setListings(QList<QByteArray> outputs)
    {
        QMutexLocker lock(&m_mutex);
        m_outputs = std::move(outputs);
        m_next = 0;
    }
    void setListing(const QByteArray &output) { setListings({output}); }
    void setOnMount(std::function<void(const QString &)> f)
    {
        QMutexLocker lock(&m_mutex);
        m_onMount = std::move(f);
    }

    Result<QByteArray> listBlockDevicesJson() override
    {
        QMutexLocker lock(&m_mutex);
        ++m_listCalls;
        // The call is counted before this check, so failed listings count too.
        if (m_outputs.isEmpty())
            return fail(Error::Kind::Io, QStringLiteral("lsblk failed"));
        const QByteArray out = m_outputs.at(qMin<qsizetype>(m_next, m_outputs.size() - 1));
        ++m_next;
        return out;
    }
    VoidResult mountPartition(const QString &device) override
    {
        // Copied under the lock but run after it is released: a callback that calls setListing
        // would otherwise wait forever for the non-recursive mutex.
        std::function<void(const QString &)> f;
        {
            QMutexLocker lock(&m_mutex);
            m_mounts.append(device);
            f = m_onMount;
        }
        if (f)
            f(device);
        return {};
    }

    int listCalls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_listCalls;
    }
    QStringList mounts() const
    {
        QMutexLocker lock(&m_mutex);
        return m_mounts;
    }

private:
    mutable QMutex m_mutex;
    QList<QByteArray> m_outputs;
    qsizetype m_next = 0;
    int m_listCalls = 0;
    QStringList m_mounts;
    std::function<void(const QString &)> m_onMount;
};

} // namespace loomcast::test
