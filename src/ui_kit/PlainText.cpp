#include "PlainText.h"

namespace loomcast::PlainText {

void set(QLabel *label, const QString &text)
{
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setText(text);
}

QLabel *label(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(parent);
    set(l, text);
    return l;
}

QLabel *selectableLabel(const QString &text, QWidget *parent)
{
    QLabel *l = label(text, parent);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

} // namespace loomcast::PlainText
