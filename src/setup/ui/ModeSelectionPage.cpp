/*
 * Offers the two ways into the setup as large cards, each tied to one model method. The page lays
 * itself out and calls neither setContent(), setFooter() nor bind(): its contents are fixed, so it
 * has no model or store signals to follow.
 */
#include "setup/ui/SetupPages.h"

#include "ui_kit/SymbolLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace loomcast {

using namespace SetupWidgets;

// The first step: two cards, "New Installation" and "Wi-Fi via USB"; no footer.
ModeSelectionPage::ModeSelectionPage(SetupViewModel *model, FlashStore *store) : SetupPage(model, store)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 20, 0, 0);
    layout->setSpacing(30);
    layout->addWidget(centred(text(tr("Welcome to Loomcast"), TextStyle::LargeTitle, ColorRole::Primary, QFont::Bold)));
    layout->addWidget(
        centred(text(tr("Please choose how you want to proceed."), TextStyle::Body, ColorRole::Secondary)));
    auto *row = new QHBoxLayout;
    row->setSpacing(28);
    row->addStretch();
    // One entry holds all that differs between the cards, including the model method to call, so
    // the loop below can build and connect them alike.
    struct Card
    {
        QString symbol;
        ColorRole colour;
        QString title, subtitle, name;
        void (SetupViewModel::*action)();
    };
    const QList<Card> cards{
        {QStringLiteral("sdcard.fill"), ColorRole::Accent, tr("New Installation"),
         tr("Flash a new SD card with the Loomcast OS."), QStringLiteral("newInstallation"),
         &SetupViewModel::chooseNewInstallation},
        {QStringLiteral("cable.connector.horizontal"), ColorRole::Blue, tr("Wi-Fi via USB"),
         tr("Update Wi-Fi on an existing device — connect via USB cable."), QStringLiteral("wifiViaUsb"),
         &SetupViewModel::chooseWiFiOverUSB},
    };
    for (const Card &card : cards) {
        auto *button = new CardButton;
        button->setObjectName(card.name);
        // These texts go to screen readers only; the visible ones are the labels added below.
        button->setTexts(card.title, card.subtitle);
        button->setFixedSize(185, 180);
        // The layout belongs to the button, so the labels added to it become the button's
        // children, which is where finish() looks for them.
        auto *inner = new QVBoxLayout(button);
        inner->setSpacing(12);
        inner->addStretch();
        inner->addWidget(symbol(card.symbol, 36, card.colour));
        inner->addWidget(centred(text(card.title, TextStyle::Headline)));
        auto *subtitle = centred(text(card.subtitle, TextStyle::Caption, ColorRole::Secondary));
        subtitle->setContentsMargins(8, 0, 8, 0);
        inner->addWidget(subtitle);
        inner->addStretch();
        // Comes after the last label, because finish() only reaches labels that exist when it
        // runs.
        button->finish();
        onClick(button, card.action);
        row->addWidget(button);
    }
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
}

} // namespace loomcast
