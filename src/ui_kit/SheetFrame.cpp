/*
 * Builds a dialog of fixed size with a title row, a scrolling body and a footer, parted by
 * dividers. The constructor makes all the parts; the footer starts empty and is filled from left
 * to right by the addFooter methods. Showing the sheet picks the first control to focus, and page
 * keys that reach the dialog scroll the body. The close button and footer buttons with the Cancel
 * role both end in QDialog::reject.
 */
#include "SheetFrame.h"

#include "PlainText.h"
#include "SymbolLabel.h"
#include "Symbols.h"
#include "Theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace loomcast {

namespace {
// A line in the separator colour of the palette it paints with.
class Divider : public QFrame
{
public:
    Divider(QWidget *parent, Qt::Orientation o) : QFrame(parent)
    {
        // Only the thickness is fixed; the layout stretches the line along its other direction.
        if (o == Qt::Horizontal)
            setFixedHeight(1);
        else
            setFixedWidth(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The colour is looked up at each paint, so a palette change needs no further handling.
        // The temporary painter ends with the statement.
        QPainter(this).fillRect(rect(), Theme::color(ColorRole::Separator, palette()));
    }
};
} // namespace

QWidget *makeDivider(QWidget *parent, Qt::Orientation orientation)
{
    return new Divider(parent, orientation);
}

SheetFrame::SheetFrame(const QString &title, QSize size, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(title);
    // The sheet does not grow with its content; whatever exceeds the height scrolls in the body.
    setFixedSize(size);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 14, 14, 12);
    // A plain label, so a title containing markup shows literally.
    m_title = PlainText::label(title, this);
    m_title->setFont(Theme::font(TextStyle::Headline));
    header->addWidget(m_title, 1);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("sheetClose"));
    m_close->setAutoRaise(true);
    // Tab reaches it (a click leaves the keyboard where it was); with the keyboard on it, a ring.
    m_close->setFocusPolicy(Qt::TabFocus);
    m_close->setToolTip(tr("Close"));
    m_close->setAccessibleName(tr("Close"));
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: 2px solid transparent; border-radius: 6px; "
                                          "padding: 0; } QToolButton:focus { border-color: palette(highlight); }"));
    const int px = Symbols::pixelSize(TextStyle::Title3);
    m_close->setIconSize(QSize(px, px));
    Symbols::setIcon(m_close, QStringLiteral("xmark.circle.fill"), ColorRole::Secondary);
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(m_close, 0, Qt::AlignTop);
    layout->addLayout(header);
    layout->addWidget(makeDivider(this));

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the body take the width of the view and grow with its layout; without it the body would
    // keep its own size.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The body's controls take the keyboard and the body follows them; it is no stop of its own
    // (one without a mark), and Page Up and Page Down scroll it from anywhere in the sheet.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // Made without a parent because setWidget hands it to the scroll area, which then owns it.
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("sheetBody"));
    m_scroll->setWidget(m_body);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(makeDivider(this));

    m_footer = new QWidget(this);
    m_footerLayout = new QHBoxLayout(m_footer);
    m_footerLayout->setContentsMargins(20, 12, 20, 14);
    m_footerLayout->setSpacing(8);
    layout->addWidget(m_footer);
}

void SheetFrame::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, such as a restore after minimizing, and must
    // not move the focus. A control the caller focused before showing keeps it too; Close does not
    // count as such a choice.
    if (event->spontaneous() || (focusWidget() && focusWidget() != m_close))
        return;
    // The sheet opens with the keyboard on the body's first control, else on Close.
    for (QWidget *w = m_close->nextInFocusChain(); w && w != m_close; w = w->nextInFocusChain()) {
        // Visibility is tested relative to the sheet, so a control inside a hidden group is passed
        // over.
        if (m_body->isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    m_close->setFocus(Qt::OtherFocusReason);
}

void SheetFrame::keyPressEvent(QKeyEvent *event)
{
    // Keys get here when the focused widget has not used them, so a text editor can still page its
    // own content. With a modifier held they go on to QDialog.
    if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        m_scroll->verticalScrollBar()->triggerAction(
            event->key() == Qt::Key_PageUp ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd);
        return;
    }
    QDialog::keyPressEvent(event);
}

void SheetFrame::addFooterStretch()
{
    // Widgets added before the stretch stay left, those added after it move right.
    m_footerLayout->addStretch(1);
}

QPushButton *SheetFrame::addFooterButton(const QString &text, ButtonRole role)
{
    auto *b = new QPushButton(text, m_footer);
    // Push buttons in a dialog are auto-default from the start, which would let Return press
    // whichever has the focus. Only the Default role gets that back.
    b->setAutoDefault(false);
    if (role == Default) {
        b->setDefault(true);
        b->setAutoDefault(true);
    } else if (role == Cancel) {
        // Other roles get no connection here; the caller connects the returned button.
        connect(b, &QPushButton::clicked, this, &QDialog::reject);
    }
    m_footerLayout->addWidget(b);
    return b;
}

void SheetFrame::addFooterWidget(QWidget *widget)
{
    // The layout gives the widget the footer as its parent, so the footer owns it from here on.
    m_footerLayout->addWidget(widget);
}

} // namespace loomcast
