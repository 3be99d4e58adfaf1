/*
 * Declares the wizard's pages, widgets that take the model and the store in their constructor and
 * show one step. Pages whose screen follows the state override sync() and keep pointers to the
 * widgets it updates; ModeSelectionPage, ChecklistPage and SuccessPage inherit the empty one.
 * State flows from the model through sync() into the widgets, and input goes back through calls on
 * the model. Where a constructor calls bind(), sync() runs at once, so the widgets it uses must
 * exist by then.
 */
#pragma once

// The wizard's step pages, one class per step (`ConfigView` shows the page of the current step):
//
//     modeSelection → ModeSelectionPage     preFlashInfo    → ChecklistPage
//     platformSelection → PlatformPage      flashing        → FlashingPage
//     download → DownloadPage               success         → SuccessPage
//     scanDisk → DiskPage                   error           → ErrorPage
//     wifiConfig → WifiPage                 usbDeviceSearch → UsbSearchPage
//                                           usbWifiResult   → UsbResultPage

#include "setup/ui/SetupPage.h"

#include <QList>

class QCheckBox;
class QGraphicsOpacityEffect;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QVariantAnimation;

namespace loomcast {

class Spinner;

class ModeSelectionPage : public SetupPage
{
    Q_OBJECT
public:
    ModeSelectionPage(SetupViewModel *model, FlashStore *store);
};

class PlatformPage : public SetupPage
{
    Q_OBJECT
public:
    PlatformPage(SetupViewModel *model, FlashStore *store);

protected:
    void sync() override;

private:
    struct Card
    {
        QString platform;
        SetupWidgets::CardButton *button;
        SymbolLabel *cpu;
        QLabel *shortName;
        QPushButton *photo;
    };
    QList<Card> m_cards;
    QPushButton *m_next = nullptr;
};

class DownloadPage : public SetupPage
{
    Q_OBJECT
public:
    DownloadPage(SetupViewModel *model, FlashStore *store);

protected:
    void sync() override;

private:
    QLabel *m_detail = nullptr;
    QProgressBar *m_bar = nullptr;
    Spinner *m_spinner = nullptr;
    QLabel *m_initializing = nullptr;
};

class DiskPage : public SetupPage
{
    Q_OBJECT
public:
    DiskPage(SetupViewModel *model, FlashStore *store);

protected:
    void sync() override;

private:
    QListWidget *m_list = nullptr;
    QWidget *m_empty = nullptr;
    QPushButton *m_next = nullptr;
    QList<FlashableDisk> m_shown;
};

class WifiPage : public SetupPage
{
    Q_OBJECT
public:
    WifiPage(SetupViewModel *model, FlashStore *store);

protected:
    void sync() override;

private:
    // Kept so that sync() can insert the skip check box above m_menuHint when the mode changes
    // after construction.
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_box = nullptr;
    // Dims m_box while Wi-Fi is skipped; sync() also disables the box, so its fields take no input
    // then.
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QLineEdit *m_ssid = nullptr;
    QLineEdit *m_password = nullptr;
    QAction *m_eye = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_controlHint = nullptr;
    // Null whenever the check box does not exist: the QPointer clears itself when sync() deletes
    // it, and sync() tests that to decide whether to make a new one.
    QPointer<QCheckBox> m_skip; // the new installation's only
    QWidget *m_menuHint = nullptr;
    QPushButton *m_primary = nullptr;
};

class ChecklistPage : public SetupPage
{
    Q_OBJECT
public:
    ChecklistPage(SetupViewModel *model, FlashStore *store);
};

class FlashingPage : public SetupPage
{
    Q_OBJECT
public:
    FlashingPage(SetupViewModel *model, FlashStore *store);

protected:
    void sync() override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QGraphicsOpacityEffect *m_pulse = nullptr;
    QVariantAnimation *m_animation = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_under = nullptr;
    QPushButton *m_cancel = nullptr;
};

class SuccessPage : public SetupPage
{
    Q_OBJECT
public:
    SuccessPage(SetupViewModel *model, FlashStore *store);
};

class ErrorPage : public SetupPage
{
    Q_OBJECT
public:
    ErrorPage(SetupViewModel *model, FlashStore *store);

protected:
    void sync() override;

private:
    QLabel *m_message = nullptr;
};

class UsbSearchPage : public SetupPage
{
    Q_OBJECT
public:
    UsbSearchPage(SetupViewModel *model, FlashStore *store);

protected:
    void sync() override;

private:
    // Never shown together with m_waiting; both are hidden once a device is found and no search
    // runs.
    QWidget *m_searching = nullptr;
    QWidget *m_waiting = nullptr;
    QLabel *m_notFound = nullptr;
    QPushButton *m_again = nullptr;
};

class UsbResultPage : public SetupPage
{
    Q_OBJECT
public:
    UsbResultPage(SetupViewModel *model, FlashStore *store);

protected:
    void sync() override;

private:
    SymbolLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    // Shown when the settings were set up or saved; m_cancel and m_retry take its place after a
    // failure, so the footer holds all three and sync() only switches their visibility.
    QPushButton *m_done = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_retry = nullptr;
};

} // namespace loomcast
