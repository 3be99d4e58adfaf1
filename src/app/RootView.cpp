/*
 * Lays out the window's content as a device list, a detail pane and a footer, with one browser
 * store and one view for each adapter host opened. A selection in the list goes to ensureStore,
 * which makes the store on first use; showDetail then brings up its view, or the empty state, and
 * hands the same store to the footer. Changes of the scan and of the device list lead to a check
 * whether the adapter is still listed. The footer gathers the state of the shown store and the
 * device store into a footer::Input, and footerLine chooses the text and tone from it.
 */
#include "RootView.h"

#include "FooterLine.h"
#include "ShellLogic.h"
#include "browser/DialogFileChooser.h"
#include "browser/FileBrowserStore.h"
#include "browser/PreviewInvalidation.h"
#include "browser/ZIPSelectionViewModel.h"
#include "browser_ui/BrowserTopBar.h"
#include "browser_ui/FileBrowserView.h"
#include "browser_ui/ZIPSelectionView.h"
#include "common/Async.h"
#include "device_ui/DevicesView.h"
#include "devices/DeviceStore.h"
#include "devices/DeviceText.h"
#include "previews/EmbroideryPreviewService.h"
#include "previews/ui/StitchPreviewKey.h"
#include "ui_kit/Alert.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/ElidedLabel.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"
#include "ui_kit/WindowRouter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace loomcast {

namespace {

// The content-unavailable state: symbol, title, description.
QWidget *makeUnavailable(const QString &symbol, const QString &title, const QString &description, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    // This stretch and the one at the end share the spare height, which keeps the three parts in
    // the middle.
    layout->addStretch();
    const int side = Symbols::pixelSize(TextStyle::LargeTitle);
    auto *icon = new SymbolLabel(symbol, side, ColorRole::Secondary, box);
    icon->setFixedSize(side, side);
    auto *head = PlainText::label(title, box);
    head->setFont(Theme::font(TextStyle::Title2));
    head->setAlignment(Qt::AlignCenter);
    auto *text = PlainText::label(description, box);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    Theme::setForeground(text, ColorRole::Secondary);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(head);
    layout->addWidget(text);
    layout->addStretch();
    return box;
}

// The preview service as the file browser store sees it: what to forget before items change.
class ServicePreviewInvalidation final : public PreviewInvalidation
{
public:
    void invalidateFile(const QString &endpoint, const QString &path) override
    {
        EmbroideryPreviewService::shared().invalidateFile(endpoint, path);
    }
    void invalidateFolder(const QString &endpoint, const QString &path) override
    {
        EmbroideryPreviewService::shared().invalidateFolder(endpoint, path);
    }
};

} // namespace

PreviewInvalidation &servicePreviewInvalidation()
{
    // Made on first use and kept until the program ends, so the stores can hold its address.
    static ServicePreviewInvalidation invalidation;
    return invalidation;
}

namespace {

// The import can outlive the store, so the store comes as a QPointer, copied into the coroutine,
// and is looked at only when the refresh is due. If it has gone, there is nothing to reload.
QCoro::Task<> refreshAfterImport(QPointer<FileBrowserStore> store)
{
    if (!store)
        co_return;
    auto refreshing = store->refresh();
    co_await std::move(refreshing);
}

// The ZIP selection sheet for the archive the store set aside; a finished import reloads the folder.
void openZIPSheet(FileBrowserView *view, FileBrowserStore *store, const FileBrowserStore::ZIPSheetInfo &info,
                  const QSet<QString> &allowed)
{
    QPointer<FileBrowserStore> guard(store);
    auto refresh = [guard] { return refreshAfterImport(guard); };
    auto *sheet = new ZIPSelectionView(info.url.toLocalFile(), store->endpoint(), allowed, info.destinationPath,
                                       refresh, &store->api(), view);
    // The import shares the adapter's upload session with the adapter's other uploads.
    sheet->model().setJobs(store->jobServices(), store->jobHost());
    // finished comes however the sheet ends, so a cancelled import clears the archive set aside
    // just as a completed one does.
    QObject::connect(sheet, &QDialog::finished, store, [guard] {
        if (guard)
            guard->setPendingZIP(std::nullopt);
    });
    presentDialog(sheet);
}

} // namespace

void connectBrowserView(FileBrowserView *view, FileBrowserStore *store)
{
    view->setPreviewService(&EmbroideryPreviewService::shared());
    QObject::connect(view, &FileBrowserView::uploadFromPickerRequested, store,
                     [store] { launch(store, store->uploadFromPicker()); });
    QObject::connect(view, &FileBrowserView::uploadRequested, store,
                     [store](const QList<QUrl> &urls, const QString &target, bool skipCompanionCheck) {
                         launch(store, store->upload(urls, target, skipCompanionCheck));
                     });
    QObject::connect(view, &FileBrowserView::zipImportRequested, view,
                     [view, store](const FileBrowserStore::ZIPSheetInfo &info, const QSet<QString> &allowed) {
                         openZIPSheet(view, store, info, allowed);
                     });
    QObject::connect(view, &FileBrowserView::previewWindowRequested, view,
                     [store](const RemoteFileItem &item, const std::optional<QString> &companionInfPath) {
                         // Size and modification time are part of the key beside endpoint and
                         // path, so it tells a changed file from the earlier one at the same path.
                         // The time is written in UTC, to whole seconds: 14:30 at UTC+2 becomes
                         // 12:30:00Z. A file without a known time leaves that field unset.
                         StitchPreviewKey key;
                         key.endpoint = store->endpoint();
                         key.remotePath = item.path;
                         key.fileName = item.name;
                         key.fileSize = item.size;
                         if (item.modifiedAt)
                             key.modifiedUtc = item.modifiedAt->toUTC().toString(Qt::ISODate);
                         key.companionInfPath = companionInfPath;
                         WindowRouter::openWindow(QStringLiteral("stitch-preview"), QVariant::fromValue(key));
                     });
}

QWidget *makeBrowserDetail(FileBrowserStore *store, DeviceStore *devices, QWidget *parent)
{
    auto *view = new FileBrowserView(store, devices, parent);
    connectBrowserView(view, store);
    return view;
}

RootView::RootView(DeviceStore *devices, QWidget *parent) : QWidget(parent), m_devices(devices)
{
    setObjectName(QStringLiteral("root-view"));
    // One set of desktop dialogs for the stores this view makes; a job that asks them keeps
    // them for as long as it runs.
    auto chooser = std::make_shared<DialogFileChooser>(this);
    // Makes a store owned by this view and starts its first load without waiting for it, so the
    // caller gets the store while the folder may still be loading. The lambda shares ownership of
    // the chooser.
    m_makeStore = [this, chooser](const QString &endpoint, const QString &host) {
        FileBrowserServices services;
        services.previews = &servicePreviewInvalidation();
        services.sharedChooser = chooser;
        auto *store = new FileBrowserStore(endpoint, host, m_devices.data(), services, this);
        launch(store, store->load(QString()));
        return store;
    };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setChildrenCollapsible(false);
    m_sidebar = new DevicesView(devices, m_split);
    m_sidebar->setMinimumWidth(300);
    m_sidebar->setMaximumWidth(500);
    m_sidebar->setSelectionHandler([this](const QString &host) { ensureStore(host); });
    // Return or Space on a tile: on into its files.
    connect(m_sidebar, &DevicesView::tileOpened, this, [this](const QString &host) {
        // Focus moves only when the opened tile is also the selected one, since another host's
        // view is not the page on show. A host without a view gives null, which the cast passes
        // on.
        if (auto *view = qobject_cast<FileBrowserView *>(m_views.value(host)); view && m_selectedHost == host)
            view->focusFiles();
    });
    m_detail = new QStackedWidget(m_split);
    m_emptyState = makeUnavailable(QStringLiteral("externaldrive.connected.to.line.below"), tr("No Device Selected"),
                                   tr("Select a device from the sidebar to browse its files."), m_detail);
    m_detail->addWidget(m_emptyState);
    m_split->addWidget(m_sidebar);
    m_split->addWidget(m_detail);
    // Extra width goes to the detail pane; the sidebar keeps its own between 300 and 500.
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    // Together 1100, the main window's default width; the splitter scales the two to the room it
    // really has.
    m_split->setSizes({380, 720});
    layout->addWidget(m_split, 1);
    m_footer = new StatusFooterBar(this);
    m_footer->setDeviceStore(devices);
    layout->addWidget(m_footer);

    if (devices) {
        // The state at the start, so that handleScanningChange can tell a real change from a
        // repeated signal. A scan already running here has no host remembered for its end.
        m_wasScanning = devices->isScanning();
        connect(devices, &DeviceStore::isScanningChanged, this, &RootView::handleScanningChange);
        connect(devices, &DeviceStore::devicesChanged, this, &RootView::handleDevicesChange);
    }
}

RootView::~RootView() = default;

FileBrowserStore *RootView::store(const QString &host) const
{
    return m_stores.value(host);
}

QWidget *RootView::detail() const
{
    return m_detail->currentWidget();
}

// Selects a host and shows its browser. The endpoint is worked out only when the store is made:
// the first IPv4 address of the listed device if there is one, otherwise the normalised host.
// Selecting the host again finds the store in the map and reuses it, with its folder and state.
void RootView::ensureStore(const QString &host)
{
    m_selectedHost = host;
    m_sidebar->setSelectedHost(host);
    if (!m_stores.contains(host)) {
        QString endpoint = normalizeHost(host);
        if (m_devices) {
            for (const DiscoveredDevice &device : m_devices->devices()) {
                if (device.host != host)
                    continue;
                if (!device.ipv4.isEmpty() && !device.ipv4.first().isEmpty())
                    endpoint = device.ipv4.first();
                // The first device with this host decides, even if it has no address.
                break;
            }
        }
        m_stores.insert(host, m_makeStore(endpoint, host));
    }
    showDetail();
}

// Checks at the end of a scan the adapter that was selected when it began, as handleDevicesChange
// leaves the list alone while a scan runs. With A selected at the start and B chosen meanwhile, it
// is A that is looked for: if A is no longer listed its store goes, and B stays selected.
void RootView::handleScanningChange()
{
    if (!m_devices)
        return;
    const bool scanning = m_devices->isScanning();
    if (scanning == m_wasScanning)
        return;
    m_wasScanning = scanning;
    if (scanning) {
        m_hostBeforeScan = m_selectedHost;
        return;
    }
    // Taken and cleared in one step, so the next scan starts with nothing remembered. The copy
    // also stays valid when the selection is reset further down.
    const std::optional<QString> before = std::exchange(m_hostBeforeScan, std::nullopt);
    if (before)
        dropStoreIfGone(*before);
}

void RootView::handleDevicesChange()
{
    // Outside a scan only an adapter added by address leaves the list (the user removed it).
    if (m_devices && !m_devices->isScanning() && m_selectedHost)
        dropStoreIfGone(*m_selectedHost);
}

void RootView::dropStoreIfGone(const QString &host)
{
    for (const DiscoveredDevice &device : m_devices->devices()) {
        if (device.host == host)
            return;
    }
    if (m_selectedHost == host) {
        m_selectedHost.reset();
        m_sidebar->setSelectedHost(std::nullopt);
    }
    dropStore(host);
    showDetail();
}

void RootView::dropStore(const QString &host)
{
    // Taken out of the map first, so that markShown and showDetail no longer find a store about to
    // be deleted.
    FileBrowserStore *store = m_stores.take(host);
    if (!store)
        return;
    // The view is queued for deletion before the store, because it holds a plain pointer to the
    // store in its connections. Both deletions wait for the event loop, so a call still running in
    // either can return.
    if (QWidget *view = m_views.take(host))
        view->deleteLater();
    // Its transfers are jobs of the job list: they go on, counted there, whatever happens here.
    store->setShown(false);
    store->deleteLater();
}

void RootView::markShown()
{
    // Outcomes for the other adapters (and for all while the window is hidden in the tray) go
    // where the user is.
    FileBrowserStore *current = m_selectedHost ? store(*m_selectedHost) : nullptr;
    // At most one store gets true: the selected one, and only while this view is visible.
    for (FileBrowserStore *each : std::as_const(m_stores))
        each->setShown(each == current && isVisible());
}

void RootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    markShown();
}

// Qt has already changed isVisible when a show or hide event arrives, so markShown reads the new
// state in both handlers.
void RootView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    markShown();
}

// Brings the pane, the footer and the shown marks in line with m_selectedHost, and is called after
// each change to it. A view is made the first time its host is shown and kept in the stack, so
// going back to an adapter finds its view as it was left.
void RootView::showDetail()
{
    FileBrowserStore *current = m_selectedHost ? store(*m_selectedHost) : nullptr;
    markShown();
    m_footer->setStore(current);
    if (!current) {
        m_detail->setCurrentWidget(m_emptyState);
        return;
    }
    // A reference into the map: a new host first gets a null entry, which the view made below
    // fills. Nothing may add to or take from m_views while it is in use, as that can move the
    // entries.
    QWidget *&view = m_views[*m_selectedHost];
    if (!view) {
        view = makeBrowserDetail(current, m_devices.data(), m_detail);
        // Fitted before it joins the stack, whose minimum width comes from its pages; a page still
        // at its full minimum could push the window wider than the screen.
        fitBrowser(view);
        m_detail->addWidget(view);
    }
    m_detail->setCurrentWidget(view);
}

void RootView::setWidthLimit(int width)
{
    if (width == m_widthLimit)
        return;
    m_widthLimit = width;
    // The hidden views are fitted too, because they also count towards the stack's minimum width.
    for (QWidget *view : std::as_const(m_views))
        if (view)
            fitBrowser(view);
}

void RootView::fitBrowser(QWidget *view)
{
    auto *browser = qobject_cast<FileBrowserView *>(view);
    if (!browser)
        return;
    // Read once, before the first call to setMinimumWidth below. Read later, it would give the
    // lowered value, and the views could not widen again on a larger screen.
    if (m_browserMinimum == 0)
        m_browserMinimum = browser->minimumWidth();
    int width = m_browserMinimum;
    if (m_widthLimit > 0) {
        // What the screen leaves beside the narrowest sidebar and the splitter's handle. With a
        // limit of 800, a sidebar of 300 and a handle of 5, say, the room is 495.
        const int room = m_widthLimit - m_sidebar->minimumWidth() - m_split->handleWidth();
        // The room is used as it is between the top bar's own minimum and the browser's normal
        // one: 495 stands if the bar needs 450 and the browser asks for 600, while a room of 700
        // gives 600. The std::min keeps the lower bound from passing the upper one, which
        // std::clamp requires.
        width = std::clamp(room, std::min(browser->topBar()->minimumSizeHint().width(), m_browserMinimum),
                           m_browserMinimum);
    }
    browser->setMinimumWidth(width);
}

// --- Footer ---

StatusFooterBar::StatusFooterBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("status-footer"));
    setFixedHeight(29);
    auto *layout = new QHBoxLayout(this);
    // The pixel at the top is left for the separator line that paintEvent draws.
    layout->setContentsMargins(14, 1, 14, 0);
    layout->setSpacing(8);
    // Only holds the dot's place in the layout; paintEvent draws the dot at this widget's
    // geometry, with a glow that reaches beyond it. When it is hidden, the text moves to the left
    // edge.
    m_dot = new QWidget(this);
    m_dot->setFixedSize(6, 6);
    m_text = new PlainText::ElidedLabel(QString(), this);
    m_text->setFont(Theme::systemFont(11));
    Theme::setForeground(m_text, ColorRole::Secondary);
    m_close = new QToolButton(this);
    m_close->setAutoRaise(true);
    m_close->setFixedSize(14, 14);
    m_close->setIconSize(QSize(8, 8));
    Symbols::setIcon(m_close, QStringLiteral("xmark"), ColorRole::Tertiary);
    m_close->setAccessibleName(tr("Close"));
    // Clears the banner in the store instead of hiding the line here; the change comes back as
    // shareBannerChanged and refreshes the footer.
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_store)
            m_store->setShareBanner(std::nullopt);
    });
    layout->addWidget(m_dot);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_close);
    refresh();
}

void StatusFooterBar::setStore(FileBrowserStore *store)
{
    // showDetail calls this each time, often with the store already shown. Going on would forget
    // the failure on display.
    if (m_store == store)
        return;
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_store = store;
    // The failure belongs to the store being left. It is held only here, so it does not come back
    // when that store is shown again.
    m_failure.reset();
    if (store) {
        m_connections.append(connect(store, &FileBrowserStore::shareBannerChanged, this, [this] {
            m_failure.reset(); // a newer outcome
            refresh();
        }));
        m_connections.append(connect(store, &FileBrowserStore::errorMessageChanged, this, [this] {
            if (!m_store || !m_store->errorMessage())
                return; // the alert was dismissed: the line keeps the failure
            // Text and kind are copied before the banner is cleared, so the handlers which that
            // sets off cannot change what is shown.
            const QString failure = *m_store->errorMessage();
            const TransferOutcome::Kind kind = m_store->errorKind();
            // The newer outcome: an older banner goes (it would come back after the failure).
            if (m_store->shareBanner())
                m_store->setShareBanner(std::nullopt);
            // Set only after the banner is cleared: the shareBannerChanged handler above resets
            // m_failure, so in the other order the new failure would be lost at once.
            m_failure = failure;
            m_failureKind = kind;
            refresh();
        }));
        // A later success: the failure is no longer news.
        m_connections.append(connect(store, &FileBrowserStore::operationSucceeded, this, [this] {
            m_failure.reset();
            refresh();
        }));
    }
    refresh();
}

void StatusFooterBar::setDeviceStore(DeviceStore *devices)
{
    // Ends every connection from the former device store to this footer, so its signals no longer
    // refresh it.
    if (m_devices)
        disconnect(m_devices, nullptr, this, nullptr);
    m_devices = devices;
    if (devices) {
        connect(devices, &DeviceStore::statusChanged, this, [this] {
            // A newer transfer outcome takes the place of the shown store's failure; the scan's
            // lines and other kinds of outcome do not.
            if (m_devices && m_devices->statusKind() == StatusKind::transfer)
                m_failure.reset();
            refresh();
        });
        // The count of adapters that answer follows their state.
        for (auto signal : {&DeviceStore::devicesChanged, &DeviceStore::discoveryUnavailableChanged})
            connect(devices, signal, this, &StatusFooterBar::refresh);
        connect(devices, &DeviceStore::adapterStateChanged, this, &StatusFooterBar::refresh);
    }
    refresh();
}

// The banner to show, empty when there is none. A failure hides the banner, since m_failure is set
// only while the failure is the newer of the two.
QString StatusFooterBar::bannerText() const
{
    if (m_failure)
        return {};
    return m_store && m_store->shareBanner() ? *m_store->shareBanner() : QString();
}

namespace {
ColorRole toneOf(TransferOutcome::Kind kind)
{
    switch (kind) {
    case TransferOutcome::Kind::success:
        return ColorRole::Green;
    case TransferOutcome::Kind::partial:
        return ColorRole::Orange;
    case TransferOutcome::Kind::failure:
        break;
    }
    return ColorRole::Red;
}

ColorRole bannerToneOf(const FileBrowserStore &store, const QString &banner)
{
    // An outcome routed here has a kind; the share texts' words give theirs.
    if (store.bannerKind())
        return toneOf(*store.bannerKind());
    // Without a recorded kind the tone is read from the banner's text, and anything not red or
    // orange is green.
    switch (shell::bannerTone(banner)) {
    case shell::BannerTone::Red:
        return ColorRole::Red;
    case shell::BannerTone::Orange:
        return ColorRole::Orange;
    case shell::BannerTone::Green:
        break;
    }
    return ColorRole::Green;
}
} // namespace

// Takes a fresh picture of both stores at each call, so the footer keeps no copy that could grow
// old. Without a device store, the status, standing failure and counts stay at their defaults.
footer::Input StatusFooterBar::input() const
{
    footer::Input in;
    in.selection = m_store;
    in.storeFailure = m_failure;
    in.storeFailureTone = toneOf(m_failureKind);
    // A banner that is not empty can only have come from m_store, so the store may be dereferenced
    // below.
    if (const QString banner = bannerText(); !banner.isEmpty()) {
        in.banner = banner;
        in.bannerTone = bannerToneOf(*m_store, banner);
    }
    const DeviceStore *devices = m_devices.data();
    if (!devices)
        return in;
    in.status = {devices->statusMessage(), devices->statusType(), devices->statusKind()};
    in.standingFailure = devices->standingFailure();
    in.discoveryAvailable = !devices->isDiscoveryUnavailable();
    const HostSet unreachable = devices->remoteUnreachable();
    for (const DiscoveredDevice &d : devices->devices()) {
        ++in.adapters.listed;
        // Being unreachable is tested first, so an adapter that answered once and was lost later
        // counts only as not responding. Each adapter falls into one group at most, which keeps
        // waiting() from going below zero: 4 listed, 1 unreachable and 2 with a device ID leave 1
        // waiting.
        if (unreachable.contains(d.id()))
            ++in.adapters.notResponding;
        else if (devices->deviceID(d.host))
            ++in.adapters.answering;
    }
    return in;
}

QString StatusFooterBar::shownText() const
{
    return footer::footerLine(input()).text;
}

// No tone for an empty line, whatever footerLine gave, so paintEvent draws no dot beside missing
// text.
std::optional<ColorRole> StatusFooterBar::tone() const
{
    const footer::Line line = footer::footerLine(input());
    return line.text.isEmpty() ? std::nullopt : line.tone;
}

void StatusFooterBar::refresh()
{
    const footer::Line line = footer::footerLine(input());
    const bool shown = !line.text.isEmpty();
    m_dot->setVisible(shown && line.tone.has_value());
    m_text->setVisible(shown);
    m_close->setVisible(line.closable);
    if (shown)
        static_cast<PlainText::ElidedLabel *>(m_text)->setFullText(line.text);
    // The dot's colour lives in no widget, so a repaint is needed even when the text stays the
    // same and only the tone changes.
    update();
}

void StatusFooterBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::color(ColorRole::WindowBackground, palette()));
    p.fillRect(QRect(0, 0, width(), 1), Theme::color(ColorRole::Separator, palette()));
    // Worked out again from the stores' present state, not passed on from refresh.
    const std::optional<ColorRole> role = tone();
    if (!role)
        return;
    const QColor tone = Theme::color(*role, palette());
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF dot = QRectF(m_dot->geometry());
    QColor glow = tone;
    glow.setAlphaF(0.3);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    // The glow is drawn first, so that the solid dot lies on top. Two pixels more on each side
    // make it 10 across around a dot of 6.
    p.drawEllipse(dot.adjusted(-2, -2, 2, 2));
    p.setBrush(tone);
    p.drawEllipse(dot);
}

} // namespace loomcast
