/*
 * Builds the static page that reminds the user what to check: a symbol, two lines of text, a
 * fixed-width box of bullet rows and one footer button. All of it happens in the constructor, and
 * the page keeps no state of its own. A click on the button goes to SetupViewModel::startWriting;
 * the card write itself starts in confirmErase, which ConfigView calls once its erase alert is
 * accepted.
 */
#include "setup/ui/SetupPages.h"

#include "ui_kit/RoundedPanel.h"
#include "ui_kit/SymbolLabel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace loomcast {

using namespace SetupWidgets;

// The last check before writing; "Starten" is the page's default button.
ChecklistPage::ChecklistPage(SetupViewModel *model, FlashStore *store) : SetupPage(model, store)
{
    auto *content = new QWidget;
    auto *layout = column(content, 16);
    layout->addWidget(symbol(QStringLiteral("checklist.checked"), 40, ColorRole::Blue));
    layout->addWidget(centred(text(tr("Fast geschafft!"), TextStyle::Title3, ColorRole::Primary, QFont::Medium)));
    layout->addWidget(centred(text(tr("Alles ist vorbereitet. Bevor wir die SD-Karte beschreiben, bitte kurz "
                                      "folgendes prüfen:"),
                                   TextStyle::Subheadline, ColorRole::Secondary),
                              420),
                      0, Qt::AlignHCenter);
    auto *box = new RoundedPanel(ColorRole::ControlBackground, 1.0, 10);
    box->setObjectName(QStringLiteral("checklistBox"));
    box->setFixedWidth(420);
    auto *items = new QVBoxLayout(box);
    items->setContentsMargins(14, 14, 14, 14);
    items->setSpacing(8);
    const QStringList texts{
        tr("Stelle sicher, dass dein Computer genug Akku hat oder am Strom hängt."),
        tr("Verhindere, dass dein Computer während des Vorgangs in den Schlafmodus geht."),
        tr("Der Vorgang kann je nach SD-Karte und Kartenleser zwischen 7 und 30 Minuten dauern."),
        tr("Entferne die SD-Karte nicht, beende die App nicht und fahre deinen Computer nicht herunter."),
        tr("Zum Beschreiben der SD-Karte wird ein Hilfsprogramm installiert. Du wirst gebeten, das mit deinem "
           "Passwort zu bestätigen."),
    };
    for (const QString &item : texts) {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(text(QStringLiteral("•"), TextStyle::Callout, ColorRole::Secondary), 0, Qt::AlignTop);
        // The width left for an item is 372: the box's 420, less 28 for the two side margins of
        // 14, less 20 for the row spacing of 10 and the bullet. A change to the box width, margins
        // or spacing has to be carried over here.
        row->addWidget(wrapped(text(item, TextStyle::Callout), 420 - 28 - 20), 1);
        items->addLayout(row);
    }
    layout->addWidget(box, 0, Qt::AlignHCenter);
    setContent(content);

    auto *start = footerButton(tr("Starten"), true);
    start->setObjectName(QStringLiteral("startButton"));
    onClick(start, &SetupViewModel::startWriting);
    setFooter(true, nullptr, {start});
    // ConfigView gives this button the keyboard focus when the page comes up, and clicks it on
    // Return.
    setDefaultButton(start);
}

} // namespace loomcast
