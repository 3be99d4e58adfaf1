#pragma once

// The setup window's content: header (title, step label, close button, progress bar), the
// screen of the wizard's current step and the two confirmations (erase, cancel writing).
//
//   registerSetupWindow(router);                 // the shell, once
//   WindowRouter::openWindow("setup");           // the toolbar's "Setup" button
//
// Tests hand in their own store and model: `ConfigView view(&store, &model);`.

#include "flash_store/FlashStore.h"
#include "setup/SetupViewModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace loomcast {

class WindowRouter;

class ConfigView : public QWidget
{
    Q_OBJECT
public:
    // Uses `store` and `model` without owning them.
    ConfigView(FlashStore *store, SetupViewModel *model, QWidget *parent = nullptr);
    // A window with its own flash store and wizard model (the system's services).
    static ConfigView *create(QWidget *parent = nullptr);

    SetupViewModel *model() const { return m_vm; }
    FlashStore *store() const { return m_store; }
    // The widget of the current step (tests find buttons in it).
    QWidget *screen() const { return m_screen; }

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
    void changeEvent(QEvent *event) override;

private:
    void onModelChanged();
    void rebuildScreen();
    void refresh();
    void presentAlerts();

    QWidget *modeSelectionScreen();
    QWidget *platformScreen();
    QWidget *downloadScreen();
    QWidget *diskScreen();
    QWidget *wifiScreen();
    QWidget *checklistScreen();
    QWidget *flashingScreen();
    QWidget *successScreen();
    QWidget *errorScreen(const QString &message);
    QWidget *usbSearchScreen();
    QWidget *usbResultScreen();

    QPointer<FlashStore> m_store;
    QPointer<SetupViewModel> m_vm;
    QLabel *m_stepLabel = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_progressBar = nullptr;
    QVBoxLayout *m_area = nullptr;
    QWidget *m_screen = nullptr;
    SetupStep m_shownStep = SetupStep(SetupStep::Case::error, QStringLiteral("\x01"));
    QList<std::function<void()>> m_updaters; // refresh the current screen's changing parts
    QPointer<QWidget> m_eraseAlert;
    QPointer<QWidget> m_cancelAlert;
    bool m_closeAfterCancel = false;
};

// Registers the "setup" window kind: one window, made anew after it was closed.
void registerSetupWindow(WindowRouter &router);

} // namespace loomcast
