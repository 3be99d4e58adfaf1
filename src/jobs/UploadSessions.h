#pragma once

#include "adapter_api/UploadSession.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace loomcast {

class LoomAPIClient;
class OneShot;
class UploadSessions;

namespace detail {
// An adapter's session as its leases share it.
struct SessionEntry
{
    int users = 0;
    bool settled = false;
    std::shared_ptr<UploadSession> session;
    std::shared_ptr<OneShot> ready;
};
} // namespace detail

// One job's part in its adapter's upload session (see `UploadSessions`). It leaves the session when
// it goes (destroyed, reset or moved over), whatever ended the job; the last lease of a session
// this computer began ends that session. Move-only; lives on the main thread.
class UploadSessionLease
{
public:
    UploadSessionLease() = default;
    ~UploadSessionLease() { reset(); }
    UploadSessionLease(UploadSessionLease &&other) noexcept;
    UploadSessionLease &operator=(UploadSessionLease &&other) noexcept;
    UploadSessionLease(const UploadSessionLease &) = delete;
    UploadSessionLease &operator=(const UploadSessionLease &) = delete;

    // Joined and not left yet.
    bool isJoined() const { return bool(m_entry); }
    const QString &host() const { return m_host; }
    // The adapter's session is settled and held for this computer's jobs.
    bool holdsSession() const;
    // When the session was settled, another client held the adapter's: nothing may be sent.
    bool isBusy() const;
    // Leaves now; the end of the session (when this was its last lease) runs on by itself.
    void reset();

private:
    friend class UploadSessions;
    UploadSessionLease(UploadSessions *sessions, QString host, std::shared_ptr<detail::SessionEntry> entry);
    // Leaves; gives what fires once the adapter answered the session's end (null: nothing to wait for).
    std::shared_ptr<OneShot> release();

    QPointer<UploadSessions> m_sessions;
    QString m_host;
    std::shared_ptr<detail::SessionEntry> m_entry;
};

// The adapters' upload sessions as the application's jobs share them: an adapter's session is held
// while any job holds a lease of it. The first to join begins it, the last lease to go ends it, so
// batches that overlap (two windows, or a batch of a dropped screen and a new one) share one
// session, ended once after the last file; a job that joins while a session is being ended waits
// for that end and begins a new one. A session this computer began is ended even when this object
// goes first (through the client, which outlives it). The application owns one; each job that
// uploads is handed it. Lives on the main thread.
class UploadSessions : public QObject
{
    Q_OBJECT
public:
    explicit UploadSessions(QObject *parent = nullptr);
    ~UploadSessions() override;

    // Returns a lease once the adapter's session is settled for the caller (begun, or found open;
    // the first job's `rules` say how it is begun, a later one finds it settled).
    QCoro::Task<UploadSessionLease> join(QString host, QString endpoint, LoomAPIClient *api,
                                         UploadSession::Rules rules = UploadSession::Rules::browser());
    // Leaves through `lease`; for the last lease of a session this computer began, returns once
    // the adapter answered its end.
    QCoro::Task<> leave(UploadSessionLease lease);

    // An upload session of ours is held for the adapter's jobs (or is being ended).
    bool holds(const QString &host) const;
    // When the adapter's session was begun for the jobs now joined, another client held it.
    bool isBusy(const QString &host) const;
    // The end of an adapter's session is on its way.
    bool isEnding(const QString &host) const { return m_ending.contains(host); }
    // How many jobs hold a lease of the adapter's session now (joined and not left).
    int leases(const QString &host) const;

signals:
    // Whether a session is held for `host` may have changed.
    void changed(const QString &host);

private:
    friend class UploadSessionLease;
    std::shared_ptr<OneShot> release(const QString &host, const std::shared_ptr<detail::SessionEntry> &entry);
    QCoro::Task<> endSession(QString host, std::shared_ptr<UploadSession> session, std::shared_ptr<OneShot> ended);

    QHash<QString, std::shared_ptr<detail::SessionEntry>> m_sessions;
    QHash<QString, std::shared_ptr<OneShot>> m_ending;
};

} // namespace loomcast
