#include "JobList.h"

#include "TransferJob.h"
#include "adapter_api/UploadSession.h"
#include "common/Async.h"

#include <QCoroSignal>

#include <algorithm>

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
    // Work still running belongs to itself; it no longer reports here.
    for (const Running &r : std::as_const(m_running))
        disconnect(r.work, nullptr, this, nullptr);
}

qsizetype JobList::indexOf(const QObject *work) const
{
    for (qsizetype i = 0; i < m_running.size(); ++i) {
        if (m_running[i].work == work)
            return i;
    }
    return -1;
}

bool JobList::start(TransferJob *job, QObject *origin)
{
    // A job runs once: its inputs, token and outcome are of one run.
    if (!job || job->m_started)
        return false;
    job->m_started = true;
    job->m_origin = origin;
    job->m_list = this;
    [[maybe_unused]] const bool added = add(job, {job->kind(), job->host(), QString(), [job] { job->cancel(); }});
    Q_ASSERT(added);
    connect(job, &TransferJob::finished, this, [this, job] { jobFinished(job); });
    launch(job, job->execute());
    return true;
}

bool JobList::add(QObject *work, Work info)
{
    if (!work || indexOf(work) >= 0)
        return false;
    const bool wasActive = isActive();
    const QString host = info.host;
    m_running.append({work, std::move(info)});
    connect(work, &QObject::destroyed, this, [this, work] { remove(work); });
    announce(host, wasActive);
    return true;
}

void JobList::remove(QObject *work)
{
    const qsizetype i = indexOf(work);
    if (i < 0)
        return;
    const bool wasActive = isActive();
    const QString host = m_running[i].info.host;
    m_running.removeAt(i);
    disconnect(work, &QObject::destroyed, this, nullptr);
    announce(host, wasActive);
}

void JobList::finish(QObject *work, const TransferOutcome &ending)
{
    const qsizetype i = indexOf(work);
    if (i < 0)
        return;
    emit workEnded(m_running[i].info.kind, m_running[i].info.host, ending);
    remove(work);
}

void JobList::cancelAll()
{
    // A copy: a cancel may end work (and take it off the list) at once.
    const QList<Running> running = m_running;
    for (const Running &r : running) {
        if (indexOf(r.work) >= 0 && r.info.cancel)
            r.info.cancel();
    }
}

bool JobList::mustFinish(JobKind kind)
{
    return kind == JobKind::firmwareUpdate || kind == JobKind::cardWrite;
}

bool JobList::hasWorkToFinish() const
{
    return std::any_of(m_running.cbegin(), m_running.cend(), [](const Running &r) { return mustFinish(r.info.kind); });
}

QString JobList::describe(const std::function<QString(const QString &)> &nameOf, bool toFinishOnly) const
{
    // One phrase per kind and adapter, in the order the work began.
    struct Group
    {
        JobKind kind;
        QString host;
        QString subject;
        int n = 0;
    };
    QList<Group> groups;
    for (const Running &r : m_running) {
        if (toFinishOnly && !mustFinish(r.info.kind))
            continue;
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&r](const Group &g) { return g.kind == r.info.kind && g.host == r.info.host; });
        if (it == groups.end())
            groups.append({r.info.kind, r.info.host, r.info.subject, 1});
        else
            ++it->n;
    }
    QStringList phrases;
    for (const Group &g : std::as_const(groups)) {
        QString name = g.subject;
        if (name.isEmpty() && nameOf)
            name = nameOf(g.host);
        if (name.isEmpty())
            name = g.host;
        name = OutcomeText::quotedName(name);
        switch (g.kind) {
        case JobKind::upload:
            phrases.append(tr("%n uploads to %1", nullptr, g.n).arg(name));
            break;
        case JobKind::zipImport:
            phrases.append(tr("%n ZIP imports to %1", nullptr, g.n).arg(name));
            break;
        case JobKind::download:
            phrases.append(tr("%n downloads from %1", nullptr, g.n).arg(name));
            break;
        case JobKind::share:
            phrases.append(tr("%n batches of shared files to %1", nullptr, g.n).arg(name));
            break;
        case JobKind::firmwareUpdate:
            phrases.append(tr("%n firmware updates of %1", nullptr, g.n).arg(name));
            break;
        case JobKind::cardWrite:
            phrases.append(tr("%n SD cards being written", nullptr, g.n));
            break;
        }
    }
    return phrases.join(QStringLiteral(", "));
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
    // Taken off the list before its outcome is said: what hears it finds the list as it is now.
    // A cancelled run publishes nothing more.
    if (job->cancelToken().isCancelled()) {
        remove(job);
        return;
    }
    finish(job, job->outcome());
    route(job->host(), job->origin(), job->outcome());
}

void JobList::announce(const QString &host, bool wasActive)
{
    emit jobsChanged(host);
    if (wasActive != isActive())
        emit activeChanged();
}

bool JobList::isActive() const
{
    return !m_running.isEmpty();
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

bool JobList::isHostShown(const QString &host) const
{
    return std::any_of(m_presenters.cbegin(), m_presenters.cend(), [&host](const Presenting &p) {
        return p.owner && p.presenter.host == host && p.presenter.isShown && p.presenter.isShown();
    });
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
