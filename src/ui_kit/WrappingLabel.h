#pragma once

// A plain-text label for outside text (an adapter's message): it wraps at word boundaries and,
// where a word is longer than the line, inside the word, so a text without breaks never runs
// past its place or widens the window.
//
//     auto *message = new WrappingLabel(page);
//     PlainText::set(message, failure.message);

#include <QLabel>

class QTextLayout;

namespace loomcast {

class WrappingLabel : public QLabel
{
public:
    explicit WrappingLabel(QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Lays the text out in lines of `width`; gives the height they take.
    qreal layOut(QTextLayout &layout, int width) const;
};

} // namespace loomcast
