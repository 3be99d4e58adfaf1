#pragma once

#include "TransferOutcome.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace loomcast {

// Says each piece of work's outcome where the user is: to the screen that started it while that
// screen is shown, else to another shown screen of the same adapter, else in the main window's
// status line; the tone comes from the outcome's kind. The application owns one; the job list
// hands it the outcomes of ended jobs, and the screens register as presenters. Lives on the main
// thread.
class OutcomeRouter : public QObject
{
    Q_OBJECT
public:
    // A screen that can show outcomes of one adapter. `own` tells whether the work was its own.
    struct Presenter
    {
        QString host;
        std::function<bool()> isShown;
        std::function<void(const TransferOutcome &, bool own)> show;
        // Shows only outcomes of its own work (a sheet that follows one job).
        bool ownOnly = false;
    };
    using StatusLine = std::function<void(const QString &host, const TransferOutcome &)>;

    explicit OutcomeRouter(QObject *parent = nullptr);

    // `owner` presents while it lives (or until `removePresenter`).
    void addPresenter(QObject *owner, Presenter presenter);
    void removePresenter(QObject *owner);
    // The main window's status line, while `owner` lives.
    void setStatusLine(QObject *owner, StatusLine line);
    // A screen of `host` is shown (the adapter the user looks at).
    bool isHostShown(const QString &host) const;
    // Says `outcome` of work on `host` that `origin` started (see the class comment).
    void route(const QString &host, QObject *origin, const TransferOutcome &outcome);

private:
    struct Presenting
    {
        QPointer<QObject> owner;
        Presenter presenter;
    };

    QList<Presenting> m_presenters;
    QPointer<QObject> m_statusOwner;
    StatusLine m_statusLine;
};

} // namespace loomcast
