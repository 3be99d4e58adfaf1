/*
 * Shows the search for a device on the USB cable and lets the user start it again. The button
 * launches the model's search; the model's changes come back through sync(), which picks the
 * spinner, the waiting hint or neither. The page keeps no search state of its own, so what it
 * shows depends only on the model's busy flag, found flag and error.
 */
#include "setup/ui/SetupPages.h"

#include "common/Async.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace loomcast {

using namespace SetupWidgets;

// Looks for the adapter on the USB cable: searching, waiting (with the not-found line after a
// failed search) or nothing once found.
UsbSearchPage::UsbSearchPage(SetupViewModel *model, FlashStore *store) : SetupPage(model, store)
{
    auto *content = new QWidget;
    auto *layout = column(content, 24);
    layout->addWidget(symbol(QStringLiteral("cable.connector.horizontal"), 50, ColorRole::Blue));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(8);
    titles->addWidget(centred(text(tr("Suche nach Gerät"), TextStyle::Title3, ColorRole::Primary, QFont::Medium)));
    titles->addWidget(centred(text(tr("Verbinde das Loomcast-Gerät über ein USB-Kabel mit diesem Computer und warte, "
                                      "bis es vollständig gestartet ist."),
                                   TextStyle::Subheadline, ColorRole::Secondary),
                              420),
                      0, Qt::AlignHCenter);
    layout->addLayout(titles);
    auto *status = new QWidget;
    // Hidden widgets take no room in a layout, so this reserves at least 80 pixels for the status
    // area even when both of its parts are hidden.
    status->setMinimumHeight(80);
    auto *statusLayout = new QVBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    m_searching = new QWidget;
    m_searching->setObjectName(QStringLiteral("searching"));
    auto *searchingLayout = new QVBoxLayout(m_searching);
    searchingLayout->setSpacing(10);
    searchingLayout->addWidget(new Spinner(Spinner::Regular), 0, Qt::AlignHCenter);
    searchingLayout->addWidget(
        centred(text(tr("Suche nach verbundenem Gerät…"), TextStyle::Caption, ColorRole::Secondary)));
    statusLayout->addWidget(m_searching);
    m_waiting = new QWidget;
    m_waiting->setObjectName(QStringLiteral("waitingHint"));
    auto *waitingLayout = new QVBoxLayout(m_waiting);
    waitingLayout->setSpacing(8);
    auto *hintBox = new QGroupBox;
    hintBox->setMaximumWidth(400);
    auto *hintRow = new QHBoxLayout(hintBox);
    hintRow->setContentsMargins(6, 6, 6, 6);
    hintRow->setSpacing(10);
    hintRow->addWidget(symbol(QStringLiteral("clock"), Theme::pointSize(TextStyle::Callout), ColorRole::Secondary), 0,
                       Qt::AlignTop);
    auto *hintText = text(tr("Es kann 30–60 Sekunden dauern, bis das Gerät nach dem Anschließen bereit ist. "
                             "Versuche es gleich noch einmal."),
                          TextStyle::Caption, ColorRole::Secondary);
    // The label needs its width in advance to work out its height: 400 for the box, less 12 for
    // the two side margins of 6, less 40 for the clock and the gap beside it, gives 348.
    hintRow->addWidget(wrapped(hintText, 400 - 12 - 40), 1);
    waitingLayout->addWidget(hintBox, 0, Qt::AlignHCenter);
    m_notFound = centred(text(tr("Kein Gerät gefunden — bitte USB-Verbindung prüfen und erneut versuchen."),
                              TextStyle::Caption, ColorRole::Orange),
                         380);
    m_notFound->setObjectName(QStringLiteral("notFound"));
    waitingLayout->addWidget(m_notFound, 0, Qt::AlignHCenter);
    statusLayout->addWidget(m_waiting);
    layout->addWidget(status);
    setContent(content);

    m_again = footerButton(tr("Erneut suchen"), true);
    m_again->setObjectName(QStringLiteral("searchAgain"));
    m_again->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise")));
    // onClick() takes only model methods that return nothing; the result of searchUSBDevice() has
    // to be handed to launch(), so this button has its own slot with its own check that the model
    // still exists.
    connect(m_again, &QPushButton::clicked, this, [this] {
        if (m_vm)
            launch(m_vm.data(), m_vm->searchUSBDevice());
    });
    setFooter(true, nullptr, {m_again});
    // Comes after setFooter() and all widgets, since the first sync() runs inside this call and
    // already needs m_again.
    bind();
}

void UsbSearchPage::sync()
{
    if (!m_vm)
        return;
    const bool busy = m_vm->isSearchingUSBDevice();
    m_searching->setVisible(busy);
    // While busy only the spinner shows. Idle without a device shows the hint, and idle with a
    // device found shows neither.
    m_waiting->setVisible(!busy && !m_vm->usbDeviceFound());
    // This label sits inside m_waiting, so an error left from an earlier search stays out of sight
    // while a new one runs, even though the label itself is set visible.
    m_notFound->setVisible(m_vm->usbDeviceSearchError().has_value());
    // Keeps a second search from being started with this button while one is running.
    m_again->setEnabled(!busy);
}

} // namespace loomcast
