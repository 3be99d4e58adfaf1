#pragma once

#include "AdapterState.h"
#include "common/CancelToken.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

namespace loomcast {

class DeviceStoreState;

// The host locks of the device store: an adapter is marked busy for a while after a restart,
// re-plug or sync; a new lock replaces the running one.
class HostLocks : public QObject
{
    Q_OBJECT
public:
    explicit HostLocks(DeviceStoreState &state, QObject *parent = nullptr);
    ~HostLocks() override;

    // Marks the adapter busy for `seconds` (nominal), for `reason` when given.
    void lockHost(const QString &host, int seconds, std::optional<LockReason> reason = std::nullopt);
    void unlockHost(const QString &host);

signals:
    // The lock of this host key ran its full time (not ended by a newer lock or an unlock).
    void lockRanOut(const QString &key);

private:
    QCoro::Task<> runLockTimer(QString key, int seconds, CancelToken token);

    DeviceStoreState &m_state;
    QHash<QString, CancelToken> m_lockTimers;
};

} // namespace loomcast
