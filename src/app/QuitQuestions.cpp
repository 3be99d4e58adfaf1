/*
 * Takes a quit through up to three dialogs: the question, a notice while unstoppable work ends,
 * and an alert if that work failed. The job list drives them: each jobsChanged updates an open
 * question and checks a waiting quit, and workEnded collects the failures to show. m_waiting is
 * true from the choice to wait until the quit is confirmed or taken back, so it also covers the
 * failure alert. A failure must be noted before the jobsChanged that finds no such work left, or
 * the quit goes ahead without showing it.
 */
#include "QuitQuestions.h"

#include "common/Logging.h"
#include "jobs/JobList.h"
#include "ui_kit/Alert.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/PlainText.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

namespace loomcast {

namespace {

// Sets the question's sentences, wide enough to read as sentences whatever they name (a message
// box takes its width from its title-like first line alone, and lays itself out anew with each
// text).
void setQuestionText(QMessageBox *box, const QString &text)
{
    constexpr int width = 380;
    PlainText::setInformativeText(box, text);
    // An empty spacer in a new last row, across all columns, holds the grid at 380 pixels or more.
    // It is added after the text, because setting the text rebuilds the layout.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

} // namespace

QuitQuestions::QuitQuestions(JobList &jobs, std::function<QString(const QString &)> nameOf,
                             std::function<QWidget *()> over, QObject *parent)
    : QObject(parent), m_jobs(jobs), m_nameOf(std::move(nameOf)), m_over(std::move(over))
{
    connect(&m_jobs, &JobList::jobsChanged, this, [this] {
        refreshQuestion();
        checkWaiting();
    });
    connect(&m_jobs, &JobList::workEnded, this,
            [this](JobKind kind, const QString &, const TransferOutcome &ending) { noteEnded(kind, ending); });
}

QuitQuestions::~QuitQuestions()
{
    // The dialogs open over the window m_over gives and are not owned here, so they are closed
    // before this object goes.
    closeAll();
}

QString QuitQuestions::runningText() const
{
    QString text = tr("Still running: %1.").arg(m_jobs.describe(m_nameOf));
    if (m_jobs.hasWorkToFinish()) {
        // This description opens a sentence, so its first letter is raised. The check above
        // ensures that there is work to name, as waited[0] needs a text that is not empty.
        QString waited = m_jobs.describe(m_nameOf, true);
        waited[0] = waited[0].toUpper();
        text += QLatin1Char(' ') +
                tr("%1 cannot be stopped safely. Loomcast can quit as soon as it has ended.").arg(waited);
    } else {
        text += QLatin1Char(' ') + tr("Quitting now stops it.");
    }
    return text;
}

QString QuitQuestions::waitingText() const
{
    return tr("Loomcast will quit as soon as this has ended: %1.").arg(m_jobs.describe(m_nameOf, true));
}

void QuitQuestions::ask()
{
    // One question at a time: asking again brings forward what is open.
    for (QWidget *open : {static_cast<QWidget *>(m_question.data()), static_cast<QWidget *>(m_failure.data()),
                          static_cast<QWidget *>(m_notice.data())}) {
        if (open) {
            open->raise();
            open->activateWindow();
            return;
        }
    }
    auto *ask = new QMessageBox(QMessageBox::Warning, tr("Quit Loomcast?"), tr("Quit Loomcast?"), {}, m_over());
    ask->setObjectName(QStringLiteral("quit-during-work"));
    ask->setTextFormat(Qt::PlainText);
    setQuestionText(ask, runningText());
    // Return (what a user presses to get a question out of the way) and Escape keep the work.
    QPushButton *cancel = ask->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Set before setQuitButton, which adds its button through m_question.
    m_question = ask;
    setQuitButton(m_jobs.hasWorkToFinish());
    ask->setDefaultButton(cancel);
    ask->setEscapeButton(cancel);
    connect(ask, &QDialog::finished, this, [this, ask] {
        // The null check matters: with no quit button and no clicked button, the comparison alone
        // would take two nulls for a match.
        if (!m_quitButton || ask->clickedButton() != m_quitButton)
            return;
        // The flag follows the button as last set, not as first shown. If a firmware update starts
        // while the question offers "Quit", the button becomes "Quit When Done" and this branch
        // waits.
        if (m_questionMustFinish)
            waitForWork();
        else
            emit quitConfirmed();
    });
    presentDialog(ask);
    cancel->setFocus();
}

void QuitQuestions::setQuitButton(bool mustFinish)
{
    // A new question has no button yet, so it gets one even when the flag left from the last
    // question already matches.
    if (m_quitButton && mustFinish == m_questionMustFinish)
        return;
    if (m_quitButton) {
        m_question->removeButton(m_quitButton);
        // removeButton only takes the button out of the box; deleting it also clears the pointer.
        delete m_quitButton.data();
    }
    m_questionMustFinish = mustFinish;
    m_quitButton = mustFinish ? m_question->addButton(tr("Quit When Done"), QMessageBox::AcceptRole)
                              : m_question->addButton(tr("Quit"), QMessageBox::DestructiveRole);
}

void QuitQuestions::refreshQuestion()
{
    if (!m_question)
        return;
    if (!m_jobs.isActive()) {
        // What the question named has ended: the quit goes ahead as one with nothing running.
        qCInfo(lcApp) << "The running work ended while the quit question was open";
        closeSilently(m_question);
        emit quitConfirmed();
        return;
    }
    setQuitButton(m_jobs.hasWorkToFinish());
    setQuestionText(m_question, runningText());
}

void QuitQuestions::waitForWork()
{
    qCInfo(lcApp) << "Quitting once the running work has ended";
    // Set before checkWaiting below, which does nothing without it.
    m_waiting = true;
    m_failures.clear();
    auto *notice = new Alert({tr("Quit When Done"), waitingText(), {{tr("Don't Quit"), Alert::Cancel}}}, m_over());
    notice->setObjectName(QStringLiteral("quit-when-done"));
    connect(notice, &Alert::answered, this, &QuitQuestions::takeBack);
    m_notice = notice;
    presentDialog(notice);
    // The work may have ended before the notice opened. With no further jobsChanged to come, the
    // notice would otherwise stay open.
    checkWaiting();
}

void QuitQuestions::noteEnded(JobKind kind, const TransferOutcome &ending)
{
    // A partial outcome counts as well as a failure, as only success is left out; an outcome
    // without a message has nothing to show.
    if (m_waiting && JobList::mustFinish(kind) && ending.kind != TransferOutcome::Kind::success &&
        !ending.message.isEmpty())
        m_failures.append(ending.message);
}

void QuitQuestions::checkWaiting()
{
    // With the failure alert open, the decision is the user's: later job changes neither confirm
    // the quit nor open a second alert.
    if (!m_waiting || m_failure)
        return;
    if (m_jobs.hasWorkToFinish()) {
        if (m_notice)
            m_notice->setMessage(waitingText());
        return;
    }
    closeSilently(m_notice);
    if (m_failures.isEmpty()) {
        // Cleared before the signal, so that a job change during its handling cannot confirm the
        // quit again.
        m_waiting = false;
        emit quitConfirmed();
        return;
    }
    showFailures();
}

void QuitQuestions::showFailures()
{
    qCInfo(lcApp) << "The work the quit waited for failed; the quit waits for the user";
    const QString message =
        m_failures.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + tr("Loomcast quits when you click OK.");
    auto *failure = new Alert(
        {tr("Before Loomcast Quits"), message, {{tr("Don't Quit"), Alert::Cancel}, {tr("OK"), Alert::Default}}},
        m_over());
    failure->setObjectName(QStringLiteral("quit-after-failure"));
    connect(failure, &Alert::answered, this, [this](int button) {
        // Buttons count from 0 in the order given above: 1 is "OK", and any other answer takes the
        // quit back.
        if (button != 1) {
            takeBack();
            return;
        }
        m_waiting = false;
        m_failures.clear();
        emit quitConfirmed();
    });
    m_failure = failure;
    presentDialog(failure);
}

void QuitQuestions::takeBack()
{
    if (!m_waiting)
        return;
    qCInfo(lcApp) << "The quit was taken back";
    m_waiting = false;
    m_failures.clear();
    closeSilently(m_notice);
    closeSilently(m_failure);
}

// A null dialog is fine: the cast gives null and nothing happens. Without the disconnect,
// rejecting the notice could run takeBack as if the user had answered.
void QuitQuestions::closeSilently(QWidget *dialog)
{
    auto *d = qobject_cast<QDialog *>(dialog);
    if (!d)
        return;
    // Nothing answers for the user: what it would do goes before it closes.
    d->disconnect(this);
    d->reject();
}

void QuitQuestions::closeAll()
{
    m_waiting = false;
    m_failures.clear();
    closeSilently(m_question);
    closeSilently(m_notice);
    closeSilently(m_failure);
}

} // namespace loomcast
