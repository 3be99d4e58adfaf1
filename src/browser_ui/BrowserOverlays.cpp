/*
 * Builds and arranges the layers that cover the file browser or float on it: two full-size status
 * covers in the view, and a quote banner and the side panel's edge in the column. The constructor
 * creates them without a position; after that, store signals drive renderLock and renderScanning,
 * which show or hide a cover and let blockUnder switch the column's input off or on. Showing and
 * positioning are separate steps: a change emits placementNeeded, and the owner answers with
 * place(), which sets geometry and stacking order in one pass.
 */
#include "browser_ui/BrowserOverlays.h"

#include "browser/FileBrowserStore.h"
#include "browser_ui/BrowserChrome.h"
#include "devices/DeviceStore.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace loomcast {

namespace {

// A layer over the whole browser that takes every click (lock and scanning overlays).
class StatusOverlay : public QWidget
{
public:
    explicit StatusOverlay(QWidget *parent) : QWidget(parent)
    {
        // Keeps mouse events from travelling on to the parent widget; with the accept() calls
        // below, the layer is a dead end for clicks and the wheel.
        setAttribute(Qt::WA_NoMousePropagation);
        // The layer can take the keyboard focus itself, which gives the focus a place to go while
        // the column underneath is disabled.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QColor fill = Theme::color(ColorRole::WindowBackground, palette());
        // The covered content stays faintly visible, at 14 %.
        fill.setAlphaF(0.86);
        p.fillRect(rect(), fill);
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }
};

// The side panel's leading edge: a soft shadow falling onto the content and a divider line.
class PanelEdge : public PassiveOverlay
{
public:
    // Width of the shadow. place() makes the widget one pixel wider than this, and that last pixel
    // column holds the divider.
    static constexpr int kShadow = 12;
    using PassiveOverlay::PassiveOverlay;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient shade(0, 0, kShadow, 0);
        shade.setColorAt(0, QColor(0, 0, 0, 0));
        shade.setColorAt(1, QColor(0, 0, 0, 46)); // black at 18 %
        p.fillRect(QRect(0, 0, kShadow, height()), shade);
        p.fillRect(QRect(kShadow, 0, 1, height()), Theme::color(ColorRole::Separator, palette()));
    }
};

// A status overlay: spinner, a message and optionally a countdown line under it.
QWidget *makeStatusOverlay(QWidget *parent, QLabel **message, QLabel **countdown)
{
    auto *overlay = new StatusOverlay(parent);
    auto *v = new QVBoxLayout(overlay);
    v->setContentsMargins(32, 32, 32, 32);
    v->setSpacing(16);
    // This stretch and its twin after the labels keep the group vertically centred, with or
    // without a countdown line.
    v->addStretch(1);
    auto *spinner = new Spinner(Spinner::Large, overlay);
    spinner->setColorRole(ColorRole::Secondary);
    v->addWidget(spinner, 0, Qt::AlignHCenter);
    *message = PlainText::label({}, overlay);
    (*message)->setFont(browser_chrome::rounded(TextStyle::Body, QFont::Medium));
    (*message)->setAlignment(Qt::AlignCenter);
    (*message)->setWordWrap(true);
    v->addWidget(*message);
    // A null `countdown` leaves the line out; `message` is written unconditionally and must not be
    // null.
    if (countdown) {
        *countdown = new QLabel(overlay);
        (*countdown)->setFont(browser_chrome::rounded(TextStyle::Callout));
        (*countdown)->setAlignment(Qt::AlignCenter);
        Theme::setForeground(*countdown, ColorRole::Secondary);
        v->addWidget(*countdown);
    }
    v->addStretch(1);
    // Hidden explicitly, so that showing the parent does not bring the cover up with it.
    overlay->hide();
    return overlay;
}

} // namespace

BrowserOverlays::BrowserOverlays(FileBrowserStore *store, DeviceStore *deviceStore, QWidget *view, QWidget *column)
    : QObject(view), m_store(store), m_deviceStore(deviceStore), m_view(view), m_column(column)
{
    // Quote banner over the bottom edge of the column.
    m_quoteBanner = new Capsule(10, column);
    m_quoteBanner->hide();
    auto *q = new QHBoxLayout(m_quoteBanner);
    q->setContentsMargins(12, 12, 12, 12);
    q->setSpacing(10);
    q->addWidget(new SymbolLabel(QStringLiteral("42.circle"), Symbols::pixelSize(TextStyle::Title3),
                                 ColorRole::Secondary, m_quoteBanner));
    m_quoteText = PlainText::label({}, m_quoteBanner);
    m_quoteText->setFont(Theme::font(TextStyle::Callout));
    m_quoteText->setWordWrap(true);
    // Caps the text at three lines, so a long quote cannot push the banner up over the files.
    m_quoteText->setMaximumHeight(QFontMetrics(m_quoteText->font()).lineSpacing() * 3);
    m_quoteText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Theme::setForeground(m_quoteText, ColorRole::Secondary);
    q->addWidget(m_quoteText, 1);
    auto *close = new QToolButton(m_quoteBanner);
    close->setObjectName(QStringLiteral("quoteClose"));
    close->setAutoRaise(true);
    close->setToolTip(tr("Close"));
    close->setAccessibleName(tr("Close Quote"));
    Symbols::setIcon(close, QStringLiteral("xmark"), ColorRole::Tertiary); // follows the palette
    // The click is only reported: the banner stays until the owner calls setQuote() without a
    // value.
    connect(close, &QToolButton::clicked, this, &BrowserOverlays::quoteClosed);
    q->addWidget(close);

    m_panelEdge = new PanelEdge(column);

    // Both covers are children of `view`, not of `column`: blockUnder disables the column, and Qt
    // would disable its children along with it.
    m_lockOverlay = makeStatusOverlay(view, &m_lockMessage, &m_lockCountdown);
    m_lockOverlay->setObjectName(QStringLiteral("lockOverlay"));
    QLabel *scanText = nullptr;
    m_scanOverlay = makeStatusOverlay(view, &scanText, nullptr);
    m_scanOverlay->setObjectName(QStringLiteral("scanningOverlay"));
    scanText->setText(tr("Scanning for devices…"));

    if (store) {
        connect(store, &FileBrowserStore::lockMessageChanged, this, &BrowserOverlays::renderLock);
        connect(store, &FileBrowserStore::lockSecondsRemainingChanged, this, &BrowserOverlays::renderLock);
    }
    if (deviceStore) {
        connect(deviceStore, &DeviceStore::isScanningChanged, this, &BrowserOverlays::renderScanning);
        connect(deviceStore, &DeviceStore::discoveryUnavailableChanged, this, &BrowserOverlays::renderScanning);
    }
    // The first renders come after both covers exist, because blockUnder reads the two of them.
    // Signals emitted here reach nobody, as the owner cannot have connected yet.
    renderLock();
    renderScanning();
}

void BrowserOverlays::setQuote(const std::optional<QString> &quote)
{
    m_quoteBanner->setVisible(quote.has_value());
    PlainText::set(m_quoteText, quote.value_or(QString()));
    // Comes after the new text is set, because place() derives the banner's height from it.
    emit placementNeeded();
}

void BrowserOverlays::renderLock()
{
    if (!m_store)
        return;
    const auto &message = m_store->lockMessage();
    m_lockOverlay->setVisible(message.has_value());
    PlainText::set(m_lockMessage, message.value_or(QString()));
    const auto seconds = m_store->lockSecondsRemaining();
    // The message alone raises the cover; the countdown joins it from 1 s up. With 5 the line
    // reads "Available again in 5 s", with 0 or no value it is emptied and hidden.
    const bool counting = seconds && *seconds >= 1;
    m_lockCountdown->setVisible(counting);
    m_lockCountdown->setText(counting ? tr("Available again in %1 s").arg(*seconds) : QString());
    blockUnder();
    emit placementNeeded();
}

void BrowserOverlays::renderScanning()
{
    // Without network discovery a scan searches no network: nothing to cover the browser for.
    m_scanOverlay->setVisible(m_deviceStore && m_deviceStore->isScanning() && !m_deviceStore->isDiscoveryUnavailable());
    blockUnder();
    emit placementNeeded();
}

// isVisibleTo(m_view) tells whether a cover would show once the view does, so a lock that arrives
// before the window is on screen already disables the column. Either cover is enough: when a scan
// ends during a lock, the column stays disabled.
void BrowserOverlays::blockUnder()
{
    // What the overlays cover takes no keys either (they take every click).
    m_column->setEnabled(!m_lockOverlay->isVisibleTo(m_view) && !m_scanOverlay->isVisibleTo(m_view));
}

void BrowserOverlays::place(QWidget *panel, int panelTop)
{
    // isVisible() is false while a parent is hidden, so the banner gets its place only from a call
    // made once the column is on screen.
    if (m_quoteBanner->isVisible()) {
        // Leaves 16 pixels on either side and 36 below. In a column of 800 x 600, a banner 60 high
        // lands at x 16, y 504, 768 wide.
        const int width = m_column->width() - 32;
        const int height = m_quoteBanner->heightForWidth(width) > 0 ? m_quoteBanner->heightForWidth(width)
                                                                    : m_quoteBanner->sizeHint().height();
        m_quoteBanner->setGeometry(16, m_column->height() - 36 - height, width, height);
        m_quoteBanner->raise();
    }
    // Hidden first, so a null or hidden panel leaves no shadow behind.
    m_panelEdge->hide();
    if (panel && panel->isVisible()) {
        // Along the trailing edge below the top bar, which stays in front.
        panel->setGeometry(m_column->width() - panel->width(), panelTop, panel->width(), m_column->height() - panelTop);
        panel->raise();
        // The edge overlaps the panel by one pixel, so the divider lies on the panel's first pixel
        // column. With a column 1000 wide and a panel of 300, the panel starts at 700 and the edge
        // covers 688 to 700.
        m_panelEdge->setGeometry(panel->x() - PanelEdge::kShadow, panelTop, PanelEdge::kShadow + 1, panel->height());
        m_panelEdge->show();
        m_panelEdge->raise();
        if (m_quoteBanner->isVisible())
            m_quoteBanner->raise();
    }
    m_lockOverlay->setGeometry(m_view->rect());
    m_scanOverlay->setGeometry(m_view->rect());
    m_lockOverlay->raise();
    m_scanOverlay->raise(); // in front when both show
}

} // namespace loomcast
