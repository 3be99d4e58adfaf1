#pragma once

// A link in a label, used as links are: underlined in its colour, reached by Tab with the link
// itself focused (its focus shows as a highlight), followed by Return as by a click, and named
// for a screen reader by its text:
//
//     auto *privacy = new LinkLabel(tr("Privacy Policy"), brandIndigo, box);
//     connect(privacy, &QLabel::linkActivated, this, [this] { ... });

#include <QColor>
#include <QLabel>

namespace loomcast {

class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    LinkLabel(const QString &text, const QColor &color, QWidget *parent = nullptr);

protected:
    void focusInEvent(QFocusEvent *event) override;
    // One link: Tab and Shift+Tab on it go on to the next control.
    bool focusNextPrevChild(bool next) override;
};

} // namespace loomcast
