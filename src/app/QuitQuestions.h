#pragma once

// What a quit asks while work runs:
//  - "Quit Loomcast?" names the running work, with Cancel the default. It follows the work while
//    it is open: what has ended leaves its text, and when nothing runs any more it closes and the
//    quit goes ahead, as a quit with nothing running does.
//  - For work that cannot be stopped safely (a firmware update, a card being written) the quit
//    waits ("Quit When Done"): a notice says that Loomcast will quit once that work has ended and
//    lets the user take the quit back ("Don't Quit").
//  - When that work fails, the failure is shown before the program ends; the quit then waits for
//    the user's OK (or is taken back).
// It ends nothing itself: `quitConfirmed` asks the shell to quit now.

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QMessageBox;
class QPushButton;
class QWidget;

namespace loomcast {

class Alert;
class JobList;
struct TransferOutcome;
enum class JobKind;

class QuitQuestions : public QObject
{
    Q_OBJECT
public:
    // `nameOf` gives an adapter's name for its host; `over` the window a question opens over.
    QuitQuestions(JobList &jobs, std::function<QString(const QString &)> nameOf, std::function<QWidget *()> over,
                  QObject *parent = nullptr);
    ~QuitQuestions() override;

    // Asks "Quit Loomcast?" (work must be running), or brings forward what is open.
    void ask();
    // The quit waits for work that cannot be stopped (until it has ended or is taken back).
    bool isWaiting() const { return m_waiting; }
    // The program ends now: everything open closes without answering.
    void closeAll();

signals:
    // The user wants to quit, and nothing (more) is to be waited for.
    void quitConfirmed();

private:
    QString runningText() const;
    QString waitingText() const;
    void refreshQuestion();
    void setQuitButton(bool mustFinish);
    void waitForWork();
    void checkWaiting();
    void noteEnded(JobKind kind, const TransferOutcome &ending);
    void showFailures();
    void takeBack();
    void closeSilently(QWidget *dialog);

    JobList &m_jobs;
    std::function<QString(const QString &)> m_nameOf;
    std::function<QWidget *()> m_over;
    QPointer<QMessageBox> m_question;
    QPointer<QPushButton> m_quitButton;
    bool m_questionMustFinish = false;
    QPointer<Alert> m_notice;
    QPointer<Alert> m_failure;
    bool m_waiting = false;
    QStringList m_failures;
};

} // namespace loomcast
