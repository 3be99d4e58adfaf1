/*
 * Lets the user pick a board and stores its platform string in the model. The constructor makes
 * one card per entry of boardModels() and remembers the parts that change colour; a click only
 * sets the model's platform, and the model's change signal brings sync() to mark the matching
 * card. Each card also has a small button that opens a photo popover and leaves the choice alone.
 */
#include "setup/ui/SetupPages.h"

#include "ui_kit/RoundedPanel.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace loomcast {

using namespace SetupWidgets;

namespace {

// `platform` is the value stored in the model and also the card's object name; `resource` is the
// base name of the picture file. sync() compares platforms only, so two boards with the same one
// would both show as chosen.
struct BoardModel
{
    QString shortName, fullName, platform, photoTitle, resource;
};

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its order is the order of the cards.
const QList<BoardModel> &boardModels()
{
    static const QList<BoardModel> models{
        {QStringLiteral("Pi Zero W"), QStringLiteral("Raspberry Pi Zero W V1.1"), QStringLiteral("linux/armv6"),
         QStringLiteral("Pi Zero W — Rückseite"), QStringLiteral("board_zero_w")},
        {QStringLiteral("Pi Zero 2 W"), QStringLiteral("Raspberry Pi Zero 2 W"), QStringLiteral("linux/arm64"),
         QStringLiteral("Pi Zero 2 W — Rückseite"), QStringLiteral("board_zero2_w")},
    };
    return models;
}

// The photo popover of a model card; the project ships no photos, so a placeholder stands in
// unless a picture ":/boards/<resource>.png" is compiled in.
QWidget *photoPopover(const BoardModel &model, QWidget *anchor)
{
    // A popup closes on a click outside it, and WA_DeleteOnClose then frees it, so the caller has
    // nothing to clean up and should not keep the pointer.
    auto *popup = new QFrame(anchor, Qt::Popup);
    popup->setObjectName(QStringLiteral("photoPopover"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(text(model.photoTitle, TextStyle::Headline));
    const QPixmap photo(QStringLiteral(":/boards/%1.png").arg(model.resource));
    if (!photo.isNull()) {
        auto *picture = new QLabel;
        // Fits the picture into 280 by 320 without distortion: one of 1000 by 500 becomes 280 by
        // 140.
        picture->setPixmap(photo.scaled(280, 320, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        layout->addWidget(picture);
    } else {
        auto *placeholder = new RoundedPanel(ColorRole::Secondary, 0.12, 8);
        placeholder->setObjectName(QStringLiteral("placeholder"));
        placeholder->setFixedSize(240, 180);
        auto *inner = new QVBoxLayout(placeholder);
        inner->setSpacing(6);
        inner->addStretch();
        inner->addWidget(
            symbol(QStringLiteral("photo"), Theme::pointSize(TextStyle::LargeTitle), ColorRole::Secondary));
        inner->addWidget(
            centred(text(QStringLiteral("Bild wird noch hinzugefügt"), TextStyle::Caption, ColorRole::Secondary)));
        inner->addStretch();
        layout->addWidget(placeholder);
    }
    layout->addWidget(text(model.fullName, TextStyle::Caption, ColorRole::Secondary));
    // The size has to be settled before move(), which uses the popup's width to centre it below
    // the anchor. With an anchor 100 wide and a popup 280 wide, x is 50 - 140 = -90, so it sticks
    // out by 90 on either side.
    popup->adjustSize();
    popup->move(anchor->mapToGlobal(QPoint(anchor->width() / 2 - popup->width() / 2, anchor->height())));
    popup->show();
    return popup;
}

} // namespace

PlatformPage::PlatformPage(SetupViewModel *model, FlashStore *store) : SetupPage(model, store)
{
    auto *content = new QWidget;
    auto *layout = column(content, 20);
    layout->addWidget(centred(text(tr("Welches Raspberry Pi hast du?"), TextStyle::Headline)));
    layout->itemAt(0)->widget()->setContentsMargins(0, 0, 0, -14);
    layout->addWidget(centred(text(tr("Bitte wähle das korrekte Modell aus. Eine falsche Auswahl verhindert, dass "
                                      "das Gerät startet."),
                                   TextStyle::Subheadline, ColorRole::Secondary)));
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    for (const BoardModel &board : boardModels()) {
        auto *card = new CardButton;
        card->setObjectName(board.platform);
        card->setTexts(board.shortName, board.fullName);
        // A screen reader says which model is the chosen one (sync() marks it).
        card->setCheckable(true);
        auto *inner = new QVBoxLayout(card);
        inner->setContentsMargins(12, 18, 12, 18);
        inner->setSpacing(10);
        auto *cpu = symbol(QStringLiteral("cpu"), 28, ColorRole::Secondary);
        auto *shortName = centred(text(board.shortName, TextStyle::Headline));
        inner->addWidget(cpu);
        inner->addWidget(shortName);
        inner->addWidget(centred(text(board.fullName, TextStyle::Caption, ColorRole::Secondary)));
        auto *photo = new QPushButton(tr("Foto Rückseite"));
        photo->setObjectName(QStringLiteral("photoButton"));
        photo->setFlat(true);
        photo->setCursor(Qt::PointingHandCursor);
        photo->setFont(Theme::font(TextStyle::Caption2));
        photo->setAccessibleName(tr("Foto Rückseite: %1").arg(board.shortName));
        inner->addWidget(photo, 0, Qt::AlignHCenter);
        // Only labels let the mouse through to the card. The photo button is no QLabel, so it
        // keeps its own clicks and pressing it does not choose the board.
        card->finish();
        // The card is not marked here: sync() does that once the model reports the change, so the
        // look follows the model even if the platform is set elsewhere.
        connect(card, &QAbstractButton::clicked, this, [this, p = board.platform] {
            if (m_vm)
                m_vm->setSelectedPlatform(p);
        });
        // The button serves as the popover's anchor and parent, so an open popover goes away with
        // it at the latest.
        connect(photo, &QPushButton::clicked, this, [board, photo] { photoPopover(board, photo); });
        // Keeps the widgets sync() recolours, next to the platform that decides their look.
        m_cards.append({board.platform, card, cpu, shortName, photo});
        row->addWidget(card, 1);
    }
    layout->addLayout(row);

    auto *help = new RoundedPanel(ColorRole::Secondary, 0.07, 8);
    help->setObjectName(QStringLiteral("helpBox"));
    auto *helpLayout = new QVBoxLayout(help);
    helpLayout->setContentsMargins(12, 12, 12, 12);
    helpLayout->setSpacing(6);
    auto *helpTitle = new QHBoxLayout;
    helpTitle->addWidget(
        symbol(QStringLiteral("info.circle"), Theme::pointSize(TextStyle::Subheadline), ColorRole::Primary));
    helpTitle->addWidget(
        text(tr("Wie erkenne ich mein Modell?"), TextStyle::Subheadline, ColorRole::Primary, QFont::Medium));
    helpTitle->addStretch();
    helpLayout->addLayout(helpTitle);
    auto *helpText = text(tr("Drehe das Board um und lies den aufgedruckten Text auf der Rückseite. Klicke auf das "
                             "Foto-Symbol in der jeweiligen Karte, um ein Bild der Rückseite anzuzeigen."),
                          TextStyle::Caption, ColorRole::Secondary);
    helpText->setWordWrap(true);
    helpLayout->addWidget(helpText);
    layout->addWidget(help);
    content->setFixedWidth(700);
    // Placed at the top instead of being centred vertically; the fixed width equals the minimum
    // that setContent() sets.
    setContent(content, true);

    m_next = footerButton(tr("Weiter"), true);
    m_next->setObjectName(QStringLiteral("nextButton"));
    onClick(m_next, &SetupViewModel::continueFromPlatformSelection);
    setFooter(true, nullptr, {m_next});
    bind();
}

void PlatformPage::sync()
{
    if (!m_vm)
        return;
    // Every card is restyled on each run, so the one chosen before loses its mark without being
    // tracked. An empty platform matches no board and leaves all cards unmarked.
    for (const Card &card : std::as_const(m_cards)) {
        const bool selected = m_vm->selectedPlatform() == card.platform;
        const ColorRole role = selected ? ColorRole::Accent : ColorRole::Secondary;
        // This may change the check state, but that emits toggled(), not clicked(), so the model
        // is not written again from here.
        card.button->setSelectedLook(selected);
        card.cpu->setRole(role);
        // The name falls back to the primary colour, unlike the symbol and the photo button, so it
        // stays readable on cards that are not chosen.
        Theme::setForeground(card.shortName, selected ? ColorRole::Accent : ColorRole::Primary);
        Symbols::setIcon(card.photo, QStringLiteral("photo"), role);
        Theme::setForeground(card.photo, role);
    }
    m_next->setEnabled(!m_vm->selectedPlatform().isEmpty());
}

} // namespace loomcast
