#include "JobList.h"

#include "TransferJob.h"
#include "adapter_api/UploadSession.h"
#include "common/Async.h"

#include <QCoroSignal>

namespace loomcast {

namespace {
JobList *installed = nullptr;
} // namespace

JobList &JobList::shared()
{
    if (installed)
        return *installed;
    static JobList own;
    return own;
}

void JobList::setShared(JobList *list)
{
    installed = list;
}

JobList::JobList(QObject *parent) : QObject(parent) {}

JobList::~JobList()
{
    if (installed == this)
        installed = nullptr;
    // Jobs still running belong to themselves; they no longer report here.
    for (TransferJob *job : std::as_const(m_jobs))
        disconnect(job, nullptr, this, nullptr);
}

void JobList::start(TransferJob *job, QObject *origin)
{
    const bool wasActive = isActive();
    job->m_origin = origin;
    job->m_list = this;
    m_jobs.append(job);
    connect(job, &TransferJob::finished, this, [this, job] { jobFinished(job); });
    announce(job->host(), wasActive);
    launch(job, job->execute());
}

QCoro::Task<TransferOutcome> JobList::startAndWait(TransferJob *job, QObject *origin)
{
    struct Waiting
    {
        OneShot ended;
        TransferOutcome outcome;
    };
    auto waiting = std::make_shared<Waiting>();
    connect(job, &TransferJob::finished, &waiting->ended, [waiting](const TransferOutcome &outcome) {
        waiting->outcome = outcome;
        waiting->ended.fire();
    });
    start(job, origin);
    if (!waiting->ended.fired)
        co_await qCoro(&waiting->ended, &OneShot::done);
    co_return waiting->outcome;
}

void JobList::jobFinished(TransferJob *job)
{
    const bool wasActive = isActive();
    m_jobs.removeOne(job);
    route(job->host(), job->origin(), job->outcome());
    announce(job->host(), wasActive);
}

void JobList::announce(const QString &host, bool wasActive)
{
    emit jobsChanged(host);
    if (wasActive != isActive())
        emit activeChanged();
}

bool JobList::isActive() const
{
    return !m_jobs.isEmpty();
}

int JobList::count(const QString &host) const
{
    return int(
        std::count_if(m_jobs.cbegin(), m_jobs.cend(), [&host](const TransferJob *j) { return j->host() == host; }));
}

QList<TransferJob *> JobList::jobs(const QString &host) const
{
    QList<TransferJob *> found;
    for (TransferJob *job : m_jobs) {
        if (job->host() == host)
            found.append(job);
    }
    return found;
}

// --- Upload session ---

QCoro::Task<> JobList::joinUploadSession(QString host, QString endpoint, LoomAPIClient *api, UploadSession::Rules rules)
{
    // A session being ended is gone first: a new one never overlaps its end.
    while (m_ending.contains(host)) {
        const std::shared_ptr<OneShot> ended = m_ending.value(host);
        co_await qCoro(ended.get(), &OneShot::done);
    }
    Session &entry = m_sessions[host];
    ++entry.users;
    if (entry.users > 1) {
        if (!entry.settled) {
            const std::shared_ptr<OneShot> ready = entry.ready;
            co_await qCoro(ready.get(), &OneShot::done);
        }
        co_return;
    }
    entry.settled = false;
    entry.ready = std::make_shared<OneShot>();
    entry.session = api ? std::make_shared<UploadSession>(*api, endpoint, rules) : nullptr;
    const std::shared_ptr<OneShot> ready = entry.ready;
    if (UploadSession *session = entry.session.get()) {
        auto beginning = session->begin();
        co_await std::move(beginning);
    }
    // The entry stays while a user is joined; the table may have moved it meanwhile.
    Session &settled = m_sessions[host];
    settled.settled = true;
    ready->fire();
    if (holdsUploadSession(host))
        emit uploadSessionChanged(host);
}

QCoro::Task<> JobList::leaveUploadSession(QString host)
{
    auto it = m_sessions.find(host);
    if (it == m_sessions.end() || --it->users > 0)
        co_return;
    std::shared_ptr<UploadSession> session = std::move(it->session);
    const bool held = session && session->holdsSession();
    m_sessions.erase(it);
    if (!session || !session->ownsSession()) {
        if (held)
            emit uploadSessionChanged(host);
        co_return;
    }
    // The last job ends the session and is counted until the adapter answered.
    auto ended = std::make_shared<OneShot>();
    m_ending.insert(host, ended);
    auto ending = session->end();
    co_await std::move(ending);
    m_ending.remove(host);
    emit uploadSessionChanged(host);
    ended->fire();
}

bool JobList::holdsUploadSession(const QString &host) const
{
    if (m_ending.contains(host))
        return true;
    auto it = m_sessions.constFind(host);
    return it != m_sessions.cend() && it->settled && it->session && it->session->holdsSession();
}

bool JobList::isUploadSessionBusy(const QString &host) const
{
    auto it = m_sessions.constFind(host);
    return it != m_sessions.cend() && it->settled && it->session && it->session->isBusy();
}

// --- Outcomes ---

void JobList::addPresenter(QObject *owner, Presenter presenter)
{
    removePresenter(owner);
    m_presenters.append({owner, std::move(presenter)});
    connect(owner, &QObject::destroyed, this, [this, owner] { removePresenter(owner); });
}

void JobList::removePresenter(QObject *owner)
{
    m_presenters.removeIf([owner](const Presenting &p) { return p.owner.isNull() || p.owner == owner; });
}

void JobList::setStatusLine(QObject *owner, StatusLine line)
{
    m_statusOwner = owner;
    m_statusLine = std::move(line);
}

void JobList::route(const QString &host, QObject *origin, const TransferOutcome &outcome)
{
    if (outcome.message.isEmpty())
        return;
    const auto shown = [](const Presenting &p) { return p.owner && (!p.presenter.isShown || p.presenter.isShown()); };
    if (origin) {
        for (const Presenting &p : std::as_const(m_presenters)) {
            if (p.owner == origin && shown(p)) {
                p.presenter.show(outcome, true);
                return;
            }
        }
    }
    for (const Presenting &p : std::as_const(m_presenters)) {
        if (p.owner != origin && !p.presenter.ownOnly && p.presenter.host == host && shown(p)) {
            p.presenter.show(outcome, false);
            return;
        }
    }
    if (m_statusOwner && m_statusLine)
        m_statusLine(host, outcome);
}

} // namespace loomcast
