/*
 * Shows the outcome of sending Wi-Fi settings over USB. The constructor makes one set of widgets
 * for all outcomes, and sync() reads two flags of the model and rewrites symbol, texts, font and
 * buttons to match. Because the same page can show a failure first and a success later, both
 * branches of sync() must set the same properties, or values from the earlier outcome would
 * remain.
 */
#include "setup/ui/SetupPages.h"

#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace loomcast {

using namespace SetupWidgets;

// How sending the Wi-Fi settings over USB ended: set up, saved (the connection dropped while
// the adapter restarted) or failed.
UsbResultPage::UsbResultPage(SetupViewModel *model, FlashStore *store) : SetupPage(model, store)
{
    auto *content = new QWidget;
    auto *layout = column(content, 18);
    m_symbol = symbol(QStringLiteral("checkmark.circle.fill"), 70, ColorRole::Green);
    layout->addWidget(m_symbol);
    m_title = centred(text({}, TextStyle::Title, ColorRole::Primary, QFont::Bold));
    layout->addWidget(m_title);
    m_message = centred(text({}, TextStyle::Body, ColorRole::Secondary), 420);
    layout->addWidget(m_message, 0, Qt::AlignHCenter);
    setContent(content);

    m_cancel = plainButton(tr("Abbrechen"));
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    onClick(m_cancel, &SetupViewModel::reset);
    m_retry = footerButton(tr("Erneut versuchen"), true);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    onClick(m_retry, &SetupViewModel::goBack);
    m_done = footerButton(tr("Fertig"), true);
    m_done->setObjectName(QStringLiteral("doneButton"));
    onClick(m_done, &SetupViewModel::reset);
    setFooter(false, m_cancel, {m_retry, m_done});
    // Must stay last: it runs sync() at once, which uses the labels and all three buttons without
    // null checks.
    bind();
}

void UsbResultPage::sync()
{
    if (!m_vm)
        return;
    // Success wins over the network error flag. With success false and the network error true,
    // nothing counts as failed: the page shows the green check mark at 60 points and the
    // "gespeichert" texts. Only with both false does the failure branch run.
    const bool failed = !m_vm->usbWifiSuccess() && !m_vm->usbWifiIsNetworkError();
    const bool setUp = m_vm->usbWifiSuccess();
    if (failed) {
        m_symbol->setSymbol(QStringLiteral("wifi.exclamationmark"));
        m_symbol->setPixels(Symbols::pixelSizeForPoints(60));
        m_symbol->setRole(ColorRole::Orange);
        m_title->setText(tr("WLAN konnte nicht eingerichtet werden"));
        m_message->setText(tr("Die WLAN-Einstellungen konnten nicht übernommen werden. Bitte überprüfe den "
                              "Netzwerknamen und das Passwort und versuche es erneut."));
    } else {
        m_symbol->setSymbol(QStringLiteral("checkmark.circle.fill"));
        m_symbol->setPixels(Symbols::pixelSizeForPoints(setUp ? 70 : 60));
        m_symbol->setRole(ColorRole::Green);
        m_title->setText(setUp ? tr("WLAN eingerichtet!") : tr("WLAN-Einstellungen gespeichert"));
        m_message->setText(setUp ? tr("Das Gerät wurde erfolgreich konfiguriert. Trenne das USB-Kabel, stecke das "
                                      "Gerät in deine Stickmaschine und schalte es ein.")
                                 : tr("Die WLAN-Einstellungen wurden gespeichert. Das Gerät startet neu und ist in "
                                      "wenigen Momenten in der App verfügbar."));
    }
    m_title->setFont(Theme::font(failed || !setUp ? TextStyle::Title2 : TextStyle::Title, QFont::Bold));
    // The texts differ in length, so the height needed at the label's width of 420 is worked out
    // again, after setText(), to keep the last lines from being cut off.
    m_message->setMinimumHeight(m_message->heightForWidth(420));
    m_cancel->setVisible(failed);
    m_retry->setVisible(failed);
    m_done->setVisible(!failed);
}

} // namespace loomcast
