/*
 * Checks the wrapping layout at two levels. The static functions computeRows and sizeThatFits are
 * fed plain sizes and compared with rows and totals worked out by hand. Then a real TagLayout
 * places fixed-size widgets, which must land where the same arithmetic says. The last test wraps a
 * set of styled labels in a narrow window and saves a picture of it.
 */
#include "Screenshot.h"
#include "ui_kit/TagLayout.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace loomcast;

using Sizes = QList<QSizeF>;
// Rows as "row: x,x,x @y h" strings, easy to read in a failure.
using RowTexts = QStringList;
// Lets an optional width travel as a test data column, which needs a Qt metatype. The macro
// specialises a Qt template, so it stands outside the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<qreal>)

namespace {
// Gives one string for each row, made of index@x for every child, then the row's top and height:
// "0@0 1@108 y0 h20" is two children in a row 20 high at the top.
RowTexts describe(const QList<TagLayout::Row> &rows)
{
    RowTexts out;
    for (const TagLayout::Row &row : rows) {
        QStringList xs;
        for (const TagLayout::Element &e : row.elements)
            xs << QStringLiteral("%1@%2").arg(e.index).arg(e.xStart);
        out << QStringLiteral("%1 y%2 h%3").arg(xs.join(QLatin1Char(' '))).arg(row.yStart).arg(row.height);
    }
    return out;
}

// A fixed-size child for the widget test.
class Box : public QWidget
{
public:
    Box(QSize size, QWidget *parent = nullptr) : QWidget(parent), m_size(size)
    {
        // A plain QWidget child does not fill its background by itself; with this it paints the
        // Window colour set below.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0, 122, 255));
        setPalette(p);
    }
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};
} // namespace

class TestTagLayout : public QObject
{
    Q_OBJECT
private slots:
    void rows_data()
    {
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("spacing");
        QTest::addColumn<RowTexts>("rows");
        const Sizes three{{100, 20}, {100, 20}, {100, 20}};
        QTest::newRow("no children") << Sizes{} << 300.0 << 8.0 << RowTexts{};
        // Three children and two gaps take 3 * 100 + 2 * 8 = 316, so a row may end exactly at the
        // width.
        QTest::newRow("exact fit stays") << three << 316.0 << 8.0 << RowTexts{"0@0 1@108 2@216 y0 h20"};
        // The third child would end at 316, one past the width. It starts a new row at 20 + 8 =
        // 28, as the spacing applies between rows too.
        QTest::newRow("one short moves on") << three << 315.0 << 8.0 << RowTexts{"0@0 1@108 y0 h20", "2@0 y28 h20"};
        // A child that fits nowhere is still placed, without an empty row before it.
        QTest::newRow("first child wider than width") << Sizes{{600, 20}} << 300.0 << 8.0 << RowTexts{"0@0 y0 h20"};
        QTest::newRow("wide child after others gets own row") << Sizes{{50, 20}, {600, 20}, {50, 20}} << 300.0 << 8.0
                                                              << RowTexts{"0@0 y0 h20", "1@0 y28 h20", "2@0 y56 h20"};
        // The first three end at 40 + 6 + 40 + 6 + 40 = 132, and the fourth would reach 338, so it
        // wraps. The next row starts below the tallest child: 30 + 6 = 36.
        QTest::newRow("tallest child sets the row") << Sizes{{40, 20}, {40, 30}, {40, 20}, {200, 20}} << 200.0 << 6.0
                                                    << RowTexts{"0@0 1@46 2@92 y0 h30", "3@0 y36 h20"};
    }
    void rows()
    {
        QFETCH(Sizes, sizes);
        QFETCH(qreal, width);
        QFETCH(qreal, spacing);
        QFETCH(RowTexts, rows);
        QCOMPARE(describe(TagLayout::computeRows(sizes, width, spacing)), rows);
    }

    void size_data()
    {
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<std::optional<qreal>>("proposal");
        QTest::addColumn<qreal>("spacing");
        QTest::addColumn<QSizeF>("expected");
        const std::optional<qreal> none;
        QTest::newRow("empty, proposed") << Sizes{} << std::optional<qreal>(300) << 8.0 << QSizeF(300, 0);
        // Without a proposed width the layout assumes 500, and no children means no height.
        QTest::newRow("empty, default 500") << Sizes{} << none << 8.0 << QSizeF(500, 0);
        // 246 + 8 + 246 fills the 500 exactly, so the third child wraps and the height is 20 + 8 +
        // 20 = 48.
        QTest::newRow("default width wraps at 500")
            << Sizes{{246, 20}, {246, 20}, {10, 20}} << none << 8.0 << QSizeF(500, 48);
        // The reported width stays at the proposed 300 even though the child is 600 wide.
        QTest::newRow("overflowing child reports proposal")
            << Sizes{{600, 20}} << std::optional<qreal>(300) << 8.0 << QSizeF(300, 20);
        QTest::newRow("heights 20 30 20 then 20")
            << Sizes{{40, 20}, {40, 30}, {40, 20}, {200, 20}} << std::optional<qreal>(200) << 6.0 << QSizeF(200, 56);
    }
    void size()
    {
        QFETCH(Sizes, sizes);
        QFETCH(std::optional<qreal>, proposal);
        QFETCH(qreal, spacing);
        QFETCH(QSizeF, expected);
        QCOMPARE(TagLayout::sizeThatFits(sizes, proposal, spacing), expected);
    }

    // The widget form places children where the rows say, top-aligned, and its height for a
    // width is the bottom of the last row placed.
    void placesWidgets()
    {
        QWidget host;
        auto *flow = new TagLayout(6, &host);
        const QList<QSize> sizes{{40, 20}, {40, 30}, {40, 20}, {200, 20}};
        QList<Box *> boxes;
        for (const QSize &s : sizes) {
            boxes << new Box(s, &host);
            flow->addWidget(boxes.last());
        }
        QVERIFY(flow->hasHeightForWidth());
        QCOMPARE(flow->heightForWidth(200), 56);
        // At the default width of 500 all four fit in one row (40 + 6 + 40 + 6 + 40 + 6 + 200 =
        // 338), so the height is that of the tallest child.
        QCOMPARE(flow->sizeHint(), QSize(500, 30));
        host.resize(200, flow->heightForWidth(200));
        // The host is never shown in this test, so the layout pass is run by hand.
        flow->setGeometry(QRect(0, 0, 200, 56));
        QCOMPARE(boxes[0]->geometry(), QRect(0, 0, 40, 20));
        QCOMPARE(boxes[1]->geometry(), QRect(46, 0, 40, 30));
        QCOMPARE(boxes[2]->geometry(), QRect(92, 0, 40, 20)); // short child at the top, not centred
        QCOMPARE(boxes[3]->geometry(), QRect(0, 36, 200, 20));
        // QRect::bottom() is the last row of pixels inside the rectangle, here 55, hence the + 1.
        QCOMPARE(boxes[3]->geometry().bottom() + 1, flow->heightForWidth(200));

        boxes[1]->hide(); // hidden children take no place
        flow->setGeometry(QRect(0, 0, 200, 56));
        // The third child moves up to x 46, where the hidden one stood, with a single gap before
        // it.
        QCOMPARE(boxes[2]->geometry(), QRect(46, 0, 40, 20));
    }

    void chipsScreenshot()
    {
        QWidget host;
        auto *column = new QVBoxLayout(&host);
        auto *flow = new TagLayout(8);
        for (const char *ext : {".pes", ".dst", ".exp", ".jef", ".vp3", ".vp4", ".hus", ".xxx", ".sew", ".vip"}) {
            auto *chip = new QLabel(QString::fromLatin1(ext));
            chip->setStyleSheet(
                QStringLiteral("QLabel { background: palette(highlight); color: palette(highlighted-text);"
                               " border-radius: 9px; padding: 2px 10px; }"));
            flow->addWidget(chip);
        }
        // The flow and its chips have no parent until now; adding the flow to the column makes the
        // chips children of the host.
        column->addLayout(flow);
        // The height follows from the width through both layouts, so the window is just tall
        // enough for the wrapped rows.
        host.resize(220, host.heightForWidth(220));
        const QImage shot = test::saveScreenshot(&host, QStringLiteral("taglayout"));
        QVERIFY(shot.height() > 40); // wrapped into more than one row
    }
};

QTEST_MAIN(TestTagLayout)
#include "tst_taglayout.moc"
