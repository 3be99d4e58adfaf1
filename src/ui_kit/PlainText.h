#pragma once

// Text that comes from an adapter, a file or an archive is shown as plain text, never as rich
// text: a name like "<b>x</b>" or "<img src=...>" must show literally. Make such labels here:
//
//     auto *name = PlainText::label(item.name, this);
//     PlainText::set(statusLabel, store->statusMessage());
//
// Message boxes with such text go through Alert (Alert.h), which uses these labels; a
// QMessageBox's informative text goes through `setInformativeText`. Tooltips and the texts of
// buttons and menu entries read markup and "&" on their own: such text goes through `toolTip`
// and `buttonText`.

#include <QLabel>
#include <QString>

class QMessageBox;

namespace loomcast::PlainText {

// A label in Qt::PlainText format that opens no links.
QLabel *label(const QString &text, QWidget *parent = nullptr);
// Makes an existing label plain and sets its text.
void set(QLabel *label, const QString &text);
// A word-wrapping plain label whose text can be selected with the mouse (messages, details).
QLabel *selectableLabel(const QString &text, QWidget *parent = nullptr);
// Sets the informative text of `box` as plain text (QMessageBox takes text that looks like
// markup as rich text there, whatever its own text format says).
void setInformativeText(QMessageBox *box, const QString &text);
// `text` as a tooltip shows it: literally, also when it looks like markup.
QString toolTip(const QString &text);
// `text` as a button or a menu entry shows it: every "&" as itself, never as a shortcut mark.
QString buttonText(QString text);

} // namespace loomcast::PlainText
