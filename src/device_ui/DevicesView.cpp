/*
 * Builds the device sidebar: a tool bar, a scrolling column of tiles and a placeholder for an
 * empty list. Store signals are merged into one delayed rebuild(), which matches the existing
 * tiles to the store's devices by id. What a tile asks for comes back through handle(), which
 * calls the store directly or fills an optional member and lets its SheetPresenter show a dialog.
 * That member is the dialog's state and is reset when the sheet closes. Answers start store tasks
 * that run on after the dialog, and a null store leaves an empty list.
 */
#include "DevicesView.h"

#include "DetailsSheet.h"
#include "DeviceTile.h"
#include "HelpLink.h"
#include "RenameSheet.h"
#include "SDCardSheet.h"
#include "SettingsView.h"
#include "ShareTargetPicker.h"
#include "UpdateSheet.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/VisibleName.h"
#include "devices/DeviceStore.h"
#include "devices/DeviceText.h"
#include "ui_kit/Alert.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/SheetFrame.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"
#include "ui_kit/WindowRouter.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace loomcast {

Q_LOGGING_CATEGORY(lcSidebar, "loomcast.DevicesView")

namespace {

// Both refreshes of the SD-card indicator at once; the store skips recent ones.
QCoro::Task<> refreshCardAndStorage(QPointer<DeviceStore> store, QString host)
{
    // The store is held weakly and may be gone by the time this runs; then there is nothing to
    // refresh.
    if (!store)
        co_return;
    // A QCoro task starts running when it is called, so both requests are under way before the
    // first co_await. Awaiting each call directly would run them one after the other.
    QCoro::Task<> card = store->refreshSDCard(host, false);
    QCoro::Task<> storage = store->refreshStorage(host, false);
    co_await std::move(card);
    co_await std::move(storage);
}

// The button has an icon and no text, so the caller has to give it a tooltip and an accessible
// name.
QToolButton *toolButton(const QString &symbol, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setIconSize(QSize(16, 16));
    Symbols::setIcon(b, symbol, ColorRole::Primary);
    return b;
}

// An adapter's name inside a sentence: cut to a readable length, with the marks the screens show
// for control and invisible characters, and isolated so that its writing direction ends with it.
QString quotedName(const QString &name)
{
    constexpr qsizetype longest = 60;
    QString out = name;
    if (out.size() > longest) {
        // The limit counts UTF-16 units, so the cut can fall inside a surrogate pair. If units 60
        // and 61 form one emoji, its first half would be left at the end; it is dropped, which
        // leaves 59 units and the ellipsis.
        out.truncate(longest);
        if (out.back().isHighSurrogate())
            out.chop(1);
        out.append(QChar(0x2026));
    }
    // The isolating characters go around the result of editableName(); added before it, they would
    // be turned into visible marks themselves.
    return QChar(0x2068) + editableName(out) + QChar(0x2069);
}

} // namespace

QString DeviceConfirmAction::id() const
{
    // The kind is part of the id, so a restart and an eject of the same adapter are told apart.
    return (kind == Kind::restart ? QStringLiteral("restart-") : QStringLiteral("eject-")) + hostKey(device.host);
}

// What the sidebar shows while no adapter is listed.
class DevicesView::EmptyState : public QWidget
{
public:
    explicit EmptyState(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("emptyState"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 40, 0, 0);
        column->setSpacing(12);
        const int side = Symbols::pixelSizeForPoints(32);
        m_symbol = new SymbolLabel(QStringLiteral("wifi.circle"), side, ColorRole::Secondary, this);
        m_symbol->setFixedSize(side, side);
        column->addWidget(m_symbol, 0, Qt::AlignHCenter);
        m_title = PlainText::label(QString(), this);
        m_title->setObjectName(QStringLiteral("emptyTitle"));
        m_title->setFont(Theme::font(TextStyle::Headline));
        column->addWidget(m_title, 0, Qt::AlignHCenter);
        // Starts empty; setDiscoveryUnavailable() at the end of the constructor supplies the text.
        m_search = centred(QString(), TextStyle::Subheadline);
        column->addWidget(m_search);
        // Holds the divider and the hint together, so that setScanning() can hide both with one
        // call.
        m_idle = new QWidget(this);
        auto *idle = new QVBoxLayout(m_idle);
        // These side margins already inset the hint, which is why it is created with an inset of 0
        // instead of the usual 40.
        idle->setContentsMargins(40, 4, 40, 0);
        idle->setSpacing(12);
        idle->addWidget(makeDivider(m_idle));
        // The desktop has no local-network permission page to open, so the hint stands alone.
        m_hint = centred(tr("No devices visible? Check that Loomcast has local network access."), TextStyle::Caption,
                         m_idle, 0);
        m_hint->setObjectName(QStringLiteral("emptyHint"));
        idle->addWidget(m_hint);
        column->addWidget(m_idle);
        column->addStretch(1);
        Theme::setForeground(m_search, ColorRole::Secondary);
        Theme::setForeground(m_hint, ColorRole::Secondary);
        // Has to come last: it writes to the search text and, through setScanning(), to the
        // symbol, the title and the idle block, which must all exist by then.
        setDiscoveryUnavailable(false);
    }

    // Without network discovery the search text and the hint give way to one sentence that
    // says so and points to adding by address.
    void setDiscoveryUnavailable(bool unavailable)
    {
        m_unavailable = unavailable;
        m_search->setText(unavailable ? tr("Network discovery is not available on this computer, but adapters can "
                                           "be added by their address with the + button.")
                                      : tr("Searching for Loomcast adapters. Ensure they are in the same network and "
                                           "their hostname starts with 'loomcast-'."));
        // The object name changes with the sentence, so a lookup by name also tells which of the
        // two is showing.
        m_search->setObjectName(unavailable ? QStringLiteral("discoveryUnavailable") : QStringLiteral("emptySearch"));
        // The title, symbol and hint depend on both flags, so they are worked out again with the
        // scanning state remembered from the last call.
        setScanning(m_scanning);
    }

    void setScanning(bool scanning)
    {
        m_scanning = scanning;
        // Without discovery a scan looks for nothing on the network: it is not shown as one.
        const bool searching = scanning && !m_unavailable;
        m_symbol->setSymbol(searching ? QStringLiteral("wifi.circle")
                                      : QStringLiteral("externaldrive.badge.questionmark"));
        m_symbol->setObjectName(searching ? QStringLiteral("wifi.circle")
                                          : QStringLiteral("externaldrive.badge.questionmark"));
        m_title->setText(searching ? tr("Scanning network…") : tr("No devices found"));
        // The hint shows in one of the four combinations of the flags: no scan running and
        // discovery available.
        m_idle->setVisible(!scanning && !m_unavailable);
    }

private:
    QLabel *centred(const QString &text, TextStyle style, QWidget *parent = nullptr, int inset = 40)
    {
        // Without a parent the label belongs to the placeholder itself; the hint passes m_idle so
        // that it is hidden along with it.
        QLabel *l = PlainText::label(text, parent ? parent : this);
        l->setFont(Theme::font(style));
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignHCenter);
        l->setContentsMargins(inset, 0, inset, 0);
        return l;
    }

    // Both flags are remembered so that either setter can be called alone and still work out the
    // combined state.
    bool m_scanning = false;
    bool m_unavailable = false;
    SymbolLabel *m_symbol;
    QLabel *m_title;
    QLabel *m_search;
    QWidget *m_idle;
    QLabel *m_hint;
};

// Builds the widgets first, then the sheet presenters, then the store connections, and ends with a
// first rebuild() that uses the widgets made before it.
DevicesView::DevicesView(DeviceStore *store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setWindowTitle(tr("Devices"));
    setMinimumWidth(300);
    // The default way to open a help page, until setUrlOpener() replaces it.
    m_openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    m_sheetFactories.insert(Sheet::Update, [](const DiscoveredDevice &device, DevicesView *view) -> QDialog * {
        return UpdateSheet::forDevice(device, view->m_store, view);
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(14, 8, 8, 4);
    toolbar->setSpacing(4);
    auto *title = PlainText::label(tr("Devices"), this);
    title->setFont(Theme::font(TextStyle::Headline));
    toolbar->addWidget(title);
    toolbar->addStretch(1);
    m_scanSpinner = new Spinner(Spinner::Small, this);
    toolbar->addWidget(m_scanSpinner);
    m_addButton = toolButton(QStringLiteral("plus"), this);
    m_addButton->setToolTip(tr("Add device manually"));
    m_addButton->setAccessibleName(m_addButton->toolTip());
    connect(m_addButton, &QToolButton::clicked, this, &DevicesView::requestAddDevice);
    toolbar->addWidget(m_addButton);
    // Its tooltip and accessible name depend on the transfer state, so updateToolbar() sets them,
    // for the first time in the rebuild() at the end of this constructor.
    m_scanButton = toolButton(QStringLiteral("arrow.clockwise"), this);
    connect(m_scanButton, &QToolButton::clicked, this, [this] {
        if (m_store)
            m_store->startScan(true);
    });
    toolbar->addWidget(m_scanButton);
    layout->addLayout(toolbar);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A filled viewport would cover the gradient that paintEvent() draws behind the list.
    m_scroll->viewport()->setAutoFillBackground(false);
    // The tiles take the focus; the list follows it (a focused list would be a stop without a mark).
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    auto *content = new DeviceTileList;
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(10, 10, 10, 10);
    m_column->setSpacing(6);
    // The placeholder and the stretch stay at the end of the column; rebuild() inserts the tiles
    // in front of them, so a tile's position in the column equals its index in the list.
    m_empty = new EmptyState(content);
    m_column->addWidget(m_empty);
    m_column->addStretch(1);
    m_scroll->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on; the gradient shows through
    layout->addWidget(m_scroll, 1);

    // Sheets in the order they are attached.
    m_sharePicker = new SheetPresenter<PendingShareSelection>(
        this, [this](const PendingShareSelection &s, QWidget *parent) { return makeSharePicker(s, parent); },
        [this] {
            // Closed without a choice (a choice has already cleared the selection).
            if (m_store && m_store->pendingShareSelection())
                m_store->cancelPendingShare();
        });
    // Each presenter keeps a reference to the optional passed here, so it has to be a member of
    // the view and not a local.
    m_sheets.insert(Sheet::Details, makeSheetPresenter(Sheet::Details, m_deviceForDetails));
    m_sheets.insert(Sheet::Update, makeSheetPresenter(Sheet::Update, m_deviceForUpdate));
    m_sheets.insert(Sheet::SDCard, makeSheetPresenter(Sheet::SDCard, m_deviceForSDCard));
    m_sheets.insert(Sheet::Rename, makeSheetPresenter(Sheet::Rename, m_deviceToRename));
    m_sheets.insert(Sheet::FileTypes, makeSheetPresenter(Sheet::FileTypes, m_deviceForSettings));
    // Factories are looked up when a sheet opens, so it does no harm that they are registered
    // after the presenters.
    setSheetFactory(Sheet::Rename, makeRenameSheet);
    setSheetFactory(Sheet::Details, makeDetailsSheet);
    setSheetFactory(Sheet::SDCard, makeSDCardSheet);
    setSheetFactory(Sheet::FileTypes, makeFileTypesSheet);
    m_confirm = new SheetPresenter<DeviceConfirmAction>(
        this, [this](const DeviceConfirmAction &a, QWidget *parent) { return makeConfirmAlert(a, parent); },
        [this] { m_deviceConfirmAction.reset(); });
    m_syncConfirm = new SheetPresenter<DiscoveredDevice>(
        this, [this](const DiscoveredDevice &d, QWidget *parent) { return makeSyncAlert(d, parent); },
        [this] { m_syncConfirmDevice.reset(); });

    if (m_store) {
        // The list in braces needs one common type, so only signals with the same signature can
        // join it.
        for (auto signal : {&DeviceStore::devicesChanged, &DeviceStore::isScanningChanged,
                            &DeviceStore::isTransferringChanged, &DeviceStore::isBrowserTransferActiveChanged,
                            &DeviceStore::defaultDeviceIDChanged, &DeviceStore::discoveryUnavailableChanged})
            connect(m_store, signal, this, &DevicesView::scheduleRebuild);
        connect(m_store, &DeviceStore::adapterStateChanged, this, &DevicesView::scheduleRebuild);
        // Goes straight to the picker without a rebuild, because no tile shows the pending
        // selection.
        connect(m_store, &DeviceStore::pendingShareSelectionChanged, this,
                [this] { m_sharePicker->update(m_store->pendingShareSelection()); });
    }
    // Runs directly instead of being scheduled, so the tiles exist as soon as the view is
    // constructed.
    rebuild();
}

DevicesView::~DevicesView() = default;

SheetPresenter<DiscoveredDevice> *DevicesView::makeSheetPresenter(Sheet sheet, std::optional<DiscoveredDevice> &trigger)
{
    // The sheet kind is captured by value and the trigger by reference: the first finds the
    // factory, the second is emptied when the sheet closes, so that the same device can be asked
    // for again.
    return new SheetPresenter<DiscoveredDevice>(
        this,
        [this, sheet](const DiscoveredDevice &device, QWidget *) -> QDialog * {
            // Looked up at each opening, so a factory set later through setSheetFactory() takes
            // effect. For a kind with no entry value() gives an empty function, and no dialog is
            // made.
            const SheetFactory make = m_sheetFactories.value(sheet);
            if (!make) {
                qCDebug(lcSidebar) << "no sheet of kind" << int(sheet) << "yet";
                return nullptr;
            }
            return make(device, this);
        },
        [&trigger] { trigger.reset(); });
}

void DevicesView::setSelectionHandler(std::function<void(const QString &)> handler)
{
    // Once set, a selected tile goes to this handler instead of opening a file-browser window.
    m_onDeviceSelected = std::move(handler);
}

void DevicesView::setSelectedHost(std::optional<QString> host)
{
    m_selectedHost = std::move(host);
    // The selection is part of the tile inputs, so the tiles show it only after the next rebuild,
    // not when this call returns.
    scheduleRebuild();
}

void DevicesView::setSheetFactory(Sheet sheet, SheetFactory factory)
{
    // Replaces the factory already registered for that kind, which is how the ones set in the
    // constructor can be swapped.
    m_sheetFactories.insert(sheet, std::move(factory));
}

void DevicesView::setUrlOpener(std::function<bool(const QUrl &)> opener)
{
    m_openUrl = std::move(opener);
}

void DevicesView::setHelpAddress(QString address)
{
    // From here on this address is used by openHelp() in place of the configured one.
    m_helpAddress = std::move(address);
}

DeviceTile *DevicesView::tile(const QString &host) const
{
    // Compares the host text exactly and sees the tiles of the last rebuild, so a device whose
    // rebuild is still pending is not found yet.
    for (DeviceTile *t : m_tiles) {
        if (t->inputs().device.host == host)
            return t;
    }
    return nullptr;
}

QList<DeviceTile *> DevicesView::tiles() const
{
    return m_tiles;
}

QWidget *DevicesView::emptyState() const
{
    return m_empty;
}

void DevicesView::scheduleRebuild()
{
    // Several signals in one turn of the event loop lead to a single rebuild: the first sets the
    // flag and the timer, the others return here.
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // With the view as context object, the timer does not fire into a view that has been
    // destroyed.
    QTimer::singleShot(0, this, &DevicesView::rebuild);
}

void DevicesView::rebuild()
{
    // Cleared before any work, so a change signalled during the rebuild schedules another one
    // instead of being lost.
    m_rebuildPending = false;
    updateToolbar();
    // A null store gives an empty list, so the loop that dereferences the store below is not
    // entered.
    const DeviceList devices = m_store ? m_store->devices() : DeviceList{};
    // Keep a tile per device id, in the store's order.
    QHash<QString, DeviceTile *> old;
    for (DeviceTile *t : std::as_const(m_tiles))
        old.insert(t->inputs().device.id(), t);
    QList<DeviceTile *> tiles;
    for (int i = 0; i < devices.size(); ++i) {
        const DiscoveredDevice &device = devices.at(i);
        // Taking the tile out of the map leaves only the tiles of vanished devices in it at the
        // end. An id that is new gives a null pointer and gets a fresh tile.
        DeviceTile *t = old.take(device.id());
        if (!t) {
            // Connected once, when the tile is made. The handlers read t->inputs() when a signal
            // arrives, so they act on the latest device record and not on the one the tile was
            // created for.
            t = new DeviceTile(m_scroll->widget());
            t->setObjectName(device.id());
            connect(t, &DeviceTile::actionRequested, this,
                    [this, t](TileAction action) { handle(action, t->inputs().device); });
            connect(t, &DeviceTile::moveRequested, this, [this, t](DeviceTile::Move move) { moveFrom(t, move); });
            connect(t, &DeviceTile::opened, this, [this, t] { emit tileOpened(t->inputs().device.host); });
        }
        t->setInputs(tileInputs(*m_store, device, m_selectedHost));
        // Inserting a widget that is already in the layout moves it, so kept tiles take their new
        // place and those about to go slide behind the current ones.
        m_column->insertWidget(i, t);
        t->show();
        tiles.append(t);
    }
    // The keyboard on a tile that goes moves to its neighbour (the next, else the one before), or
    // to the add button when none is left.
    QWidget *focus = window()->focusWidget();
    // Stays at -1 unless the keyboard focus is on a vanishing tile or on a child of it.
    qsizetype focusWasAt = -1;
    for (DeviceTile *gone : std::as_const(old)) {
        if (focus && (focus == gone || gone->isAncestorOf(focus)))
            focusWasAt = m_tiles.indexOf(gone);
        // deleteLater() waits for the event loop, so the tile is hidden now to disappear at once.
        gone->hide();
        gone->deleteLater();
    }
    // With tiles A, B and C and the focus on B at 1, removing B leaves A and C, and min(1, 1)
    // picks C. Removing C instead gives min(2, 1), which picks B.
    if (focusWasAt >= 0) {
        QWidget *neighbour =
            tiles.isEmpty() ? static_cast<QWidget *>(m_addButton) : tiles.at(std::min(focusWasAt, tiles.size() - 1));
        neighbour->setFocus(Qt::OtherFocusReason);
    }
    // Replaced only now, because the focus search above needs the old list for the position of the
    // vanished tile.
    m_tiles = tiles;
    // Tab goes down the list as it shows, after the tool bar's buttons.
    QWidget *before = m_scanButton;
    for (DeviceTile *t : std::as_const(m_tiles)) {
        setTabOrder(before, t);
        before = t;
    }
    m_empty->setVisible(m_tiles.isEmpty());
    if (m_tiles.isEmpty()) {
        // This call applies the previous scanning state again; the next one replaces it with the
        // current state, so the placeholder ends up right for both.
        m_empty->setDiscoveryUnavailable(m_store && m_store->isDiscoveryUnavailable());
        m_empty->setScanning(m_store && m_store->isScanning());
    }
}

void DevicesView::updateToolbar()
{
    // Without network discovery a scan only asks the adapters added by address: no spinner
    // says that the network is being searched.
    const bool scanning = m_store && m_store->isScanning() && !m_store->isDiscoveryUnavailable();
    m_scanSpinner->setVisible(scanning);
    // A scan is blocked by either kind of transfer, and the tooltip then gives the reason.
    const bool transfer = m_store && (m_store->isTransferring() || m_store->isBrowserTransferActive());
    m_scanButton->setEnabled(!transfer);
    m_scanButton->setToolTip(transfer ? tr("Scan unavailable during active transfer") : tr("Scan network"));
    // Copied from the tooltip, so a screen reader hears the same text, including why the button is
    // disabled.
    m_scanButton->setAccessibleName(m_scanButton->toolTip());
}

void DevicesView::moveFrom(DeviceTile *tile, DeviceTile::Move move)
{
    const qsizetype at = m_tiles.indexOf(tile);
    // A tile that has left the list but is not yet deleted can still send a move; it has no
    // position to start from.
    if (at < 0)
        return;
    // A page is as many tiles as the list shows at once.
    const int step = tile->height() + m_column->spacing();
    // With a viewport 600 high and tiles that take 100 with their spacing, a page is 6 tiles. It
    // is at least 1, so paging moves even when a tile is taller than the viewport, and a step of
    // zero is never divided by.
    const qsizetype page = std::max<qsizetype>(1, step > 0 ? m_scroll->viewport()->height() / step : 1);
    qsizetype to = at;
    switch (move) {
    case DeviceTile::Move::Previous:
        to = at - 1;
        break;
    case DeviceTile::Move::Next:
        to = at + 1;
        break;
    case DeviceTile::Move::PageUp:
        to = at - page;
        break;
    case DeviceTile::Move::PageDown:
        to = at + page;
        break;
    case DeviceTile::Move::First:
        to = 0;
        break;
    case DeviceTile::Move::Last:
        to = m_tiles.size() - 1;
        break;
    }
    // Moves past an end stop at it: in a list of 10, page down by 6 from index 7 asks for 13 and
    // lands on 9. The tile was found above, so the list is not empty and the upper bound is not
    // below 0.
    to = std::clamp<qsizetype>(to, 0, m_tiles.size() - 1);
    // At an end of the list the key does nothing, so the adapter is not selected a second time.
    if (to == at)
        return;
    DeviceTile *next = m_tiles.at(to);
    next->setFocus(Qt::OtherFocusReason);
    // As a click does: a busy adapter's tile takes no selection.
    if (!next->view().busy)
        handle(TileAction::Select, next->inputs().device);
}

void DevicesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored, and must not start a scan.
    if (event->spontaneous() || !m_store)
        return;
    // First appearance: scan when none has completed, then pick up shared files.
    if (!m_store->hasScannedOnce())
        m_store->startScan(false);
    // Also runs on later shows by the program, not only when a scan is started.
    m_store->consumeShareInbox();
}

void DevicesView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Read at each paint, so the next repaint after a palette change uses the matching gradient.
    const bool dark = Theme::isDark(palette());
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    if (dark) {
        g.setColorAt(0, QColor::fromRgbF(0.08f, 0.12f, 0.14f));
        g.setColorAt(0.5, QColor::fromRgbF(0.10f, 0.13f, 0.16f));
        g.setColorAt(1, QColor::fromRgbF(0.07f, 0.10f, 0.13f));
    } else {
        g.setColorAt(0, QColor::fromRgbF(0.94f, 0.96f, 0.95f));
        g.setColorAt(0.5, QColor::fromRgbF(0.92f, 0.94f, 0.96f));
        g.setColorAt(1, QColor::fromRgbF(0.95f, 0.95f, 0.93f));
    }
    p.fillRect(rect(), g);
}

void DevicesView::setTrigger(std::optional<DiscoveredDevice> &trigger, SheetPresenter<DiscoveredDevice> *presenter,
                             const DiscoveredDevice &device)
{
    // The member is filled before the presenter is told, because update() is given that member and
    // not the argument.
    trigger = device;
    presenter->update(trigger);
}

// Receives the requests of the tiles, and the selections made by moveFrom(), so a click and a
// keyboard move take the same path. Without a store no action has an effect.
void DevicesView::handle(TileAction action, const DiscoveredDevice &device)
{
    if (!m_store)
        return;
    const QString &host = device.host;
    switch (action) {
    case TileAction::Select:
        // A handler set by the owner takes the selection; otherwise the host opens in a
        // file-browser window.
        if (m_onDeviceSelected)
            m_onDeviceSelected(host);
        else
            WindowRouter::openWindow(QStringLiteral("file-browser"), host);
        break;
    case TileAction::OpenSDCard:
        // The refresh is started but not awaited, so the sheet opens at once while the readings
        // are being fetched.
        launch(m_store, refreshCardAndStorage(m_store, host));
        setTrigger(m_deviceForSDCard, m_sheets.value(Sheet::SDCard), device);
        break;
    case TileAction::SetDefault:
        m_store->setDefaultDevice(host);
        break;
    case TileAction::ClearDefault:
        m_store->setDefaultDevice(std::nullopt);
        break;
    case TileAction::Rename:
        // Does not use setTrigger(), because m_renameText has to be ready before update() can
        // build the sheet. The text starts from the custom name if there is one, else from the
        // displayed name.
        m_deviceToRename = device;
        // Invisible and direction characters of the adapter's name show as marks in the field;
        // saveRename turns them back.
        m_renameText = editableName(m_store->customDisplayName(host).value_or(m_store->displayName(host)));
        m_sheets.value(Sheet::Rename)->update(m_deviceToRename);
        break;
    case TileAction::FileTypes:
        setTrigger(m_deviceForSettings, m_sheets.value(Sheet::FileTypes), device);
        break;
    case TileAction::RequestSync:
        // Kept in a member because makeSyncAlert() reads the device from there when the user
        // answers, not from its argument.
        m_syncConfirmDevice = device;
        m_syncConfirm->update(m_syncConfirmDevice);
        break;
    case TileAction::RequestRestart:
    case TileAction::RequestEject:
        // Both requests share one optional and one presenter; the kind decides the wording and
        // which task the answer starts.
        m_deviceConfirmAction =
            DeviceConfirmAction{action == TileAction::RequestRestart ? DeviceConfirmAction::Kind::restart
                                                                     : DeviceConfirmAction::Kind::eject,
                                device};
        m_confirm->update(m_deviceConfirmAction);
        break;
    case TileAction::RequestUpdate:
        setTrigger(m_deviceForUpdate, m_sheets.value(Sheet::Update), device);
        break;
    case TileAction::Details:
        setTrigger(m_deviceForDetails, m_sheets.value(Sheet::Details), device);
        break;
    case TileAction::Remove:
        m_store->removeAddedDevice(device);
        break;
    }
}

QString DevicesView::clientIDForDetails() const
{
    // An empty text stands for having no store to ask.
    return m_store ? m_store->client().clientID() : QString();
}

std::function<void()> DevicesView::updateFinishedHook(const QString &host) const
{
    QPointer<DeviceStore> store = m_store; // held weakly
    // Captures copies and not the view, so the hook can be called after the view is gone.
    return [store, host] {
        if (store)
            launch(store, store->refreshDevice(host));
    };
}

void DevicesView::showInfo(const QString &title, const QString &message)
{
    m_infoTitle = title;
    m_infoMessage = message;
    Alert::message(this, m_infoTitle, m_infoMessage, tr("OK"));
}

void DevicesView::requestAddDevice()
{
    m_addDeviceInput.clear();
    Alert::Spec spec{tr("Add Device Manually"),
                     tr("Enter the IP address or hostname of your Loomcast device."),
                     {{tr("Cancel"), Alert::Cancel}, {tr("Add"), Alert::Default}},
                     true,
                     tr("IP address or hostname"),
                     m_addDeviceInput};
    // Cleared before the alert opens, so the outcome of an earlier attempt cannot bring up the
    // duplicate message.
    m_lastAddWasDuplicate = false;
    // Called with the typed text at each attempt to add. A text returned by addDevice() is the
    // reason to keep the alert open; an empty one lets it close.
    spec.refusal = [this](const QString &text) { return addDevice(text); };
    m_addAlert = Alert::show(this, std::move(spec), [this](const Alert::Answer &) {
        m_addDeviceInput.clear();
        // Reads and clears the flag in one step. The duplicate message waits until the add alert
        // has been answered, so the two do not stand on top of each other.
        if (std::exchange(m_lastAddWasDuplicate, false))
            Alert::message(this, tr("Device Already Exists"), tr("This device is already in the list."), tr("OK"));
    });
}

// Returns the reason why the input was refused, or an empty text when the attempt is finished,
// whether it added a device or not.
QString DevicesView::addDevice(const QString &input)
{
    m_lastAddWasDuplicate = false;
    if (!m_store)
        return {};
    // A scheme is no part of an address: the field shows what is left, and the sentence names
    // what went, so the next "Add" adds what the user sees.
    const TypedAddress typed = readTypedAddress(input);
    // When something was left out, the first press of Add only rewrites the field and stores
    // nothing; the second finds nothing more to drop and reaches the store. An address that is
    // refused outright skips this and gets its reason from the store.
    if (typed.refusal.isEmpty() && !typed.dropped.isEmpty()) {
        if (m_addAlert && m_addAlert->textField())
            m_addAlert->textField()->setText(typed.address);
        return tr("“%1” is no part of the address and was left out. Press Add to add “%2”.")
            .arg(typed.dropped.join(QStringLiteral("”, “")), typed.address);
    }
    const DeviceStore::AddDeviceResult result = m_store->addDevice(input);
    switch (result.kind) {
    case DeviceStore::AddDeviceResult::Kind::added:
        break;
    case DeviceStore::AddDeviceResult::Kind::invalidInput:
        // Nothing was saved; the text stays for the user to mend, with the reason.
        return result.message;
    case DeviceStore::AddDeviceResult::Kind::duplicate:
        // Only noted here, because the add alert is still open; the callback in requestAddDevice()
        // shows the message.
        m_lastAddWasDuplicate = true;
        break;
    case DeviceStore::AddDeviceResult::Kind::notSaved:
        // Mending the text would not help here, so the failure gets its own message and the empty
        // return lets the add alert close.
        showInfo(tr("Device Not Added"), result.message);
        break;
    }
    m_addDeviceInput.clear();
    return {};
}

QDialog *DevicesView::makeConfirmAlert(const DeviceConfirmAction &action, QWidget *parent)
{
    const bool restart = action.kind == DeviceConfirmAction::Kind::restart;
    // Without a store the host stands in for the name.
    const QString name = m_store ? m_store->displayName(action.device.host) : action.device.host;
    Alert::Spec spec{restart ? tr("Restart Device?") : tr("Eject USB?"),
                     restart ? tr("Do you really want to restart “%1”?").arg(quotedName(name))
                             : tr("Do you really want to unplug and replug the USB stick?"),
                     {{tr("Cancel"), Alert::Cancel}, {restart ? tr("Restart") : tr("Eject"), Alert::Destructive}}};
    auto *alert = new Alert(std::move(spec), parent);
    const DiscoveredDevice device = action.device; // the task keeps its own copy
    // The lambda works on its own copy of the device, because the presenter's close callback
    // resets m_deviceConfirmAction.
    connect(alert, &Alert::answered, this, [this, restart, device](int button) {
        // Buttons are numbered in the order of the list above: 0 is Cancel and 1 is Restart or
        // Eject. Any other answer changes nothing.
        if (button != 1 || !m_store)
            return;
        if (restart)
            launch(m_store, m_store->restartDevice(device));
        else
            launch(m_store, m_store->ejectUSB(device));
    });
    return alert;
}

QDialog *DevicesView::makeSyncAlert(const DiscoveredDevice &, QWidget *parent)
{
    Alert::Spec spec{tr("Sync USB"),
                     tr("This copies all files from the USB stick to the configured storage folder. Files deleted on "
                        "the USB stick via your embroidery machine will also be removed from the storage folder."),
                     {{tr("Start Sync"), Alert::Default}, {tr("Help"), Alert::Normal}, {tr("Cancel"), Alert::Cancel}}};
    auto *alert = new Alert(std::move(spec), parent);
    // Here 0 starts the sync, 1 opens the help page and 2 is Cancel, which needs no branch.
    // Reordering the list above means changing these numbers too.
    connect(alert, &Alert::answered, this, [this](int button) {
        if (button == 0) {
            // An emptied member means the request was already used or closed, so a further answer
            // does not start a second sync.
            if (!m_syncConfirmDevice || !m_store)
                return;
            // Copied before the reset, which would otherwise destroy the device that startSync()
            // is about to receive.
            const DiscoveredDevice device = *m_syncConfirmDevice;
            m_syncConfirmDevice.reset();
            launch(m_store, m_store->startSync(device, false));
        } else if (button == 1) {
            openHelp(QStringLiteral("sync"));
        }
    });
    return alert;
}

QDialog *DevicesView::makeSharePicker(const PendingShareSelection &selection, QWidget *parent)
{
    // The callbacks hold the store weakly and do not capture the view, so each checks the store
    // when it is called.
    QPointer<DeviceStore> store = m_store;
    // Names pass through visibleName() here, so the picker shows invisible characters as marks
    // just as the tiles do. If the store is gone, the host is shown instead.
    return new ShareTargetPicker(
        selection, [store](const QString &host) { return visibleName(store ? store->displayName(host) : host); },
        [store](const DiscoveredDevice &device) {
            if (store)
                store->sendPendingShare(device);
        },
        [store] {
            if (store)
                store->cancelPendingShare();
        },
        parent);
}

void DevicesView::openHelp(const QString &queryWord)
{
    // An address given through setHelpAddress() wins over the configured one.
    const std::optional<QUrl> url = helpPageUrl(m_helpAddress.value_or(configuredHelpAddress()), queryWord);
    // No usable address leads to a message instead of a page, so the Help button always gives some
    // answer.
    if (!url) {
        qCDebug(lcSidebar) << "no valid help address configured";
        showInfo(helpNotConfiguredTitle(), helpNotConfiguredText());
        return;
    }
    // setUrlOpener() accepts an empty function, and calling one would throw.
    if (m_openUrl)
        m_openUrl(*url);
}

} // namespace loomcast
