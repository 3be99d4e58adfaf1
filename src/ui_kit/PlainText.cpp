/*
 * Shows text literally in Qt widgets that might otherwise read it as markup or shortcuts. The
 * label makers all go through set, while toolTip and buttonText escape the string instead.
 */
#include "PlainText.h"

#include <QMessageBox>
#include <QTextDocument>

namespace loomcast::PlainText {

void set(QLabel *label, const QString &text)
{
    // The format comes first, so the new text is never interpreted under the old one.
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

void setInformativeText(QMessageBox *box, const QString &text)
{
    box->setInformativeText(text);
    // The box has no setter for this label's format, so it is found by Qt's internal object name,
    // after the call above has created it.
    for (QLabel *label : box->findChildren<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        set(label, text);
}

QString toolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // Markup of our own around the escaped text: the tooltip then shows the text as it is.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

QString buttonText(QString text)
{
    // "Save & Quit" becomes "Save && Quit", which Qt draws with one "&".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace loomcast::PlainText
