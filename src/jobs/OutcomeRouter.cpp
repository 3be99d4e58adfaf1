/*
 * Gives each outcome to at most one place, trying the presenters in the order they registered and
 * falling back to the status line. Owners are held weakly, so a dead owner's entry is passed over.
 */
#include "OutcomeRouter.h"

#include <algorithm>

namespace loomcast {

OutcomeRouter::OutcomeRouter(QObject *parent) : QObject(parent) {}

void OutcomeRouter::addPresenter(QObject *owner, Presenter presenter)
{
    removePresenter(owner);
    m_presenters.append({owner, std::move(presenter)});
    connect(owner, &QObject::destroyed, this, [this, owner] { removePresenter(owner); });
}

void OutcomeRouter::removePresenter(QObject *owner)
{
    // Qt clears QPointers before it emits destroyed, so comparing addresses alone would leave a
    // dying owner's entry behind.
    m_presenters.removeIf([owner](const Presenting &p) { return p.owner.isNull() || p.owner == owner; });
}

void OutcomeRouter::setStatusLine(QObject *owner, StatusLine line)
{
    m_statusOwner = owner;
    m_statusLine = std::move(line);
}

bool OutcomeRouter::isHostShown(const QString &host) const
{
    // A presenter without an `isShown` callback does not count here, though `route` treats it as
    // shown.
    return std::any_of(m_presenters.cbegin(), m_presenters.cend(), [&host](const Presenting &p) {
        return p.owner && p.presenter.host == host && p.presenter.isShown && p.presenter.isShown();
    });
}

void OutcomeRouter::route(const QString &host, QObject *origin, const TransferOutcome &outcome)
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
        // The origin had its turn above, so reaching this loop means it was not shown.
        if (p.owner != origin && !p.presenter.ownOnly && p.presenter.host == host && shown(p)) {
            p.presenter.show(outcome, false);
            return;
        }
    }
    if (m_statusOwner && m_statusLine)
        m_statusLine(host, outcome);
}

} // namespace loomcast
