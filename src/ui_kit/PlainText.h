#pragma once

// Text that comes from an adapter, a file or an archive is shown as plain text, never as rich
// text: a name like "<b>x</b>" or "<img src=...>" must show literally. Make such labels here:
//
//     auto *name = PlainText::label(item.name, this);
//     PlainText::set(statusLabel, store->statusMessage());
//
// Message boxes with such text go through Alert (Alert.h), which uses these labels.

#include <QLabel>
#include <QString>

namespace loomcast::PlainText {

// A label in Qt::PlainText format that opens no links.
QLabel *label(const QString &text, QWidget *parent = nullptr);
// Makes an existing label plain and sets its text.
void set(QLabel *label, const QString &text);
// A word-wrapping plain label whose text can be selected with the mouse (messages, details).
QLabel *selectableLabel(const QString &text, QWidget *parent = nullptr);

} // namespace loomcast::PlainText
