/*
 * Shows one design with zoom, overlay switches and an info panel. The constructor builds the
 * toolbar, the pages and the sidebar, then starts the load; its result goes to showResult, which
 * turns to the failed page or creates the canvas. The window itself holds the viewport and the
 * display options: buttons, slider, shortcuts and edits on the canvas change them through
 * setViewport and setOptions, and syncControls then writes the state out to the widgets. The
 * toolbar and the sidebar must exist before the first syncControls, which uses them unchecked,
 * while the canvas stays null until a load succeeds.
 */
#include "StitchPreviewWindow.h"

#include "PatternCanvasView.h"
#include "previews/EmbroideryPreviewService.h"
#include "ui_kit/ElidedLabel.h"
#include "ui_kit/Formatters.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"

#include "common/Async.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace loomcast {

namespace {

// The slider works in hundredths of the zoom.
constexpr int kSliderFactor = 100;

// The key is taken by value so that the coroutine owns its copy for as long as it waits, whatever
// happens to the caller's.
QCoro::Task<std::optional<LoadedPattern>> loadFromService(StitchPreviewKey key)
{
    co_return co_await EmbroideryPreviewService::shared().loadPattern(
        key.endpoint, key.remotePath, key.fileName, key.fileSize, key.modifiedUtc, key.companionInfPath);
}

QFont rounded(qreal points, QFont::Weight weight)
{
    return Theme::systemFont(points, weight);
}

// A length sets a fixed height, so it is of use only for the short vertical lines in the toolbar;
// with 0 the layout decides. The line has no parent until the caller adds it to a layout.
QFrame *divider(Qt::Orientation orientation, int length = 0)
{
    auto *line = new QFrame;
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(128,128,128,90);"));
    if (length > 0)
        line->setFixedHeight(length);
    return line;
}

QLabel *styledLabel(const QString &text, const QFont &font, ColorRole role)
{
    QLabel *label = PlainText::label(text);
    label->setFont(font);
    Theme::setForeground(label, role);
    return label;
}

// A grid of thread colours: columns 22 to 30 wide with 6 between, swatches 22 high.
class SwatchGrid : public QWidget
{
public:
    explicit SwatchGrid(std::vector<EmbColor> colors) : m_colors(std::move(colors))
    {
        // Fixed vertically, with the height worked out from the width: a narrower panel has fewer
        // columns and so needs more rows.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        QSizePolicy p = sizePolicy();
        p.setHeightForWidth(true);
        setSizePolicy(p);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        // Rounds up to whole rows. At width 208 there are 7 columns, so 8 colours need (8 + 6) / 7
        // = 2 rows and 2 * 22 + 6 = 50 in height. Without colours there are 0 rows, and the max
        // keeps the gaps from going negative.
        const int rows = (int(m_colors.size()) + columns(w) - 1) / columns(w);
        return rows * 22 + std::max(rows - 1, 0) * 6;
    }
    QSize sizeHint() const override { return {208, heightForWidth(208)}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int cols = columns(width());
        // The columns share the width left after the gaps: 208 gives (208 - 36) / 7, about 24.6
        // each. The cap matters only with few columns: at width 40 the single one would be 40 wide
        // and is cut to 30.
        const double cw = std::min((width() - 6.0 * (cols - 1)) / cols, 30.0);
        for (size_t i = 0; i < m_colors.size(); ++i) {
            const int r = int(i) / cols, c = int(i) % cols;
            // The row step of 28 is the swatch height plus the gap and has to agree with
            // heightForWidth, or the last row is cut off.
            const QRectF rect(c * (cw + 6), r * 28, cw, 22);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(m_colors[i].r, m_colors[i].g, m_colors[i].b));
            p.drawRoundedRect(rect, 5, 5);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(0, 0, 0, 31), 0.5));
            // The pen is half a unit wide, so moving the outline in by a quarter keeps its outer
            // edge on the edge of the swatch.
            p.drawRoundedRect(rect.adjusted(0.25, 0.25, -0.25, -0.25), 5, 5);
        }
    }

private:
    // The last column has no gap after it, hence the 6 added to the width: 50 holds two columns
    // (22 + 6 + 22), 49 only one. The minimum of 1 keeps the divisions by the column count valid
    // at any width, zero included.
    static int columns(int w) { return std::max(1, (w + 6) / (22 + 6)); }
    std::vector<EmbColor> m_colors;
};

} // namespace

// "Trims" / "Jumps": symbol and title on a capsule, accent while on, secondary while off.
class OverlayToggle : public QAbstractButton
{
public:
    OverlayToggle(const QString &symbol, const QString &title, QWidget *parent = nullptr)
        : QAbstractButton(parent), m_symbol(symbol)
    {
        setText(title);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(rounded(11, QFont::Medium));
    }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        // Padding, symbol, gap, text, padding. paintEvent places the symbol at 8 and the text at 8
        // + 11 + 4 = 23 with the same numbers, so change both together.
        return {8 + 11 + 4 + fm.horizontalAdvance(text()) + 8, std::max(fm.height(), 11) + 8};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fg = Theme::color(isChecked() ? ColorRole::Accent : ColorRole::Secondary, palette());
        QColor fill = fg;
        fill.setAlphaF(isChecked() ? 0.22f : 0.12f);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        const QPixmap sym = Symbols::pixmap(m_symbol, fg, 11, devicePixelRatioF());
        // The source rectangle is in the pixmap's own pixels, so the whole symbol lands in the 11
        // by 11 square whatever the screen's pixel ratio.
        p.drawPixmap(QRectF(8, (height() - 11) / 2.0, 11, 11), sym, QRectF(sym.rect()));
        p.setPen(fg);
        p.setFont(font());
        p.drawText(QRectF(8 + 11 + 4, 0, width() - 23, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QString m_symbol;
};

namespace {

// The format badge: secondary text on a faint capsule.
class Badge : public QLabel
{
public:
    Badge() { setFont(rounded(9, QFont::DemiBold)); }
    // Room for the capsule, 6 at each side and 2 above and below the text, which paintEvent
    // centres. The minimum is the same, so a tight toolbar shortens the title instead of the
    // badge.
    QSize sizeHint() const override { return QLabel::sizeHint() + QSize(12, 4); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fg = Theme::color(ColorRole::Secondary, palette());
        QColor fill = fg;
        fill.setAlphaF(0.15f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        const QRectF r(rect());
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setPen(fg);
        p.drawText(r, Qt::AlignCenter, text());
    }
};

} // namespace

// An empty loader tests false and is replaced by the one that asks the service.
StitchPreviewWindow::StitchPreviewWindow(StitchPreviewKey key, Loader loader, QWidget *parent)
    : QWidget(parent), m_key(std::move(key)), m_loader(loader ? std::move(loader) : Loader(loadFromService))
{
    setWindowTitle(m_key.fileName);
    setMinimumSize(720, 520);
    resize(1080, 720);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    buildToolbar(outer);
    outer->addWidget(divider(Qt::Horizontal));

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    outer->addLayout(body, 1);
    m_main = new QStackedWidget;
    m_main->setAutoFillBackground(true);
    Theme::setBackground(m_main, ColorRole::UnderPageBackground);
    m_main->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // Builds a page with a widget over a line of text, centred by the stretches above and below.
    // Both pages call their text "statusText", so a search by that name has to start from the page
    // wanted.
    auto statusPage = [](QWidget *top, const QString &text) {
        auto *page = new QWidget;
        auto *v = new QVBoxLayout(page);
        v->setSpacing(10);
        v->addStretch();
        v->addWidget(top, 0, Qt::AlignHCenter);
        QLabel *label = styledLabel(text, rounded(12, QFont::Normal), ColorRole::Secondary);
        label->setObjectName("statusText");
        v->addWidget(label, 0, Qt::AlignHCenter);
        v->addStretch();
        return page;
    };
    m_loadingPage = statusPage(new Spinner(Spinner::Large), tr("Loading design…"));
    m_failedSymbol = new SymbolLabel(QStringLiteral("photo.badge.exclamationmark"), Symbols::pixelSizeForPoints(32),
                                     ColorRole::Tertiary);
    m_failedPage = statusPage(m_failedSymbol, tr("Preview not available"));
    m_main->addWidget(m_loadingPage);
    m_main->addWidget(m_failedPage);
    body->addWidget(m_main, 1);

    m_sidebarDivider = divider(Qt::Vertical);
    body->addWidget(m_sidebarDivider);
    m_sidebar = new QScrollArea;
    m_sidebar->setObjectName("infoSidebar");
    // Less the content's margins of 16 on each side this leaves 208, the width SwatchGrid assumes
    // in its size hint.
    m_sidebar->setFixedWidth(240);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the width of the panel; with no horizontal scroll bar, long values have
    // to shorten instead.
    m_sidebar->setWidgetResizable(true);
    m_sidebar->setAccessibleName(tr("Info panel"));
    m_sidebar->setFocusPolicy(Qt::NoFocus); // no stop of its own, without a mark
    body->addWidget(m_sidebar);

    // The window context lets the keys work whichever child has the focus. Each shortcut is a
    // child of the window and goes with it.
    auto shortcut = [this](const QKeySequence &keys, void (StitchPreviewWindow::*slot)()) {
        auto *s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), &StitchPreviewWindow::zoomOut);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus), &StitchPreviewWindow::zoomIn);
    // On many keyboards plus is the shifted equals key, so Ctrl with the bare key zooms in too.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), &StitchPreviewWindow::zoomIn);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_9), &StitchPreviewWindow::fitToWindow);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), &StitchPreviewWindow::showActualSize);

    // Before the load the sidebar has only its File section, filled from the key. loadDesign comes
    // last because showResult needs the pages, the sidebar and the toolbar in place whenever the
    // result arrives.
    rebuildSidebar();
    syncControls();
    loadDesign();
}

void StitchPreviewWindow::buildToolbar(QVBoxLayout *outer)
{
    auto *bar = new QWidget;
    bar->setObjectName("toolbar");
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(14);

    auto *identity = new QHBoxLayout;
    identity->setSpacing(8);
    m_fileSymbol = new SymbolLabel(QStringLiteral("rectangle.dashed.and.paperclip"), Symbols::pixelSizeForPoints(13),
                                   ColorRole::Secondary);
    identity->addWidget(m_fileSymbol);
    m_title = new PlainText::ElidedLabel(m_key.fileName);
    m_title->setObjectName("designTitle");
    m_title->setFont(Theme::font(TextStyle::Body, QFont::Medium));
    identity->addWidget(m_title, 1);
    m_badge = new Badge;
    m_badge->setObjectName("formatBadge");
    m_badge->hide();
    identity->addWidget(m_badge);
    auto *identityBox = new QWidget;
    identityBox->setLayout(identity);
    identity->setContentsMargins(0, 0, 0, 0);
    identityBox->setMinimumWidth(120);
    // The only item in the row with a stretch: it takes the spare width and gives way first, down
    // to 120, when the window narrows.
    row->addWidget(identityBox, 1);
    row->addSpacing(8);

    auto *overlays = new QHBoxLayout;
    overlays->setSpacing(6);
    m_trims = new OverlayToggle("scissors", tr("Trims"));
    m_trims->setObjectName("trimsToggle");
    m_jumps = new OverlayToggle("arrow.up.right", tr("Jumps"));
    m_jumps->setObjectName("jumpsToggle");
    // Listens to clicked, not toggled: the setChecked calls in syncControls emit toggled but never
    // clicked, so writing the state back does not start another round. The options are copied
    // first because setOptions replaces all of them.
    connect(m_trims, &QAbstractButton::clicked, this, [this](bool on) {
        PatternDisplayOptions o = m_options;
        o.showTrimMarkers = on;
        setOptions(o);
    });
    connect(m_jumps, &QAbstractButton::clicked, this, [this](bool on) {
        PatternDisplayOptions o = m_options;
        o.showTravelPaths = on;
        setOptions(o);
    });
    overlays->addWidget(m_trims);
    overlays->addWidget(m_jumps);
    row->addLayout(overlays);
    row->addWidget(divider(Qt::Vertical, 18));

    auto *zoom = new QHBoxLayout;
    zoom->setSpacing(8);
    m_zoomOut = new QToolButton;
    m_zoomOut->setObjectName("zoomOutButton");
    m_zoomOut->setAutoRaise(true);
    m_zoomOut->setToolTip(tr("Zoom out"));
    m_zoomOut->setIcon(Symbols::icon("minus.magnifyingglass"));
    connect(m_zoomOut, &QToolButton::clicked, this, &StitchPreviewWindow::zoomOut);
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName("zoomSlider");
    m_slider->setAccessibleName(tr("Zoom"));
    // Narrower on a small screen, so the bar fits an 800-pixel one.
    m_slider->setMinimumWidth(80);
    m_slider->setMaximumWidth(140);
    m_slider->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Set before the connection below: a minimum above the slider's initial 0 moves its value, and
    // the handler would then reach syncControls while the sidebar is still null.
    m_slider->setRange(int(PatternView::minZoom * kSliderFactor), int(PatternView::maxZoom * kSliderFactor));
    // A position that already stands for the current zoom is ignored, so a finer zoom is not
    // rounded to the slider's steps: 1.5625 shows as 156 and is not replaced by 1.56.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (value != qRound(m_viewport.zoom * kSliderFactor))
            setZoom(double(value) / kSliderFactor);
    });
    m_zoomIn = new QToolButton;
    m_zoomIn->setObjectName("zoomInButton");
    m_zoomIn->setAutoRaise(true);
    m_zoomIn->setToolTip(tr("Zoom in"));
    m_zoomIn->setIcon(Symbols::icon("plus.magnifyingglass"));
    connect(m_zoomIn, &QToolButton::clicked, this, &StitchPreviewWindow::zoomIn);
    zoom->addWidget(m_zoomOut);
    zoom->addWidget(m_slider);
    zoom->addWidget(m_zoomIn);
    row->addLayout(zoom);
    row->addWidget(divider(Qt::Vertical, 18));

    m_fit = new QPushButton(tr("Fit"));
    m_fit->setObjectName("fitButton");
    m_fit->setToolTip(tr("Fit to window (Ctrl+9)"));
    connect(m_fit, &QPushButton::clicked, this, &StitchPreviewWindow::fitToWindow);
    m_actual = new QPushButton(tr("1:1"));
    m_actual->setObjectName("actualSizeButton");
    m_actual->setToolTip(tr("Actual size (Ctrl+0)"));
    connect(m_actual, &QPushButton::clicked, this, &StitchPreviewWindow::showActualSize);
    // Tab reaches them (a click leaves the keyboard where it was); a screen reader says what
    // they do rather than "1:1".
    for (QPushButton *b : {m_fit, m_actual}) {
        b->setFont(Theme::font(TextStyle::Footnote));
        b->setFocusPolicy(Qt::TabFocus);
    }
    m_fit->setAccessibleName(tr("Fit to window"));
    m_actual->setAccessibleName(tr("Actual size"));
    row->addWidget(m_fit);
    row->addWidget(m_actual);
    row->addWidget(divider(Qt::Vertical, 18));
    m_sidebarButton = new QToolButton;
    m_sidebarButton->setObjectName("sidebarToggle");
    m_sidebarButton->setAutoRaise(true);
    m_sidebarButton->setToolTip(tr("Toggle info panel"));
    connect(m_sidebarButton, &QToolButton::clicked, this, &StitchPreviewWindow::toggleSidebar);
    row->addWidget(m_sidebarButton);
    // Symbols alone: a screen reader says what they do.
    for (QToolButton *b : {m_zoomOut, m_zoomIn, m_sidebarButton})
        b->setAccessibleName(b->toolTip());
    outer->addWidget(bar);
}

void StitchPreviewWindow::loadDesign()
{
    m_loadFailed = false;
    m_loaded.reset();
    // The callback keeps the number of its own load. Should another load start meanwhile, the
    // numbers differ and the late result is dropped instead of replacing the newer one.
    const int generation = ++m_generation;
    m_main->setCurrentWidget(m_loadingPage);
    launch(this, m_loader(m_key), [this, generation](std::optional<LoadedPattern> result) {
        if (generation == m_generation)
            showResult(std::move(result));
    });
}

void StitchPreviewWindow::showResult(std::optional<LoadedPattern> result)
{
    // A result without a pattern counts as a failure too. Past this point m_loaded implies a
    // pattern, which the canvas and the travel counts in rebuildSidebar rely on. After a failure
    // m_loaded stays empty, so the badge remains hidden and the sidebar keeps its File section
    // alone.
    if (!result || !result->pattern) {
        m_loadFailed = true;
        m_main->setCurrentWidget(m_failedPage);
        syncControls();
        return;
    }
    m_loaded = std::move(result);
    // The design starts at the default viewport, but the overlay options are kept, so switches set
    // while loading apply to the new canvas.
    m_viewport = PatternViewport{};
    m_canvas = new PatternCanvasView(m_loaded->pattern);
    m_canvas->setObjectName("patternCanvas");
    m_canvas->setOptions(m_options);
    connect(m_canvas, &PatternCanvasView::viewportEdited, this, &StitchPreviewWindow::setViewport);
    // Only stored, since no control shows it; showActualSize reads it later. Connected before the
    // canvas enters the stack, so that a scale reported when it first gets its size is not missed.
    connect(m_canvas, &PatternCanvasView::fitScaleChanged, this, [this](double fit) { m_fitScale = fit; });
    m_main->addWidget(m_canvas);
    m_main->setCurrentWidget(m_canvas);
    // The metadata is known only now, so the sidebar is built again with the design's sections.
    rebuildSidebar();
    syncControls();
}

// An empty design name counts as none. Feeds the toolbar title and the Name row.
QString StitchPreviewWindow::titleText() const
{
    if (m_loaded && m_loaded->metadata.designName && !m_loaded->metadata.designName->empty())
        return QString::fromStdString(*m_loaded->metadata.designName);
    return m_key.fileName;
}

// Takes the viewport as it comes, with no limit on the zoom; the clamping is in setZoom.
void StitchPreviewWindow::setViewport(const PatternViewport &viewport)
{
    m_viewport = viewport;
    syncControls();
}

void StitchPreviewWindow::setOptions(const PatternDisplayOptions &options)
{
    m_options = options;
    syncControls();
}

// Divides by the factor zoomIn multiplies with, so one step each way leads back to the same zoom,
// unless setZoom stopped one of them at a limit.
void StitchPreviewWindow::zoomOut()
{
    setZoom(m_viewport.zoom / 1.25);
}

void StitchPreviewWindow::zoomIn()
{
    setZoom(m_viewport.zoom * 1.25);
}

// Changes the zoom alone; the rest of the viewport is carried over from the current one.
void StitchPreviewWindow::setZoom(double zoom)
{
    PatternViewport v = m_viewport;
    v.zoom = PatternView::clampZoom(zoom);
    setViewport(v);
}

// Does nothing when no zoom can be given for the fit scale. That scale is 1 until the canvas
// reports its own.
void StitchPreviewWindow::showActualSize()
{
    if (const auto zoom = PatternView::actualSizeZoom(m_fitScale))
        setZoom(*zoom);
}

// The default viewport is the fitted one, the same a freshly loaded design starts with.
void StitchPreviewWindow::fitToWindow()
{
    setViewport(PatternViewport{});
}

void StitchPreviewWindow::toggleSidebar()
{
    m_sidebarVisible = !m_sidebarVisible;
    syncControls();
}

// Copies the state to the widgets, never the other way. The setters end here, so calling one of
// them from this method would recurse.
void StitchPreviewWindow::syncControls()
{
    if (m_canvas) {
        m_canvas->setViewport(m_viewport);
        m_canvas->setOptions(m_options);
    }
    m_trims->setChecked(m_options.showTrimMarkers);
    m_jumps->setChecked(m_options.showTravelPaths);
    {
        // setValue cuts a zoom beyond the slider's range to its nearest end. Unblocked, that cut
        // value would reach the slider's handler and overwrite the real zoom.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(qRound(m_viewport.zoom * kSliderFactor));
    }
    m_title->setFullText(titleText());
    m_badge->setVisible(m_loaded.has_value());
    if (m_loaded)
        m_badge->setText(m_loaded->format.toUpper());
    m_sidebar->setVisible(m_sidebarVisible);
    m_sidebarDivider->setVisible(m_sidebarVisible);
    m_sidebarButton->setIcon(Symbols::icon(m_sidebarVisible ? "sidebar.trailing" : "sidebar.right"));
}

// Builds the whole content anew from m_key and m_loaded instead of updating rows, so it has to run
// again whenever m_loaded changes.
void StitchPreviewWindow::rebuildSidebar()
{
    auto *content = new QWidget;
    content->setObjectName("sidebarContent");
    content->setAutoFillBackground(true);
    content->setBackgroundRole(QPalette::Base);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(18);

    // Adds a titled section and returns the layout for its rows. The heading appears as soon as
    // this is called, so call it only when there is something to put under it.
    auto section = [stack](const QString &title) {
        auto *box = new QVBoxLayout;
        box->setSpacing(8);
        QFont font = rounded(10, QFont::DemiBold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        QLabel *header = styledLabel(title.toUpper(), font, ColorRole::Tertiary);
        header->setObjectName("sectionHeader");
        box->addWidget(header);
        auto *rows = new QVBoxLayout;
        rows->setSpacing(4);
        box->addLayout(rows);
        stack->addLayout(box);
        return rows;
    };
    auto row = [](QVBoxLayout *rows, const QString &label, const QString &value) {
        auto *line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(styledLabel(label, rounded(11, QFont::Normal), ColorRole::Secondary));
        auto *v = new PlainText::ElidedLabel(value);
        v->setFont(rounded(11, QFont::Normal));
        Theme::setForeground(v, ColorRole::Primary);
        // The name contains the translated label, and "Size" occurs under both Design and File, so
        // a search by name can find two values.
        v->setObjectName("infoValue:" + label);
        v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(v, 1);
        rows->addLayout(line);
    };

    if (m_loaded) {
        const EmbroideryMetadata &m = m_loaded->metadata;
        QVBoxLayout *design = section(tr("Design"));
        row(design, tr("Name"), titleText());
        // One positive side is enough for the row; it is left out when neither is.
        if (m.widthMM > 0 || m.heightMM > 0)
            row(design, tr("Size"),
                Formatters::fixed(m.widthMM, 1) + QStringLiteral(" × ") + Formatters::fixed(m.heightMM, 1) +
                    QStringLiteral(" mm"));
        if (m.createdDate) {
            // The seconds are turned into a date in local time, so a design made at 23:30 UTC
            // shows the next day in a zone two hours ahead.
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(m.createdDate->time_since_epoch());
            const QDate date = QDateTime::fromSecsSinceEpoch(secs.count()).date();
            row(design, tr("Created"), Formatters::abbreviatedDate(date));
        }
        QVBoxLayout *stitches = section(tr("Stitches"));
        if (m.stitchCount >= 1)
            row(stitches, tr("Total"), Formatters::grouped(m.stitchCount));
        // Counted from the pattern itself, not taken from the metadata, so these two rows appear
        // even at zero, while the total is left out below 1.
        const auto counts = PatternView::countTravelRuns(m_loaded->pattern.get());
        row(stitches, tr("Trims"), Formatters::grouped(counts.trims));
        row(stitches, tr("Jumps"), Formatters::grouped(counts.jumps));
        // The list of colours wins over the bare count; with neither, there is no Colors section
        // at all.
        if (!m.threadColors.empty()) {
            QVBoxLayout *colours = section(tr("Colors") + QStringLiteral(" (%1)").arg(m.threadColors.size()));
            colours->addWidget(new SwatchGrid(m.threadColors));
        } else if (m.colorCount >= 1) {
            row(section(tr("Colors")), tr("Count"), Formatters::grouped(m.colorCount));
        }
    }
    QVBoxLayout *file = section(tr("File"));
    // Until a design is loaded the format is the part of the remote path after its last dot:
    // "rose.v2.dst" gives "dst".
    const QString format = m_loaded ? m_loaded->format : QFileInfo(m_key.remotePath).suffix();
    row(file, tr("Format"), format.toUpper());
    if (m_key.fileSize)
        row(file, tr("Size"), Formatters::byteCount(*m_key.fileSize));
    stack->addStretch();
    // The scroll area deletes the content it held before, so no pointer to a sidebar widget may be
    // kept across a rebuild.
    m_sidebar->setWidget(content);
}

} // namespace loomcast
