/*
 * Holds what the wizard pages share: the frame around their content, a separate footer part, the
 * links to model and store, and small functions that make styled widgets. A typical page builds
 * its content, passes it to setContent(), describes its buttons to setFooter() and ends with
 * bind(), after which each change in model or store runs its sync(). CardButton is the large
 * clickable card, painted by hand, whose chosen look is set by the page and not by the click.
 */
#include "setup/ui/SetupPage.h"

#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace loomcast {

SetupPage::SetupPage(SetupViewModel *model, FlashStore *store) : m_vm(model), m_store(store) {}

// Call it once per page, since a widget takes only one layout. The stretch below is always there;
// the one above is left out with `atTop`, which is what moves the content from the middle to the
// top.
void SetupPage::setContent(QWidget *content, bool atTop)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content->setMinimumWidth(700);
    if (!atTop)
        layout->addStretch();
    layout->addWidget(content, 0, Qt::AlignHCenter);
    layout->addStretch();
}

// The footer part is a widget of its own, outside the page's layout and without a parent at first.
// `leading` may be null; the stretch pushes the trailing widgets to the right, in list order.
void SetupPage::setFooter(bool back, QWidget *leading, const QList<QWidget *> &trailing)
{
    m_back = back;
    m_footerPart = new QWidget;
    auto *row = new QHBoxLayout(m_footerPart);
    row->setContentsMargins(0, 0, 0, 0);
    if (leading)
        row->addWidget(leading);
    row->addStretch();
    for (QWidget *w : trailing)
        row->addWidget(w);
}

// The model is checked at the time of the click, so a button pressed after the model has gone does
// nothing.
void SetupPage::onClick(QAbstractButton *button, void (SetupViewModel::*action)())
{
    connect(button, &QAbstractButton::clicked, this, [this, action] {
        if (m_vm)
            (m_vm.data()->*action)();
    });
}

// Either source may be null and is then skipped. The closing sync() gives the page its first
// state, so the widgets it touches must exist before this call.
void SetupPage::bind()
{
    if (m_vm)
        connect(m_vm.data(), &SetupViewModel::changed, this, &SetupPage::sync);
    if (m_store) {
        connect(m_store.data(), &FlashStore::stateChanged, this, &SetupPage::sync);
        connect(m_store.data(), &FlashStore::availableDisksChanged, this, &SetupPage::sync);
        connect(m_store.data(), &FlashStore::selectedDiskChanged, this, &SetupPage::sync);
    }
    sync();
}

namespace SetupWidgets {

// Plain text keeps characters such as < in a value from being read as markup. A negative weight
// means the style's own weight.
QLabel *text(const QString &value, TextStyle style, ColorRole role, int weight)
{
    auto *label = new QLabel(value);
    label->setTextFormat(Qt::PlainText);
    label->setFont(weight < 0 ? Theme::font(style) : Theme::font(style, QFont::Weight(weight)));
    Theme::setForeground(label, role);
    return label;
}

// With a positive `maxWidth` the label gets exactly that width, and a minimum height measured from
// its present text and font, so set both before. It returns the same label so that calls can be
// nested.
QLabel *centred(QLabel *label, int maxWidth)
{
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    if (maxWidth > 0) {
        label->setFixedWidth(maxWidth);
        label->setMinimumHeight(label->heightForWidth(maxWidth));
    }
    return label;
}

QLabel *wrapped(QLabel *label, int width)
{
    label->setWordWrap(true);
    label->setFixedWidth(width);
    label->setMinimumHeight(label->heightForWidth(width));
    return label;
}

SymbolLabel *symbol(const QString &name, qreal points, ColorRole role)
{
    return new SymbolLabel(name, Symbols::pixelSizeForPoints(points), role);
}

QPushButton *footerButton(const QString &label, bool prominent)
{
    auto *button = new QPushButton(label);
    button->setMinimumWidth(160);
    button->setMinimumHeight(30);
    if (prominent) {
        button->setDefault(true);
        QFont font = button->font();
        font.setWeight(QFont::DemiBold);
        button->setFont(font);
    }
    return button;
}

QPushButton *plainButton(const QString &label, const QString &symbolName)
{
    auto *button = new QPushButton(label);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    if (!symbolName.isEmpty())
        Symbols::setIcon(button, symbolName, ColorRole::Secondary);
    Theme::setForeground(button, ColorRole::Secondary);
    return button;
}

QVBoxLayout *column(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(spacing);
    return layout;
}

CardButton::CardButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void CardButton::setTexts(const QString &title, const QString &description)
{
    setAccessibleName(title);
    setAccessibleDescription(description);
}

void CardButton::setSelectedLook(bool selected)
{
    m_selected = selected;
    // A checkable card is checked while it shows as chosen, and only then.
    if (isCheckable())
        setChecked(selected);
    update();
}

// QAbstractButton calls this on a click, and its own version would flip a checkable card, so
// clicking the chosen card would uncheck it.
void CardButton::nextCheckState()
{
    // A click chooses through the page, which marks the card (setSelectedLook); it toggles nothing.
}

// Makes clicks on the labels land on the card. Labels added afterwards are not covered.
void CardButton::finish()
{
    for (QLabel *label : findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize CardButton::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QSize(185, 180);
}

void CardButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves room for the border and the shadow. On a card of 185 by 180 the shape ends at y = 177
    // and the shadow, moved down by 2, at 179, so neither is cut off.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -3);
    QColor shadow(0, 0, 0, 13);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawRoundedRect(r.translated(0, 2), 12, 12);
    const QColor accent = Theme::color(ColorRole::Accent, palette());
    QColor fill = Theme::color(ColorRole::ControlBackground, palette());
    QPen pen(QColor(128, 128, 128, 51), 1);
    // The tint is only 10 percent opaque, so the normal background is painted first; without it
    // the shadow would show through the chosen card.
    if (m_selected) {
        QColor tint = accent;
        tint.setAlphaF(0.10);
        p.setBrush(fill);
        p.drawRoundedRect(r, 12, 12);
        fill = tint;
        pen = QPen(accent, 2);
    }
    p.setBrush(fill);
    p.setPen(pen);
    p.drawRoundedRect(r, 12, 12);
    if (hasFocus()) {
        // The keyboard's place: a full-strength ring inside the edge (inside the chosen card's
        // border too, so both show).
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(accent, 2.5));
        // The ring's middle lies 3.5 inside the edge and its pen is 2.5 wide, so it covers 2.25 to
        // 4.75. The chosen border reaches 1 inside, which leaves a gap of 1.25 between them.
        p.drawRoundedRect(r.adjusted(3.5, 3.5, -3.5, -3.5), 9, 9);
    }
}

} // namespace SetupWidgets

} // namespace loomcast
