/*
 * Keeps the full text apart from the shown one; changes of text, mode, width or font all lead to
 * elide(), which shortens the full text afresh.
 */
#include "ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

namespace loomcast::PlainText {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setOpenExternalLinks(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_full = text;
    setToolTip(QString());
    elide();
    updateGeometry();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // No minimum width, so a layout can shrink the label below its text.
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const
{
    // Measured on the full text: a hint taken from the shortened one would never ask for the lost
    // width back.
    return {fontMetrics().horizontalAdvance(m_full) + 2 * margin() + 1, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

void ElidedLabel::elide()
{
    // A width of 100 with a margin of 4 leaves 92 pixels; a label narrower than its margins counts
    // as 0.
    const QString shown = fontMetrics().elidedText(m_full, m_mode, std::max(0, width() - 2 * margin()));
    if (shown != text())
        setText(shown);
}

} // namespace loomcast::PlainText
