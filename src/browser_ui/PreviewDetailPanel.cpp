/*
 * Shows one remote file in a narrow side panel: a square preview, a full screen button for a drawn
 * design, and rows of details. setItem() takes the file and its siblings; a new path goes to
 * load(), which clears the previous results and, by the kind of the name, downloads a thread list
 * or picture or asks the preview service for a design. The callbacks store threads, image,
 * metadata and failure flags in members and then call render(). That method rebuilds the details
 * and the drawing from those members alone, so a change to them shows after the next render().
 */
#include "browser_ui/PreviewDetailPanel.h"

#include "previews/DesignFailure.h"

#include "adapter_api/LoomAPIClient.h"
#include "browser/FileBrowserStore.h"
#include "browser_ui/FileBrowserModel.h"
#include "common/VisibleName.h"
#include "previews/EmbroideryPreviewService.h"
#include "ui_kit/ElidedLabel.h"
#include "ui_kit/Formatters.h"
#include "ui_kit/PaletteLabel.h"
#include "ui_kit/SheetFrame.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/TextColor.h"
#include "ui_kit/Theme.h"

#include <QBuffer>
#include <QDateTime>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace loomcast {

namespace {
constexpr int kWidth = 220;
constexpr int kPreview = kWidth - 24;

QColor qColor(const EmbColor &c)
{
    return QColor(c.r, c.g, c.b);
}

// The lines of `text` laid out `width` wide: words wrap, a word longer than a line breaks anywhere.
QList<QTextLine> wrappedLines(QTextLayout &layout, int width)
{
    // The returned lines refer to `layout`, so it has to outlive them. Setting the width is what
    // breaks a line, so its height is read afterwards and decides where the next one starts.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<QTextLine> lines;
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        lines.append(line);
    }
    layout.endLayout();
    return lines;
}

int wrappedLineCount(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    return int(wrappedLines(layout, width).size());
}

// The panel's title: up to three wrapped lines, a longer text cut in the middle.
class TitleLabel : public QLabel
{
public:
    static constexpr int kMaxLines = 3;

    TitleLabel(QString title, QWidget *parent) : QLabel(parent), m_full(std::move(title))
    {
        setTextFormat(Qt::PlainText);
        // Ignored width with height for width: the layout gives the label the column's width and
        // asks heightForWidth() how tall the text gets there, so a long title cannot widen the
        // panel.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setText(m_full);
    }
    bool hasHeightForWidth() const override { return true; }
    // Fits the full title to the width asked about rather than taking the text on show, since the
    // layout may ask about a width the label does not have yet.
    int heightForWidth(int width) const override
    {
        // As high as the lines are drawn (a last line's descenders included).
        QTextLayout layout(PreviewDetailPanel::fitTitle(m_full, font(), width, kMaxLines), font());
        const QList<QTextLine> lines = wrappedLines(layout, width);
        if (lines.isEmpty())
            return fontMetrics().lineSpacing();
        return int(std::ceil(lines.last().position().y() + lines.last().height()));
    }
    QSize sizeHint() const override { return {0, heightForWidth(std::max(width(), 1))}; }
    QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Refits from m_full, so a widened label gets back characters it had lost. Setting the
        // text just when it changed keeps a relayout at the same width from setting off another
        // one.
        const QString shown = PreviewDetailPanel::fitTitle(m_full, font(), width(), kMaxLines);
        if (shown != text()) {
            setText(shown);
            updateGeometry();
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        // Breaks the lines with the same helper as heightForWidth(), so the drawing fits the
        // height asked for. QLabel's own painting would put the text on one line, as word wrap is
        // off.
        QTextLayout layout(text(), font());
        wrappedLines(layout, width());
        layout.draw(&p, QPointF(0, 0));
    }

private:
    QString m_full;
};

// A transparent pixmap of `size` logical pixels for the screen's pixel ratio.
QPixmap blankPixmap(const QSize &size, qreal dpr)
{
    // The pixmap holds device pixels while painting on it uses logical ones: 196 at a ratio of 2
    // gives 392 × 392 real pixels. The fill is needed because a new pixmap's content is undefined.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    return pixmap;
}
// A filled circle with a one-wide border inside its outline where the colour needs one.
QPixmap dot(const EmbColor &color, int size, const QPalette &palette, qreal dpr)
{
    QPixmap pixmap = blankPixmap(QSize(size, size), dpr);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qColor(color));
    p.drawEllipse(QRectF(0, 0, size, size));
    const QColor border = PreviewDetailPanel::swatchBorderColor(color, Theme::isDark(palette));
    if (border.alpha() > 0) {
        // Half of the one-wide pen falls on either side of its path, so the inset of 0.5 keeps the
        // ring inside: for a size of 10 it covers 0 to 1 and 9 to 10.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(border, 1));
        p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    }
    return pixmap;
}
} // namespace

QString PreviewDetailPanel::fitTitle(const QString &title, const QFont &font, int width, int maxLines)
{
    if (width <= 0 || wrappedLineCount(title, font, width) <= maxLines)
        return title;
    // The most characters, taken evenly from both ends around "…", that still fit.
    auto cut = [&](qsizetype kept) { return title.left((kept + 1) / 2) + QChar(0x2026) + title.right(kept / 2); };
    // A binary search over the number of kept characters; the whole title is known not to fit, so
    // it begins one below the full length. An odd number gives the front one more: 5 kept means 3
    // from the start and 2 from the end. If nothing fits, `low` stays 0 and the ellipsis alone is
    // returned.
    qsizetype low = 0, high = title.size() - 1;
    while (low < high) {
        // Rounded up: with low 4 and high 5 the middle is 5, so one of the two bounds moves.
        // Rounded down it would be 4, and a fitting 4 would repeat without end.
        const qsizetype middle = (low + high + 1) / 2;
        if (wrappedLineCount(cut(middle), font, width) <= maxLines)
            low = middle;
        else
            high = middle - 1;
    }
    return cut(low);
}

PreviewDetailPanel::Kind PreviewDetailPanel::kindOf(const QString &name)
{
    // The name alone decides. One with an unlisted extension, or with none, counts as a design and
    // goes to the preview service.
    const QString ext = browser_model::extensionOf(name);
    if (ext == u"inf")
        return Kind::ThreadList;
    if (FileBrowserStore::previewImageExtensions().contains(ext))
        return Kind::Picture;
    return Kind::Design;
}

namespace {

// The preview area: the image, the thread swatches or the failure on a rounded square of the
// under-page colour.
QPixmap drawPreview(PreviewDetailPanel::Kind kind, const std::vector<EmbColor> &colors,
                    const std::optional<QImage> &image, bool loadFailed, const QString &reason, const QPalette &palette,
                    qreal dpr)
{
    using Kind = PreviewDetailPanel::Kind;
    QPixmap area = blankPixmap(QSize(kPreview, kPreview), dpr);
    QPainter p(&area);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kPreview, kPreview), 10, 10);
    p.setClipPath(clip);
    p.fillRect(QRectF(0, 0, kPreview, kPreview), Theme::color(ColorRole::UnderPageBackground, palette));
    auto failure = [&](const QString &symbol) {
        // Laid out around the middle at 98: the symbol ends there, the headline takes 104 to 124
        // and the reason 126 to 190, which leaves 6 below it.
        const int pixels = Symbols::pixelSizeForPoints(28);
        const QColor tertiary = Theme::color(ColorRole::Tertiary, palette);
        p.drawPixmap(QPointF((kPreview - pixels) / 2.0, kPreview / 2.0 - pixels),
                     Symbols::pixmap(symbol, tertiary, pixels, dpr));
        p.setPen(tertiary);
        p.setFont(Theme::systemFont(10));
        p.drawText(QRectF(0, kPreview / 2.0 + 6, kPreview, 20), Qt::AlignHCenter,
                   PreviewDetailPanel::tr("Preview not available"));
        // Why, when it is known: below, wrapped.
        if (!reason.isEmpty())
            p.drawText(QRectF(14, kPreview / 2.0 + 28, kPreview - 28, kPreview / 2.0 - 34),
                       Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, reason);
    };
    if (kind == Kind::ThreadList && !colors.empty()) {
        const int cell = 36, gap = 8, inset = 14;
        // The last column needs no gap after it, hence the added gap: (196 - 28 + 8) / 44 gives 4
        // columns, which fill the 168 between the insets exactly. The swatch with index 5 then
        // sits in column 1 of row 1, at 58, 58.
        const int columns = std::max(1, (kPreview - 2 * inset + gap) / (cell + gap));
        for (std::size_t i = 0; i < colors.size(); ++i) {
            const QRectF r(inset + int(i % columns) * (cell + gap), inset + int(i / columns) * (cell + gap), cell,
                           cell);
            p.setBrush(qColor(colors[i]));
            p.setPen(QPen(QColor(255, 255, 255, 38), 0.5));
            p.drawRoundedRect(r, 6, 6);
        }
    } else if (kind != Kind::ThreadList && image) {
        // Scaled in device pixels but placed in logical ones, so it stays sharp on dense screens.
        // A 400 × 200 image at a ratio of 2 becomes 344 × 172, which is 172 × 86 on the panel with
        // its corner at 12, 55.
        const QImage scaled =
            image->scaled(QSize(kPreview - 24, kPreview - 24) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QSizeF size = QSizeF(scaled.size()) / dpr;
        p.drawImage(QRectF(QPointF((kPreview - size.width()) / 2, (kPreview - size.height()) / 2), size), scaled);
    } else if (loadFailed) {
        // Reached after a failed load without colours or image. While a load is running none of
        // the branches applies and the plain background stays.
        failure(kind == Kind::ThreadList ? QStringLiteral("paintpalette")
                                         : QStringLiteral("photo.badge.exclamationmark"));
    }
    p.end();
    return area;
}

} // namespace

std::vector<EmbColor> PreviewDetailPanel::distinctColors(const std::vector<InfReader::InfThread> &threads)
{
    // A colour is compared with those already kept, by the sum of its three channel differences,
    // so the order matters. After (0, 0, 0), (10, 10, 0) is 20 away and dropped, while (20, 10, 0)
    // is 30 away and kept, though it is just 10 from the dropped one.
    std::vector<EmbColor> kept;
    for (const auto &thread : threads) {
        const EmbColor &c = thread.color;
        const bool near = std::any_of(kept.begin(), kept.end(), [&](const EmbColor &k) {
            return std::abs(int(c.r) - int(k.r)) + std::abs(int(c.g) - int(k.g)) + std::abs(int(c.b) - int(k.b)) < 25;
        });
        if (!near)
            kept.push_back(c);
    }
    return kept;
}

QColor PreviewDetailPanel::swatchBorderColor(const EmbColor &color, bool dark)
{
    // Weighted brightness from 0 to 1. A border appears where a colour would melt into the
    // background: pure blue, at 0.114, gets a white one in dark mode, and yellow, at 0.886, a
    // black one in light mode. Otherwise the result is fully transparent, which dot() takes as no
    // border.
    const double luminance = (0.299 * color.r + 0.587 * color.g + 0.114 * color.b) / 255.0;
    if (dark && luminance < 0.25)
        return QColor(255, 255, 255, qRound(0.7 * 255));
    if (!dark && luminance > 0.75)
        return QColor(0, 0, 0, qRound(0.35 * 255));
    return Qt::transparent;
}

std::optional<QImage> PreviewDetailPanel::decodePicture(const QByteArray &data, const QString &name)
{
    const QString ext = browser_model::extensionOf(name);
    const QByteArray format = ext == u"png"                       ? "png"
                              : ext == u"bmp"                     ? "bmp"
                              : (ext == u"jpg" || ext == u"jpeg") ? "jpeg"
                                                                  : "";
    if (format.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    // Only the format the name promises, never content sniffing; the reader's allocation limit holds.
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

// Builds the fixed frame once; render() later swaps the detail rows, the drawing and the button's
// visibility. `store` and `previews` may be null, which load() checks before it uses them.
PreviewDetailPanel::PreviewDetailPanel(FileBrowserStore *store, EmbroideryPreviewService *previews, QWidget *parent)
    : QWidget(parent), m_store(store), m_previews(previews)
{
    setFixedWidth(kWidth);
    // Everything sits on a surface of the control background colour (bound to the panel's
    // palette, which a caller may set on the panel itself).
    auto *surface = new QWidget(this);
    surface->setAutoFillBackground(true);
    Theme::setBackground(surface, ColorRole::ControlBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);
    auto *column = new QVBoxLayout(surface);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_preview = new PaletteLabel({}, this);
    m_preview->setFixedSize(kPreview, kPreview);
    m_preview->setAlignment(Qt::AlignCenter);
    column->addWidget(m_preview, 0, Qt::AlignHCenter);
    column->setContentsMargins(0, 12, 0, 0);
    column->addSpacing(12);
    // The button with the room below it, both gone for everything but a drawn design.
    m_fullScreenRow = new QWidget(this);
    auto *buttonRow = new QVBoxLayout(m_fullScreenRow);
    buttonRow->setContentsMargins(0, 0, 0, 10);
    m_fullScreen = new QPushButton(tr("Full screen"), m_fullScreenRow);
    m_fullScreen->setFont(Theme::systemFont(11, QFont::Medium));
    m_fullScreen->setCursor(Qt::PointingHandCursor);
    m_fullScreen->setToolTip(tr("Open in a separate window with zoom and trim markers"));
    // A capsule of the accent colour at 18 % with the label in the accent colour.
    const int symbol = Symbols::pixelSizeForPoints(10);
    Symbols::setIcon(m_fullScreen, QStringLiteral("arrow.up.left.and.arrow.down.right"), ColorRole::Accent);
    m_fullScreen->setIconSize(QSize(symbol, symbol));
    // Symbol or text, whichever is taller, plus 4 above and below. The style sheet takes half of
    // it as the radius for round ends, so a height of 22 gives 11.
    const int height = std::max(symbol, m_fullScreen->fontMetrics().height()) + 8;
    m_fullScreen->setFixedHeight(height);
    Theme::bindStyleSheet(m_fullScreen, [height](const QPalette &inherited) {
        const QColor accent = Theme::color(ColorRole::Accent, inherited);
        return QStringLiteral("QPushButton { color: %1; background: rgba(%2, %3, %4, 46); border: none;"
                              " border-radius: %5px; padding: 0 10px; }")
            .arg(accent.name())
            .arg(accent.red())
            .arg(accent.green())
            .arg(accent.blue())
            .arg(height / 2);
    });
    connect(m_fullScreen, &QPushButton::clicked, this, [this] {
        if (m_item)
            emit fullScreenRequested(*m_item,
                                     FileBrowserStore::companionPath(*m_item, QStringLiteral("inf"), m_allItems));
    });
    buttonRow->addWidget(m_fullScreen, 0, Qt::AlignHCenter);
    column->addWidget(m_fullScreenRow);
    column->addWidget(makeDivider(this));
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The details fit the panel's width: long texts are shortened, never scrolled to.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *details = new QWidget(scroll);
    m_details = new QVBoxLayout(details);
    m_details->setContentsMargins(12, 10, 12, 10);
    m_details->setSpacing(6);
    scroll->setWidget(details);
    column->addWidget(scroll, 1);
    render();
}

void PreviewDetailPanel::setItem(const RemoteFileItem &item, const QList<RemoteFileItem> &allItems)
{
    m_allItems = allItems;
    // The same path counts as the same file: new details such as size or date are drawn, while the
    // loaded preview, or a load still running, is kept.
    if (m_item && m_item->path == item.path) {
        m_item = item;
        render();
        return;
    }
    m_item = item;
    load();
}

// Needs m_item to be set, as setItem() does before the call. The fields are cleared before the
// first render(), so the new item's name does not appear beside the old picture.
void PreviewDetailPanel::load()
{
    // Everything of the previous item goes at once; its late results are dropped by the key.
    m_tasks.setKey(m_item->path);
    m_tasks.renew();
    m_image.reset();
    m_meta.reset();
    m_threads.clear();
    m_loadFailed = false;
    m_damaged = false;
    m_loading = true;
    render();
    if (!m_store)
        return;
    const RemoteFileItem item = *m_item;
    // Kept in memory: no larger than a design the preview takes.
    const auto fetch = [this](const QString &path) {
        return m_store->api().downloadFile(m_store->endpoint(), path, {}, EmbroideryPreviewService::maxPreviewFileSize);
    };
    switch (kindOf(item.name)) {
    case Kind::ThreadList:
        // A failed download and a list that yields no threads end alike: m_threads stays empty,
        // and that alone marks the failure.
        m_tasks.run(fetch(item.path), [this](Result<QByteArray> data) {
            if (data) {
                const auto *bytes = reinterpret_cast<const std::uint8_t *>(data->constData());
                m_threads = InfReader::read(ByteView(bytes, std::size_t(data->size())));
            }
            m_loading = false;
            m_loadFailed = m_threads.empty();
            render();
        });
        break;
    case Kind::Picture:
        m_tasks.run(fetch(item.path), [this, name = item.name](Result<QByteArray> data) {
            if (data)
                m_image = decodePicture(*data, name);
            m_loading = false;
            m_loadFailed = !m_image;
            render();
        });
        break;
    case Kind::Design: {
        // Without a preview service the failure is shown at once, since no task will come back to
        // end the loading.
        if (!m_previews) {
            m_loading = false;
            m_loadFailed = true;
            render();
            return;
        }
        std::optional<QString> modified;
        if (item.modifiedAt)
            modified = Formatters::isoUtc(*item.modifiedAt);
        m_tasks.run(m_previews->preview(m_store->endpoint(), item.path, 400, item.size, modified,
                                        FileBrowserStore::companionPath(item, QStringLiteral("inf"), m_allItems)),
                    [this](EmbroideryPreviewService::Preview preview) {
                        // Metadata is taken over with or without an image, so the details can list
                        // it even when there is nothing to draw. The damaged flag matters together
                        // with a failed load, see failureReason().
                        m_image = preview.image;
                        m_meta = preview.metadata;
                        m_damaged = preview.damaged;
                        m_loading = false;
                        m_loadFailed = !m_image;
                        render();
                    });
        break;
    }
    }
}

void PreviewDetailPanel::addColorSummary(qint64 count, const std::vector<EmbColor> &colors)
{
    auto *row = new QWidget(m_details->parentWidget());
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(5);
    auto *icon =
        new SymbolLabel(QStringLiteral("paintpalette"), Symbols::pixelSizeForPoints(10), ColorRole::Tertiary, row);
    icon->setFixedWidth(14);
    icon->setAlignment(Qt::AlignCenter);
    h->addWidget(icon);
    auto *value = new QLabel(count == 1 ? tr("1 color") : tr("%1 colors").arg(count), row);
    value->setFont(Theme::systemFont(11));
    Theme::setForeground(value, ColorRole::Secondary);
    h->addWidget(value);
    h->addStretch(1);
    m_details->addWidget(row);
    // One dot per colour, the first twelve: beside the count when they fit, else below it.
    const int shown = int(std::min<std::size_t>(colors.size(), 12));
    if (shown == 0)
        return;
    const int dotSize = 8, gap = 3;
    // A copy of the colours goes into the drawing, because the label can draw again after the
    // caller's vector is gone.
    const std::vector<EmbColor> first(colors.begin(), colors.begin() + shown);
    auto *dots = new PaletteLabel(
        [first](const QPalette &palette, qreal dpr) {
            const int count = int(first.size());
            QPixmap strip = blankPixmap(QSize(count * dotSize + (count - 1) * gap, dotSize), dpr);
            QPainter p(&strip);
            for (int i = 0; i < count; ++i)
                p.drawPixmap(QPointF(i * (dotSize + gap), 0), dot(first[std::size_t(i)], dotSize, palette, dpr));
            p.end();
            return strip;
        },
        row);
    dots->setObjectName(QStringLiteral("colorDots"));
    dots->setProperty("dots", shown);
    // The width left beside the count, also when a vertical scroll bar takes its share.
    const int room = kWidth - 24 - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 14 - 5 -
                     value->fontMetrics().horizontalAdvance(value->text()) - 5;
    // Dots take 8 each with 3 between, so nine need 96. With a scroll bar of 15 and a text of 60
    // the room is 220 - 24 - 15 - 14 - 5 - 60 - 5 = 97: nine stay beside the count, while ten, at
    // 107, go below it.
    if (shown * dotSize + (shown - 1) * gap <= room) {
        h->insertWidget(2, dots);
        return;
    }
    auto *below = new QWidget(m_details->parentWidget());
    auto *line = new QHBoxLayout(below);
    line->setContentsMargins(14 + 5, 0, 0, 0);
    dots->setParent(below);
    line->addWidget(dots);
    line->addStretch(1);
    m_details->addWidget(below);
}

QString PreviewDetailPanel::failureReason() const
{
    // Both flags are needed: a damaged file that still gave a picture shows no reason.
    return m_loadFailed && m_damaged ? damagedDesignText() : QString();
}

QStringList PreviewDetailPanel::detailTexts() const
{
    QStringList texts;
    for (QLabel *label : m_details->parentWidget()->findChildren<QLabel *>()) {
        // An elided label may show a shortened text, so the full one is taken. Labels without
        // text, such as those with just a drawing, are left out.
        const auto *elided = qobject_cast<PlainText::ElidedLabel *>(label);
        const QString text = elided ? elided->fullText() : label->text();
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts;
}

void PreviewDetailPanel::render()
{
    const Kind kind = m_item ? kindOf(m_item->name) : Kind::Design;
    const auto colors = distinctColors(m_threads);
    // The drawing holds copies of the state at this moment, so a later repaint for a new palette
    // or pixel ratio does not read the panel's fields.
    m_preview->setDrawing([kind, colors, image = m_image, failed = m_loadFailed,
                           reason = failureReason()](const QPalette &palette, qreal dpr) {
        return drawPreview(kind, colors, image, failed, reason, palette, dpr);
    });
    m_fullScreenRow->setVisible(kind == Kind::Design && m_image.has_value());

    // Taking an item out of the layout leaves its widget alive, hence the two deletes. For the
    // closing stretch widget() is null, and deleting null does nothing.
    while (QLayoutItem *old = m_details->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    if (!m_item)
        return;
    // Returns the row so that the caller can add to it. The icon is item 0 and the text item 1 of
    // its layout, which the code for the capsule relies on.
    auto addRow = [this](const QString &symbol, const QString &text) -> QWidget * {
        auto *row = new QWidget(m_details->parentWidget());
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(5);
        auto *icon = new SymbolLabel(symbol, Symbols::pixelSizeForPoints(10), ColorRole::Tertiary, row);
        icon->setFixedWidth(14);
        h->addWidget(icon);
        auto *value = new PlainText::ElidedLabel(text, row);
        value->setFont(Theme::systemFont(11));
        Theme::setForeground(value, ColorRole::Secondary);
        h->addWidget(value, 1);
        m_details->addWidget(row);
        return row;
    };
    QString title = visibleName(m_item->name);
    if (kind == Kind::Design && m_meta && m_meta->designName)
        title = visibleName(QString::fromStdString(*m_meta->designName));
    auto *heading = new TitleLabel(title, m_details->parentWidget());
    heading->setFont(Theme::font(TextStyle::Caption, QFont::Medium));
    m_details->addWidget(heading);
    if (kind != Kind::Design) {
        if (const auto owner = FileBrowserStore::companionOwnerName(*m_item, m_allItems))
            addRow(QStringLiteral("wand.and.stars"), tr("Belongs to %1").arg(visibleName(*owner)));
    }
    // Here the count is that of the distinct colours, while the rows at the end list the threads
    // one by one, near duplicates included.
    if (kind == Kind::ThreadList && !m_threads.empty())
        addColorSummary(qint64(colors.size()), colors);
    if (kind == Kind::Design && m_meta) {
        if (m_meta->stitchCount >= 1)
            addRow(QStringLiteral("point.3.connected.trianglepath.dotted"),
                   Formatters::grouped(m_meta->stitchCount) + u' ' + tr("stitches"));
        if (m_meta->colorCount >= 1)
            addColorSummary(m_meta->colorCount, m_meta->threadColors);
        if (m_meta->widthMM > 0 || m_meta->heightMM > 0)
            addRow(QStringLiteral("ruler"), Formatters::fixed(m_meta->widthMM, 1) + QStringLiteral(" × ") +
                                                Formatters::fixed(m_meta->heightMM, 1) + QStringLiteral(" mm"));
        if (m_meta->createdDate) {
            // The stored time becomes milliseconds for QDateTime, which converts them to local
            // time, so the day shown is the local one.
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_meta->createdDate->time_since_epoch());
            addRow(QStringLiteral("calendar.badge.clock"),
                   Formatters::abbreviatedDate(QDateTime::fromMSecsSinceEpoch(ms.count()).date()));
        }
    }
    if (m_item->size)
        addRow(QStringLiteral("internaldrive"), Formatters::byteCount(*m_item->size));
    // The file's own date stands in when the metadata has no creation date, so a design shows one
    // date row at most.
    if (kind == Kind::Design && m_item->modifiedAt && !(m_meta && m_meta->createdDate))
        addRow(QStringLiteral("calendar"), Formatters::abbreviatedDate(m_item->modifiedAt->date()));
    const QString ext = browser_model::extensionOf(m_item->name).toUpper();
    if (kind == Kind::Design && !ext.isEmpty()) {
        QWidget *format = addRow(QStringLiteral("doc.badge.ellipsis"), tr("%1 Embroidery").arg(ext));
        if (ext == u"VP4") {
            // The newest format is marked as such: white on an orange capsule.
            auto *beta = new QLabel(tr("Beta"), format);
            beta->setObjectName(QStringLiteral("betaCapsule"));
            beta->setFont(Theme::systemFont(9, QFont::DemiBold));
            const QFontMetrics fm(beta->font());
            beta->setFixedSize(fm.horizontalAdvance(beta->text()) + 10, fm.height() + 2);
            beta->setAlignment(Qt::AlignCenter);
            // The size is fixed before height() is read here, since half of it is the radius that
            // rounds the ends.
            Theme::bindStyleSheet(beta, [radius = beta->height() / 2](const QPalette &inherited) {
                return QStringLiteral("QLabel { color: white; background: %1; border-radius: %2px; }")
                    .arg(Theme::color(ColorRole::Orange, inherited).name())
                    .arg(radius);
            });
            auto *h = static_cast<QHBoxLayout *>(format->layout());
            // The text takes its own width (shortened when it must), the capsule sits right after it.
            h->itemAt(1)->widget()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            // addRow() gave the text the stretch; left there, it would push the capsule to the
            // right edge. The new stretch at the end takes the spare width instead.
            h->setStretch(1, 0);
            h->addWidget(beta);
            h->addStretch(1);
        }
    }
    if (kind == Kind::ThreadList && !m_threads.empty()) {
        // The thread rows below a divider with 4 points above and below it.
        auto *divider = new QWidget(m_details->parentWidget());
        divider->setObjectName(QStringLiteral("threadDivider"));
        auto *d = new QVBoxLayout(divider);
        d->setContentsMargins(0, 4, 0, 4);
        d->addWidget(makeDivider(divider));
        m_details->addWidget(divider);
        for (std::size_t i = 0; i < m_threads.size(); ++i) {
            const auto &thread = m_threads[i];
            const QString text = thread.description ? QString::fromStdString(*thread.description)
                                                    : QStringLiteral("Thread %1").arg(i + 1);
            auto *row = new QWidget(m_details->parentWidget());
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(6);
            auto *swatch = new PaletteLabel(
                [color = thread.color](const QPalette &palette, qreal dpr) { return dot(color, 10, palette, dpr); },
                row);
            h->addWidget(swatch);
            auto *name = new PlainText::ElidedLabel(text, row);
            name->setFont(Theme::systemFont(10));
            Theme::setForeground(name, ColorRole::Secondary);
            h->addWidget(name, 1);
            m_details->addWidget(row);
        }
    }
    // Keeps the rows together at the top when they are shorter than the panel.
    m_details->addStretch(1);
}

} // namespace loomcast
