#pragma once

// The setup window's content: header (title, step label, close button, progress bar), a
// stacked area with one page per wizard step (SetupPages.h), the footer the pages share, and
// the two confirmations (erase, cancel writing).
//
//   options.makeSetupWindow = [&jobs] { return ConfigView::create(&jobs); };  // main(), once
//
// Tests hand in their own store and model: `ConfigView view(&store, &model);`.

#include "flash_store/FlashStore.h"
#include "setup/SetupViewModel.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace loomcast {

class SetupPage;

class ConfigView : public QWidget
{
    Q_OBJECT
public:
    // Uses `store` and `model` without owning them.
    ConfigView(FlashStore *store, SetupViewModel *model, QWidget *parent = nullptr);
    // A window with its own flash store and wizard model (the system's services); a card write
    // is on `jobs` (the application's job list) while it runs.
    static ConfigView *create(JobList *jobs, QWidget *parent = nullptr);

    SetupViewModel *model() const { return m_vm; }
    FlashStore *store() const { return m_store; }
    // The page of the current step, and its buttons in the footer (tests find widgets in them).
    QWidget *screen() const;
    QWidget *footerPart() const;
    QPushButton *backButton() const { return m_back; }

    // "Step 5/7: WLAN", empty where the header shows no step label.
    static QString stepLabel(const SetupViewModel &model);
    // "31.9 GB - /dev/sdb"
    static QString sizeLine(const FlashableDisk &disk);
    // 0.999 → "99%"
    static QString percentText(double progress);
    // Shows "Min. 8 Zeichen" for 1 to 7 user-perceived characters.
    static bool passwordTooShort(const QString &password);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onModelChanged();
    void showPage(SetupStep::Case step);
    SetupPage *page(SetupStep::Case step);
    void presentAlerts();
    // Closes the window once a cancelled write has wound down, when a close waits for that.
    void closeWhenIdle();

    QPointer<FlashStore> m_store;
    QPointer<SetupViewModel> m_vm;
    QLabel *m_stepLabel = nullptr;
    QWidget *m_progressBar = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_footer = nullptr;
    QHBoxLayout *m_footerRow = nullptr;
    QPushButton *m_back = nullptr;
    QHash<SetupStep::Case, SetupPage *> m_made;
    SetupPage *m_current = nullptr;
    QPointer<QWidget> m_eraseAlert;
    QPointer<QWidget> m_cancelAlert;
    // A close (or quit) waits for the answer to "Cancel Writing?".
    bool m_closeAfterCancel = false;
    // The write was cancelled for a close: the window closes when the write has ended.
    bool m_closeWhenIdle = false;
    // The close came from quitting the program, which goes on once the window has closed.
    bool m_quitAfterClose = false;
    // The program is quitting right now: its windows are being closed.
    bool m_inQuit = false;
};

} // namespace loomcast
