#pragma once

// A flow layout for small chips: children left to right, a new row when the next child would
// pass the width; `spacing` between neighbours and between rows; every child at its ideal size
// (sizeHint) at the top of its row. Height-for-width, so it sits in any vertical layout:
//
//     auto *flow = new TagLayout(6);        // spacing in points
//     for (const QString &ext : defaults)
//         flow->addWidget(makeChip(ext));
//     parentLayout->addLayout(flow);
//
// computeRows() and sizeThatFits() are the pure row arithmetic (tested without widgets).

#include <QLayout>
#include <QList>
#include <QSizeF>

#include <optional>

namespace loomcast {

class TagLayout : public QLayout
{
    Q_OBJECT
public:
    struct Element
    {
        int index;    // the child's position among the measured children
        qreal xStart; // from the leading edge of the bounds
    };
    struct Row
    {
        QList<Element> elements;
        qreal yStart; // from the top of the bounds
        qreal height; // the tallest child of the row
    };

    static constexpr qreal kDefaultWidth = 500;

    explicit TagLayout(qreal spacing = 8, QWidget *parent = nullptr);
    ~TagLayout() override;

    static QList<Row> computeRows(const QList<QSizeF> &sizes, qreal maxWidth, qreal spacing);
    // (proposed width, or 500 without one; bottom of the last row, or 0 without children)
    static QSizeF sizeThatFits(const QList<QSizeF> &sizes, std::optional<qreal> proposedWidth, qreal spacing);

    qreal tagSpacing() const { return m_spacing; }
    void setTagSpacing(qreal spacing);

    // QLayout
    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Visible children and their ideal sizes, in order.
    QList<QLayoutItem *> visibleItems(QList<QSizeF> *sizes) const;

    QList<QLayoutItem *> m_items;
    qreal m_spacing;
};

} // namespace loomcast
