/*
 * Edits the network name and password held by the model, in one form for both setup modes. Typing,
 * the eye button and the skip check box only call setters on the model; sync() then brings the
 * fields, hints and footer button in line with it. To keep this circle from feeding itself, the
 * fields report only edits by the user, and sync() blocks the check box's signals while it sets
 * it. The skip check box exists only outside the USB mode, so sync() creates and deletes it as the
 * mode changes.
 */
#include "setup/ui/SetupPages.h"

#include "setup/ui/ConfigView.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"

#include <QAction>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace loomcast {

using namespace SetupWidgets;

// The Wi-Fi form of both modes: a new installation can skip it for later, the USB mode sends
// the values at once ("Übernehmen").
WifiPage::WifiPage(SetupViewModel *model, FlashStore *store) : SetupPage(model, store)
{
    auto *content = new QWidget;
    m_layout = column(content, 20);
    // Replaces the padding of 32 that column() sets at the top and bottom with 16; the sides keep
    // 32.
    m_layout->setContentsMargins(32, 16, 32, 16);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(symbol(QStringLiteral("wifi"), 40, ColorRole::Accent));
    heading->addWidget(centred(text(tr("WLAN einrichten"), TextStyle::Title3, ColorRole::Primary, QFont::Medium)));
    heading->addWidget(centred(text(tr("Gib die Zugangsdaten für das Netzwerk ein, mit dem sich das Gerät "
                                       "verbinden soll."),
                                    TextStyle::Subheadline, ColorRole::Secondary),
                               450),
                       0, Qt::AlignHCenter);
    m_layout->addLayout(heading);

    auto *box = new QGroupBox;
    m_box = box;
    box->setObjectName(QStringLiteral("credentials"));
    box->setFixedWidth(480);
    auto *fields = new QVBoxLayout(box);
    fields->setContentsMargins(16, 16, 16, 16);
    fields->setSpacing(15);
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(symbol(QStringLiteral("network"), Theme::pointSize(TextStyle::Caption), ColorRole::Secondary));
    nameRow->addWidget(text(tr("Netzwerkname"), TextStyle::Caption, ColorRole::Secondary));
    nameRow->addStretch();
    fields->addLayout(nameRow);
    // Item 0 is nameRow, added just above; it gets the same spacing of 4 as the password row.
    fields->itemAt(0)->layout()->setSpacing(4);
    m_ssid = new QLineEdit;
    m_ssid->setObjectName(QStringLiteral("ssidField"));
    m_ssid->setPlaceholderText(tr("Netzwerkname eingeben"));
    m_ssid->setAccessibleName(tr("Netzwerkname"));
    // textEdited fires for typing but not for setText(), so the values sync() writes into the
    // field are not sent back to the model. With textChanged they would be.
    connect(m_ssid, &QLineEdit::textEdited, this, [this](const QString &value) {
        if (m_vm)
            m_vm->setWifiSSID(value);
    });
    fields->addWidget(m_ssid);
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    fields->addWidget(line);
    auto *passRow = new QHBoxLayout;
    passRow->setSpacing(4);
    passRow->addWidget(symbol(QStringLiteral("lock"), Theme::pointSize(TextStyle::Caption), ColorRole::Secondary));
    passRow->addWidget(text(tr("WLAN-Passwort"), TextStyle::Caption, ColorRole::Secondary));
    passRow->addStretch();
    m_hint = text(tr("Min. 8 Zeichen"), TextStyle::Caption2, ColorRole::Red);
    m_hint->setObjectName(QStringLiteral("passwordHint"));
    passRow->addWidget(m_hint);
    fields->addLayout(passRow);
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setPlaceholderText(tr("Passwort"));
    m_password->setAccessibleName(tr("WLAN-Passwort"));
    connect(m_password, &QLineEdit::textEdited, this, [this](const QString &value) {
        if (m_vm)
            m_vm->setWifiPassword(value);
    });
    // The icon starts empty because it depends on whether the password is shown; sync() sets it
    // together with the tooltip.
    m_eye = m_password->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_eye->setObjectName(QStringLiteral("eyeButton"));
    // Only flips the model's flag. The echo mode follows in sync(), so the field and the icon
    // cannot disagree.
    connect(m_eye, &QAction::triggered, this, [this] {
        if (m_vm)
            m_vm->setShowPassword(!m_vm->showPassword());
    });
    fields->addWidget(m_password);
    // Unlike m_hint, whose text is fixed, this line takes its text from the model and is hidden
    // while that is empty.
    m_controlHint = text({}, TextStyle::Caption2, ColorRole::Red);
    m_controlHint->setWordWrap(true);
    fields->addWidget(m_controlHint);
    m_opacity = new QGraphicsOpacityEffect(box);
    box->setGraphicsEffect(m_opacity);
    m_layout->addWidget(box, 0, Qt::AlignHCenter);

    m_menuHint = new QWidget;
    m_menuHint->setFixedWidth(480);
    auto *menuLayout = new QHBoxLayout(m_menuHint);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    menuLayout->setSpacing(4);
    menuLayout->addWidget(symbol(QStringLiteral("wifi"), Theme::pointSize(TextStyle::Caption), ColorRole::Secondary));
    auto *menuText = text(tr("Den WLAN-Namen findest du in der Menüleiste oben rechts unter dem WLAN-Symbol."),
                          TextStyle::Caption, ColorRole::Secondary);
    menuText->setWordWrap(true);
    menuLayout->addWidget(menuText, 1);
    m_layout->addWidget(m_menuHint, 0, Qt::AlignHCenter);
    setContent(content);

    m_primary = footerButton(tr("Weiter"), true);
    m_primary->setObjectName(QStringLiteral("nextButton"));
    onClick(m_primary, &SetupViewModel::continueFromWiFiForm);
    setFooter(true, nullptr, {m_primary});
    // The first sync() runs here and inserts the check box relative to m_menuHint, so the layout
    // must be complete by now.
    bind();
}

void WifiPage::sync()
{
    if (!m_vm)
        return;
    const bool usb = m_vm->setupMode() == SetupMode::usbWifi;
    // The check box belongs to the new installation only: the USB mode has nothing to skip.
    if (usb && m_skip) {
        // Deleting the widget also takes it out of the layout and clears the QPointer, so a later
        // switch back to a new installation makes a fresh one.
        delete m_skip;
    } else if (!usb && !m_skip) {
        m_skip = new QCheckBox(tr("WLAN später per USB einrichten"));
        m_skip->setObjectName(QStringLiteral("skipWiFi"));
        m_skip->setFont(Theme::font(TextStyle::Subheadline));
        m_skip->setFixedWidth(480);
        connect(m_skip, &QCheckBox::toggled, this, [this](bool skip) {
            if (m_vm)
                m_vm->setSkipWiFi(skip);
        });
        // The heading is at index 0, the credentials box at 1 and the menu hint at 2, so the check
        // box goes in at 2 and the hint moves to 3.
        m_layout->insertWidget(m_layout->indexOf(m_menuHint), m_skip, 0, Qt::AlignHCenter);
    }
    // setText() moves the cursor to the end. Typing in the middle of the name changes the model
    // and so leads back here; the comparison leaves the field alone then, and the cursor stays
    // where the user is typing. The password below is handled the same way.
    if (m_ssid->text() != m_vm->wifiSSID())
        m_ssid->setText(m_vm->wifiSSID());
    if (m_password->text() != m_vm->wifiPassword())
        m_password->setText(m_vm->wifiPassword());
    const bool shown = m_vm->showPassword();
    m_password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    Symbols::setIcon(m_eye, m_password, shown ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                     ColorRole::Secondary);
    m_eye->setToolTip(shown ? tr("Passwort verbergen") : tr("Passwort anzeigen"));
    m_hint->setVisible(ConfigView::passwordTooShort(m_vm->wifiPassword()));
    m_controlHint->setText(m_vm->wifiInputHint());
    m_controlHint->setVisible(!m_vm->wifiInputHint().isEmpty());
    const bool skipped = m_vm->skipWiFi();
    m_box->setEnabled(!skipped);
    m_opacity->setOpacity(skipped ? 0.4 : 1.0);
    // A newly made check box starts unchecked, so this also gives it the model's value. Without
    // the blocker, setChecked() would emit toggled and call setSkipWiFi() from within sync().
    if (m_skip && m_skip->isChecked() != skipped) {
        const QSignalBlocker block(m_skip);
        m_skip->setChecked(skipped);
    }
    m_menuHint->setVisible(!skipped);
    const bool applying = m_vm->isApplyingWifiUSB();
    // The running transfer comes first, then the mode: the USB mode reads "Übernehmen" when idle,
    // a new installation "Weiter".
    m_primary->setText(applying ? tr("Wird übernommen…") : usb ? tr("Übernehmen") : tr("Weiter"));
    // Disabled during a transfer even when the input is valid, so that the same values are not
    // submitted twice.
    m_primary->setEnabled(!applying && m_vm->validateWiFiInput());
}

} // namespace loomcast
