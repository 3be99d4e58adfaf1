/*
 * Builds the whole window once, in the constructor: one horizontal row, with a stretch at each end
 * to keep it centred, holds either the error text or the picture beside a grid of figures. Nothing
 * is refreshed afterwards, so the design is read only while the widgets are made. Qt parents own
 * the widgets, and each swatch keeps its own copy of its colour.
 */
#include "PreviewWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

namespace loomcast {

namespace {

// One colour swatch: a 9-pixel dot, bordered like the page's swatches.
class SwatchDot : public QWidget
{
public:
    SwatchDot(EmbColor color, QWidget *parent) : QWidget(parent), m_color(color) { setFixedSize(12, 9); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Brightness from 0 to 1 decides the outline, so that very dark and very light dots stay
        // visible on a similar background. Full blue gives 0.114 and gets a light ring, full
        // yellow 0.886 and a dark one, full red 0.299 and none.
        const double luma = (0.299 * m_color.r + 0.587 * m_color.g + 0.114 * m_color.b) / 255;
        if (luma < 0.25)
            p.setPen(QPen(QColor(255, 255, 255, 178), 1));
        else if (luma > 0.75)
            p.setPen(QPen(QColor(0, 0, 0, 89), 1));
        else
            p.setPen(Qt::NoPen);
        p.setBrush(QColor(m_color.r, m_color.g, m_color.b));
        // The 1-pixel pen reaches half a pixel beyond this rectangle, so the ring covers x 3 to 12
        // and y 0 to 9, just inside the fixed size. The 3 pixels left free are the gap between
        // dots, since their row has no spacing.
        p.drawEllipse(QRectF(3.5, 0.5, 8, 8));
    }

private:
    EmbColor m_color;
};

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    // QLabel otherwise guesses the format, and a file name containing HTML tags would be shown as
    // markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

PreviewWindow::PreviewWindow(const std::optional<DesignPage::RenderedDesign> &design, const QString &fileName,
                             const QString &error, QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(fileName);
    resize(640, 360);
    // Closed like any viewer's window: Escape, Ctrl+W and Ctrl+Q.
    for (const QKeySequence &keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_Q)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->setSpacing(36);
    outer->addStretch();
    // Everything after this branch dereferences the design, so the error layout must return here.
    if (!design) {
        auto *message = plainLabel(error, this);
        message->setWordWrap(true);
        outer->addWidget(message);
        outer->addStretch();
        return;
    }
    auto *picture = new QLabel(this);
    QPixmap pixmap;
    pixmap.loadFromData(design->png, "png");
    picture->setPixmap(pixmap.scaled(260, 260, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The fixed size holds the column's place even when the PNG does not decode and the pixmap is
    // null.
    picture->setFixedSize(260, 260);
    outer->addWidget(picture);

    auto *meta = new QWidget(this);
    auto *grid = new QGridLayout(meta);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    auto *name = plainLabel(fileName, meta);
    QFont nameFont = name->font();
    nameFont.setPixelSize(16);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    name->setWordWrap(true);
    name->setMaximumWidth(280);
    grid->addWidget(name, 0, 0, 1, 2);
    grid->setRowMinimumHeight(1, 4); // with the spacing, 10 pixels below the name

    auto addRow = [&](int row, const QString &label, QWidget *value) {
        auto *l = plainLabel(label, meta);
        QFont f = l->font();
        f.setPixelSize(12);
        l->setFont(f);
        l->setForegroundRole(QPalette::PlaceholderText);
        l->setMinimumWidth(68);
        // Aligned on the baseline because label and value differ in font size (12 and 13 pixels).
        grid->addWidget(l, row, 0, Qt::AlignLeft | Qt::AlignBaseline);
        grid->addWidget(value, row, 1, Qt::AlignLeft | Qt::AlignBaseline);
    };
    auto valueLabel = [&](const QString &text) {
        auto *v = plainLabel(text, meta);
        QFont f = v->font();
        f.setPixelSize(13);
        f.setWeight(QFont::Medium);
        v->setFont(f);
        return v;
    };
    addRow(2, tr("Stitches"), valueLabel(QLocale().toString(design->stitchCount)));
    auto *colors = new QWidget(meta);
    auto *colorRow = new QHBoxLayout(colors);
    colorRow->setContentsMargins(0, 0, 0, 0);
    colorRow->setSpacing(0);
    colorRow->addWidget(valueLabel(QString::number(design->colorCount) + u' '));
    // Only the dots are capped: 15 swatches draw 12 dots, while the number before them stays the
    // full colour count.
    const std::size_t shown = std::min<std::size_t>(design->swatches.size(), DesignPage::maxSwatches);
    for (std::size_t i = 0; i < shown; ++i)
        colorRow->addWidget(new SwatchDot(design->swatches[i], colors), 0, Qt::AlignVCenter);
    colorRow->addStretch();
    addRow(3, design->colorCount == 1 ? tr("Color") : tr("Colors"), colors);
    // Unlike the stitch count, which is grouped by the user's locale, the size has a decimal point
    // everywhere: 100 by 62.54 reads "100.0 × 62.5 mm".
    addRow(4, tr("Size"),
           valueLabel(QString::asprintf("%.1f", double(design->widthMM)) + QStringLiteral(" \u00D7 ") +
                      QString::asprintf("%.1f", double(design->heightMM)) + QStringLiteral(" mm")));
    addRow(5, tr("Format"), valueLabel(design->formatName));
    outer->addWidget(meta, 0, Qt::AlignVCenter);
    outer->addStretch();
}

} // namespace loomcast
