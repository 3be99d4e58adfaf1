/*
 * Keeps the list of running work, tells listeners when it changes, and passes the outcomes of
 * transfer jobs on. A transfer job enters through `start` and leaves through jobFinished; other
 * work is added and then removed or finished by its owner. Both paths meet in `add` and `remove`,
 * which emit the change signals after the list has changed. The list does not own the work: it
 * holds plain pointers and drops an entry when its object is destroyed.
 */
#include "JobList.h"

#include "OutcomeRouter.h"
#include "TransferJob.h"
#include "common/Async.h"

#include <QCoroSignal>

#include <algorithm>

namespace loomcast {

JobList::JobList(OutcomeRouter *outcomes, QObject *parent) : QObject(parent), m_outcomes(outcomes) {}

JobList::~JobList()
{
    // Work still running belongs to itself; it no longer reports here.
    for (const Running &r : std::as_const(m_running))
        disconnect(r.work, nullptr, this, nullptr);
}

// Compares addresses only and never follows the pointer, so it also works for an object that is
// being destroyed.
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
    // The cancel function holds the plain job pointer, which is valid for as long as the entry
    // exists.
    [[maybe_unused]] const bool added = add(job, {job->kind(), job->host(), QString(), [job] { job->cancel(); }});
    Q_ASSERT(added);
    // Connected before the launch, so a job that finishes at once is heard as well.
    connect(job, &TransferJob::finished, this, [this, job] { jobFinished(job); });
    launch(job, job->execute());
    return true;
}

bool JobList::add(QObject *work, Work info)
{
    if (!work || indexOf(work) >= 0)
        return false;
    const bool wasActive = isActive();
    // Copied first, because `info` is moved into the list before the host is announced.
    const QString host = info.host;
    m_running.append({work, std::move(info)});
    // Work deleted without being finished leaves the list this way, without a workEnded.
    connect(work, &QObject::destroyed, this, [this, work] { remove(work); });
    announce(host, wasActive);
    return true;
}

// Unknown work is ignored, so a second removal does no harm and emits nothing.
void JobList::remove(QObject *work)
{
    const qsizetype i = indexOf(work);
    if (i < 0)
        return;
    const bool wasActive = isActive();
    const QString host = m_running[i].info.host;
    m_running.removeAt(i);
    // Without this, work that is removed and added again would have two connections to its
    // destruction.
    disconnect(work, &QObject::destroyed, this, nullptr);
    announce(host, wasActive);
}

void JobList::finish(QObject *work, const TransferOutcome &ending)
{
    const qsizetype i = indexOf(work);
    if (i < 0)
        return;
    emit workEnded(m_running[i].info.kind, m_running[i].info.host, ending);
    // A listener of workEnded may already have removed the work; this call then does nothing.
    remove(work);
}

void JobList::cancelAll()
{
    // A copy: a cancel may end work (and take it off the list) at once.
    const QList<Running> running = m_running;
    for (const Running &r : running) {
        // An earlier cancel may have taken this entry off the list, and its object may be gone, so
        // it is looked up again before the call. Work without a cancel function is passed over.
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
        // Two uploads to one host become one group with n = 2, while an upload and a download
        // there stay apart. The group keeps the subject of its first entry.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&r](const Group &g) { return g.kind == r.info.kind && g.host == r.info.host; });
        if (it == groups.end())
            groups.append({r.info.kind, r.info.host, r.info.subject, 1});
        else
            ++it->n;
    }
    QStringList phrases;
    for (const Group &g : std::as_const(groups)) {
        // The name is the work's own subject, else what `nameOf` gives, else the host key.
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
            // Names no adapter, since a card write belongs to none.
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
    // Shared with the slot below, so the outcome has a place for as long as either side needs it.
    auto waiting = std::make_shared<Waiting>();
    // Connected before the start, so an ending within `start` is caught too.
    connect(job, &TransferJob::finished, &waiting->ended, [waiting](const TransferOutcome &outcome) {
        waiting->outcome = outcome;
        waiting->ended.fire();
    });
    start(job, origin);
    // If the job ended during `start`, the signal is already past and waiting for it would never
    // return.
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
    // Skipped when no router was given or it has been destroyed, which the QPointer shows as null.
    if (m_outcomes)
        m_outcomes->route(job->host(), job->origin(), job->outcome());
}

// `wasActive` must be taken before the list changes. Adding a second job emits only jobsChanged;
// going from none to one, or from one to none, emits activeChanged as well.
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

} // namespace loomcast
