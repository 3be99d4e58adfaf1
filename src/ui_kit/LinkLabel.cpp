#include "LinkLabel.h"

#include <QFocusEvent>

namespace loomcast {

LinkLabel::LinkLabel(const QString &text, const QColor &color, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setText(QStringLiteral("<a href=\"link\" style=\"color:%1; text-decoration:underline\">%2</a>")
                .arg(color.name(), text.toHtmlEscaped()));
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
}

void LinkLabel::focusInEvent(QFocusEvent *event)
{
    QLabel::focusInEvent(event);
    // Tab or Shift+Tab into the label lands on the link, so Return follows it at once (a label
    // alone would take one more Tab to get there).
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        QLabel::focusNextPrevChild(event->reason() == Qt::TabFocusReason);
}

bool LinkLabel::focusNextPrevChild(bool next)
{
    return QWidget::focusNextPrevChild(next);
}

} // namespace loomcast
