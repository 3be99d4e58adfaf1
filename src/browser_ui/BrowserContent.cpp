#include "browser_ui/BrowserContent.h"

#include "adapter_api/AdapterText.h"
#include "browser/FileBrowserStore.h"
#include "browser_ui/BrowserActions.h"
#include "browser_ui/BrowserChrome.h"
#include "browser_ui/FileBrowserModel.h"
#include "browser_ui/FileCells.h"
#include "common/Async.h"
#include "common/VisibleName.h"
#include "previews/EmbroideryPreviewService.h"
#include "ui_kit/ElidedLabel.h"
#include "ui_kit/PaletteLabel.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/SymbolMenu.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"
#include "ui_kit/WrappingLabel.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace loomcast {

namespace {

// The folder content (grid or list). Only the painted tile of a grid cell takes clicks; a drag
// started on an item carries what `makeDrag` gives for its path. It selects as Qt's item views
// do (Shift with the arrows, Home, End and the page keys or a click extends, Ctrl moves without
// selecting, Ctrl+Space and Ctrl+click toggle, Ctrl+A selects all), except that a plain click on
// the only selected item unselects it, a click beside the items changes nothing and a drag over
// the background selects nothing.
class ContentView : public QListView
{
public:
    using QListView::QListView;
    std::function<QMimeData *(const QString &)> makeDrag;
    // A key the content answers itself (true: taken).
    std::function<bool(QKeyEvent *)> keys;

    QModelIndex indexAt(const QPoint &point) const override
    {
        const QModelIndex index = QListView::indexAt(point);
        if (index.isValid() && viewMode() == IconMode && !file_cells::tileRect(visualRect(index)).contains(point))
            return {};
        return index;
    }
    void setPadding(int horizontal, int vertical) { setViewportMargins(horizontal, vertical, horizontal, vertical); }

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index, const QEvent *event) const override
    {
        const auto *mouse = dynamic_cast<const QMouseEvent *>(event);
        if (!mouse)
            return QListView::selectionCommand(index, event);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // A plain press selects on release, when it was a click: a drag of an item that was
            // not selected carries that item and leaves the selection as it was, and the right
            // button opens the menu without selecting.
            if (!index.isValid() || mouse->modifiers() == Qt::NoModifier)
                return QItemSelectionModel::NoUpdate;
            return QListView::selectionCommand(index, event);
        case QEvent::MouseButtonRelease: {
            if (!index.isValid() || index != m_pressedIndex || mouse->button() != Qt::LeftButton ||
                mouse->modifiers() != Qt::NoModifier)
                return QItemSelectionModel::NoUpdate;
            const QModelIndexList selected = selectionModel()->selectedIndexes();
            if (selected.size() == 1 && selected.first() == index)
                return QItemSelectionModel::Deselect;
            return QItemSelectionModel::ClearAndSelect;
        }
        default:
            return QItemSelectionModel::NoUpdate; // no selecting by dragging over the items
        }
    }
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        // The grid's page keys move by the rows the view shows, in the same column (the list
        // view's own rule stays where a page is less than two rows and moves nowhere).
        const QModelIndex current = currentIndex();
        if (viewMode() != IconMode || !current.isValid() || !gridSize().isValid() ||
            (action != MovePageDown && action != MovePageUp))
            return QListView::moveCursor(action, modifiers);
        const int count = model()->rowCount(rootIndex());
        const int top = rectForIndex(model()->index(0, 0, rootIndex())).top();
        int columns = 1;
        while (columns < count && rectForIndex(model()->index(columns, 0, rootIndex())).top() == top)
            ++columns;
        const int step = std::max(1, viewport()->height() / gridSize().height()) * columns;
        int row = current.row() + (action == MovePageDown ? step : -step);
        if (row >= count)
            row = count - 1;
        else if (row < 0)
            row = current.row() % columns;
        return model()->index(row, 0, rootIndex());
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (keys && keys(event)) {
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        m_pressAt = event->position().toPoint();
        m_pressed = QPersistentModelIndex(indexAt(m_pressAt));
        m_pressedIndex = m_pressed;
        QListView::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if ((event->buttons() & Qt::LeftButton) && m_pressed.isValid() && makeDrag &&
            (event->position().toPoint() - m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
            const QString path = m_pressed.data(FileContentModel::PathRole).toString();
            // The drag shows the pressed cell as it is painted.
            QRect cell = visualRect(m_pressed);
            if (viewMode() == IconMode)
                cell = file_cells::tileRect(cell);
            const QPixmap image = viewport()->grab(cell);
            m_pressed = QPersistentModelIndex();
            auto *drag = new QDrag(this);
            drag->setMimeData(makeDrag(path));
            drag->setPixmap(image);
            drag->setHotSpot(m_pressAt - cell.topLeft());
            drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
            return;
        }
        QListView::mouseMoveEvent(event);
    }

private:
    QPoint m_pressAt;
    QPersistentModelIndex m_pressed;      // until a drag starts
    QPersistentModelIndex m_pressedIndex; // until the next press
};

// The frame over the content while a drop of files on it is possible.
class DropHighlight : public PassiveOverlay
{
public:
    using PassiveOverlay::PassiveOverlay;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor accent = Theme::color(ColorRole::Accent, palette());
        QColor fill = accent;
        fill.setAlphaF(0.04);
        p.setBrush(fill);
        p.setPen(QPen(accent, 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(9, 9, -9, -9), 16, 16);
    }
};

// The empty folder's 72 × 72 circle of the secondary colour at 8 % with the folder symbol on it.
QPixmap emptyFolderDisc(const QPalette &palette, qreal dpr)
{
    QPixmap disc(QSize(72, 72) * dpr);
    disc.setDevicePixelRatio(dpr);
    disc.fill(Qt::transparent);
    QPainter p(&disc);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::color(ColorRole::Secondary, palette);
    fill.setAlphaF(0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(0, 0, 72, 72));
    const int pixels = Symbols::pixelSizeForPoints(30);
    p.drawPixmap(QPointF((72 - pixels) / 2.0, (72 - pixels) / 2.0),
                 Symbols::pixmap(QStringLiteral("folder"), Theme::color(ColorRole::Tertiary, palette), pixels, dpr));
    return disc;
}

// Puts an action into a menu with its symbol drawn for the menu's palette (red when destructive).
void addEntry(QMenu *menu, QAction *action)
{
    const QString symbol = action->property("symbol").toString();
    action->setIcon(SymbolMenu::isDestructive(action)
                        ? Symbols::tintedIcon(symbol, Theme::color(ColorRole::Red, menu->palette()))
                        : Symbols::icon(symbol));
    menu->addAction(action);
}

} // namespace

BrowserContent::BrowserContent(FileBrowserStore *store, BrowserActions *actions, QWidget *parent)
    : QStackedWidget(parent), m_store(store), m_actions(actions)
{
    auto *loading = new QWidget(this);
    auto *l = new QVBoxLayout(loading);
    l->addStretch(1);
    l->addWidget(new Spinner(Spinner::Large, loading), 0, Qt::AlignHCenter);
    l->addStretch(1);
    addWidget(loading);

    auto *empty = new QWidget(this);
    auto *e = new QVBoxLayout(empty);
    e->setSpacing(14);
    e->addStretch(1);
    auto *circle = new PaletteLabel(emptyFolderDisc, empty);
    circle->setObjectName(QStringLiteral("emptyIcon"));
    circle->setFixedSize(72, 72);
    e->addWidget(circle, 0, Qt::AlignHCenter);
    auto *title = new QLabel(tr("This folder is empty."), empty);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setFont(browser_chrome::rounded(TextStyle::Body, QFont::Medium));
    Theme::setForeground(title, ColorRole::Secondary);
    e->addWidget(title, 0, Qt::AlignHCenter);
    auto *hint = new QLabel(tr("Drop files here to upload them."), empty);
    hint->setObjectName(QStringLiteral("emptyHint"));
    hint->setFont(browser_chrome::rounded(TextStyle::Callout));
    Theme::setForeground(hint, ColorRole::Tertiary);
    e->addWidget(hint, 0, Qt::AlignHCenter);
    e->addStretch(1);
    addWidget(empty);

    m_model = new FileContentModel(this);
    m_gridCell = new FileGridCell(m_model, this);
    m_rowView = new FileRowView(m_model, this);
    auto *list = new ContentView(this);
    m_list = list;
    list->setModel(m_model);
    list->setItemDelegate(m_gridCell);
    list->setViewMode(QListView::IconMode);
    list->setMovement(QListView::Static);
    list->setAcceptDrops(true);
    list->viewport()->setAcceptDrops(true);
    list->viewport()->installEventFilter(this);
    empty->setAcceptDrops(true);
    empty->installEventFilter(this);
    list->makeDrag = [this](const QString &path) {
        auto *data = new QMimeData;
        if (!m_store)
            return data;
        for (const RemoteFileItem &item : m_store->items()) {
            if (item.path != path)
                continue;
            const QStringList paths = browser_model::dragPaths(item, m_store->selection());
            data->setText(paths.join(u'\n'));
            data->setData(QLatin1String(browser_model::remoteItemsMimeType),
                          browser_model::encodeRemoteItems(m_store->endpoint(), paths));
        }
        return data;
    };
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setAccessibleName(tr("Files"));
    // The view's under-page background shows through.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The store's selection follows the view's, and the view shows the store's.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &BrowserContent::takeViewSelection);
    m_list->setUniformItemSizes(true);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
        const RemoteFileItem item = m_model->itemAt(index.row());
        if (item.isDirectory)
            openFolder(item);
    });
    // The keys of a file manager act on the current item; the arrows select as Qt's views do.
    list->keys = [this](QKeyEvent *event) { return handleKey(event); };
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_list->indexAt(at);
        popup(index.isValid() ? makeItemMenu(m_model->itemAt(index.row())) : makeBackgroundMenu(),
              m_list->viewport()->mapToGlobal(at));
    });
    empty->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(empty, &QWidget::customContextMenuRequested, this,
            [this, empty](const QPoint &at) { popup(makeBackgroundMenu(), empty->mapToGlobal(at)); });
    addWidget(m_list);

    auto *failed = new QWidget(this);
    auto *x = new QVBoxLayout(failed);
    x->setContentsMargins(32, 0, 32, 0);
    x->setSpacing(14);
    x->addStretch(1);
    x->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle"), Symbols::pixelSizeForPoints(30),
                                 ColorRole::Tertiary, failed),
                 0, Qt::AlignHCenter);
    auto *failedTitle = new QLabel(tr("This folder could not be loaded."), failed);
    failedTitle->setObjectName(QStringLiteral("failedTitle"));
    failedTitle->setFont(browser_chrome::rounded(TextStyle::Body, QFont::Medium));
    Theme::setForeground(failedTitle, ColorRole::Secondary);
    x->addWidget(failedTitle, 0, Qt::AlignHCenter);
    // Which folder: the breadcrumbs still show the one before it.
    m_failureFolder = new PlainText::ElidedLabel(QString(), failed);
    m_failureFolder->setObjectName(QStringLiteral("failedFolder"));
    m_failureFolder->setElideMode(Qt::ElideLeft);
    m_failureFolder->setAlignment(Qt::AlignHCenter);
    m_failureFolder->setFont(browser_chrome::rounded(TextStyle::Callout, QFont::Medium));
    Theme::setForeground(m_failureFolder, ColorRole::Secondary);
    x->addWidget(m_failureFolder);
    // The adapter's or the transport's words, shown as they are.
    m_failureMessage = new WrappingLabel(failed);
    m_failureMessage->setObjectName(QStringLiteral("failedMessage"));
    m_failureMessage->setFont(browser_chrome::rounded(TextStyle::Callout));
    m_failureMessage->setWordWrap(true);
    m_failureMessage->setAlignment(Qt::AlignHCenter);
    Theme::setForeground(m_failureMessage, ColorRole::Tertiary);
    x->addWidget(m_failureMessage);
    m_tryAgain = new QPushButton(tr("Try Again"), failed);
    m_tryAgain->setObjectName(QStringLiteral("tryAgain"));
    connect(m_tryAgain, &QPushButton::clicked, this, [this] {
        if (m_store && m_store->listingFailure())
            launch(m_store, m_store->load(m_store->listingFailure()->path));
    });
    x->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    x->addStretch(1);
    addWidget(failed);

    auto *opening = new Spinner(Spinner::Small, m_list->viewport());
    opening->setColorRole(ColorRole::Secondary);
    m_openingSpinner = opening;
    m_openingSpinner->setObjectName(QStringLiteral("openingSpinner"));
    m_openingSpinner->resize(m_openingSpinner->sizeHint());
    m_openingSpinner->hide();
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &BrowserContent::renderOpening);

    m_dropHighlight = new DropHighlight(this);
    connect(&m_dragScrollTimer, &QTimer::timeout, this, [this] {
        QScrollBar *bar = m_list->verticalScrollBar();
        bar->setValue(bar->value() + m_dragScrollStep);
    });

    if (store) {
        for (auto signal : {&FileBrowserStore::itemsChanged, &FileBrowserStore::isLoadingChanged,
                            &FileBrowserStore::previewVersionChanged, &FileBrowserStore::listingFailureChanged})
            connect(store, signal, this, &BrowserContent::render);
        connect(store, &FileBrowserStore::selectionChanged, this, &BrowserContent::renderSelection);
    }
    connect(actions, &BrowserActions::viewOptionsChanged, this, &BrowserContent::render);
    connect(actions, &BrowserActions::willList, this, [this](quint64 change, const QString &path) {
        m_focusAfterChange = FocusAfterChange{change, path, true, std::nullopt};
    });
    connect(actions, &BrowserActions::willRemove, this, &BrowserContent::planFocusAfterRemoval);
    connect(actions, &BrowserActions::changeEnded, this, [this](quint64 change) {
        if (m_focusAfterChange && m_focusAfterChange->change == change)
            m_focusAfterChange.reset();
    });
}

void BrowserContent::setPreviewService(EmbroideryPreviewService *service)
{
    m_previews = service;
    render();
}

QList<RemoteFileItem> BrowserContent::displayedItems() const
{
    return m_store && m_actions ? browser_model::displayedItems(m_store->items(), m_actions->showAuxiliaryFiles())
                                : QList<RemoteFileItem>{};
}

int BrowserContent::thumbnailCount() const
{
    return m_model->thumbnailCount();
}

void BrowserContent::openFolder(const RemoteFileItem &item)
{
    if (!m_store)
        return;
    launch(m_store, m_store->open(item));
    // A listing from the cache has already ended; one from the adapter shows where it goes.
    if (m_store && m_store->isLoading()) {
        m_openingPath = item.path;
        renderOpening();
    }
}

bool BrowserContent::handleKey(QKeyEvent *event)
{
    if (!m_store || !m_actions)
        return false;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const QModelIndex current = m_list->currentIndex();
    const std::optional<RemoteFileItem> item =
        current.isValid() ? std::optional(m_model->itemAt(current.row())) : std::nullopt;
    if (mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (item && item->isDirectory)
            openFolder(*item);
        else if (item)
            emit previewRequested(*item);
        return true;
    }
    if (mods == Qt::NoModifier && key == Qt::Key_Delete) {
        if (item)
            m_actions->run(BrowserActions::Delete, item);
        else if (m_actions->action(BrowserActions::Delete)->isEnabled())
            m_actions->run(BrowserActions::Delete);
        return true;
    }
    if (mods == Qt::NoModifier && key == Qt::Key_F2) {
        // What the item's menu offers: a companion file is renamed with its design.
        if (item && (item->isDirectory ||
                     !FileBrowserStore::companionExtensions().contains(browser_model::extensionOf(item->name))))
            m_actions->run(BrowserActions::Rename, item);
        return true;
    }
    if ((mods == Qt::NoModifier && key == Qt::Key_Backspace) || (mods == Qt::AltModifier && key == Qt::Key_Left)) {
        if (QAction *back = m_actions->action(BrowserActions::Back); back->isEnabled())
            back->trigger();
        return true;
    }
    if ((mods == Qt::NoModifier && key == Qt::Key_Menu) || (mods == Qt::ShiftModifier && key == Qt::Key_F10)) {
        const QPoint at = item ? m_list->visualRect(current).center() : QPoint(12, 12);
        popup(item ? makeItemMenu(*item) : makeBackgroundMenu(), m_list->viewport()->mapToGlobal(at));
        return true;
    }
    return false;
}

void BrowserContent::changeEvent(QEvent *event)
{
    QStackedWidget::changeEvent(event);
    // Uncovered again: the keyboard goes where it was asked to go while the files were covered.
    if (event->type() == QEvent::EnabledChange && isEnabled() && m_focusWhenListed)
        focusFiles();
}

void BrowserContent::focusFiles()
{
    m_focusWhenListed = !isEnabled() || (currentIndex() != ItemsPage && currentIndex() != FailedPage);
    if (!isEnabled())
        return;
    if (currentIndex() == ItemsPage)
        m_list->setFocus(Qt::OtherFocusReason);
    else if (currentIndex() == FailedPage)
        m_tryAgain->setFocus(Qt::OtherFocusReason);
}

void BrowserContent::planFocusAfterRemoval(quint64 change, const QStringList &paths)
{
    // Only when the keyboard's item goes: its neighbour after it, else before it.
    const QModelIndex current = m_list->currentIndex();
    const QSet<QString> gone(paths.cbegin(), paths.cend());
    if (!current.isValid() || !gone.contains(m_model->itemAt(current.row()).path))
        return;
    const auto staying = [&](int row) { return !gone.contains(m_model->itemAt(row).path); };
    std::optional<int> neighbour;
    for (int row = current.row() + 1; !neighbour && row < m_model->rowCount(); ++row) {
        if (staying(row))
            neighbour = row;
    }
    for (int row = current.row() - 1; !neighbour && row >= 0; --row) {
        if (staying(row))
            neighbour = row;
    }
    if (neighbour)
        m_focusAfterChange =
            FocusAfterChange{change, m_model->itemAt(*neighbour).path, false, m_model->itemAt(current.row()).path};
}

void BrowserContent::applyFocusAfterChange()
{
    // Once the listing shows the change: the item is listed and the one that went is not.
    if (!m_focusAfterChange || currentIndex() != ItemsPage)
        return;
    const std::optional<int> row = m_model->rowOf(m_focusAfterChange->path);
    if (!row || (m_focusAfterChange->gone && m_model->rowOf(*m_focusAfterChange->gone)))
        return;
    const bool select = m_focusAfterChange->select;
    m_focusAfterChange.reset();
    const QModelIndex index = m_model->index(*row);
    m_list->selectionModel()->setCurrentIndex(index, select ? QItemSelectionModel::ClearAndSelect
                                                            : QItemSelectionModel::NoUpdate);
    m_list->scrollTo(index);
    // The keyboard comes along when it was in the browser (on the button that asked, say).
    QWidget *focus = window()->focusWidget();
    QWidget *browser = m_actions ? m_actions->host() : nullptr;
    if (!focus || (browser && browser->isAncestorOf(focus)))
        m_list->setFocus(Qt::OtherFocusReason);
}

void BrowserContent::setTrailingRoom(int width)
{
    if (contentsMargins().right() == width)
        return;
    m_revealCurrent = true;
    setContentsMargins(0, 0, width, 0);
}

void BrowserContent::keepCurrent(const QString &path)
{
    // The keyboard's place stays on its item through a new listing; in a new folder it starts at
    // the first item, so the focus shows where it is.
    if (m_list->currentIndex().isValid() || m_model->rowCount() == 0)
        return;
    const std::optional<int> row = path.isEmpty() ? std::nullopt : m_model->rowOf(path);
    if (row || m_list->hasFocus())
        m_list->selectionModel()->setCurrentIndex(m_model->index(row.value_or(0), 0), QItemSelectionModel::NoUpdate);
}

void BrowserContent::render()
{
    if (!m_store || !m_actions)
        return;
    const auto &items = m_store->items();
    if (const auto &failure = m_store->listingFailure()) {
        // Cut first: a path from the adapter can be of any length, and the label measures what it gets.
        m_failureFolder->setFullText(failure->path.isEmpty() ? FileBrowserStore::tr("Drop")
                                                             : visibleName(failure->path));
        PlainText::set(m_failureMessage, failure->message);
        setCurrentIndex(FailedPage);
    } else if ((m_store->isLoading() && items.isEmpty()) || m_preparingRows)
        setCurrentIndex(LoadingPage);
    else if (items.isEmpty())
        setCurrentIndex(EmptyPage);
    else
        setCurrentIndex(ItemsPage);

    const bool grid = !m_actions->isListView();
    if (grid != (m_list->viewMode() == QListView::IconMode)) {
        m_list->setViewMode(grid ? QListView::IconMode : QListView::ListMode);
        m_list->setMovement(QListView::Static);
        m_list->setFlow(grid ? QListView::LeftToRight : QListView::TopToBottom);
        m_list->setWrapping(grid);
        m_list->setItemDelegate(grid ? static_cast<QAbstractItemDelegate *>(m_gridCell) : m_rowView);
        m_list->setSpacing(0);
        m_list->setSelectionRectVisible(false);
    }
    applyGridGeometry();
    const QString currentPath = m_list->currentIndex().data(FileContentModel::PathRole).toString();
    const bool auxiliary = m_actions->showAuxiliaryFiles();
    if (items.constData() != m_rowsFrom.constData() || items.size() != m_rowsFrom.size() ||
        auxiliary != m_rowsFromAuxiliary || items.isEmpty()) {
        m_rowsFrom = items;
        m_rowsFromAuxiliary = auxiliary;
        const quint64 generation = ++m_rowsGeneration;
        // The view lays a large listing out in batches between events, as it does its rows.
        m_list->setLayoutMode(items.size() < prepareOffThreadFrom ? QListView::SinglePass : QListView::Batched);
        m_list->setBatchSize(10'000);
        if (items.size() < prepareOffThreadFrom) {
            m_preparingRows = false;
            m_model->setItems(displayedItems(), items);
        } else {
            // A large listing: the rows and their look-ups are made on the thread pool, the
            // spinner shows meanwhile, and only the newest preparation lands.
            m_preparingRows = true;
            setCurrentIndex(LoadingPage);
            launch(this, runOffThread([items, auxiliary] {
                       return FileContentModel::prepare(browser_model::displayedItems(items, auxiliary), items);
                   }),
                   [this, generation](FileContentModel::Prepared prepared) {
                       if (generation != m_rowsGeneration)
                           return;
                       m_preparingRows = false;
                       m_model->setPrepared(std::move(prepared));
                       render();
                   });
        }
    }
    applyFocusAfterChange();
    keepCurrent(currentPath);
    if (m_focusWhenListed && isEnabled() && currentIndex() != LoadingPage) {
        m_focusWhenListed = false;
        focusFiles();
    }
    m_model->setPreviewSource(m_previews, m_store->endpoint(), m_store->previewVersion());
    renderSelection();
    renderOpening();
}

void BrowserContent::renderOpening()
{
    if (m_openingPath && (!m_store || !m_store->isLoading()))
        m_openingPath.reset();
    QModelIndex cell;
    for (int row = 0; m_openingPath && row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, 0);
        if (index.data(FileContentModel::PathRole).toString() == *m_openingPath)
            cell = index;
    }
    if (!cell.isValid() || currentIndex() != ItemsPage) {
        m_openingSpinner->hide();
        return;
    }
    // At the end of the folder's name: under a grid tile's picture, or of a list row.
    const QRect r = m_list->visualRect(cell);
    const QSize size = m_openingSpinner->size();
    QPoint at;
    if (m_list->viewMode() == QListView::IconMode) {
        const QRect tile = file_cells::tileRect(r);
        at = QPoint(tile.right() - size.width() - 10, tile.top() + file_cells::kThumbnailHeight + 10);
    } else {
        at = QPoint(r.right() - size.width() - 12, r.center().y() - size.height() / 2);
    }
    m_openingSpinner->move(at);
    m_openingSpinner->raise();
    m_openingSpinner->show();
}

void BrowserContent::renderSelection()
{
    if (!m_store)
        return;
    m_model->setSelection(m_store->selection());
    if (m_takingViewSelection)
        return; // the view's own change coming back: it shows it already
    // The shown items of the store's selection, as ranges of rows.
    QList<int> rows;
    rows.reserve(m_store->selection().size());
    for (const QString &path : m_store->selection()) {
        if (const auto row = m_model->rowOf(path))
            rows.append(*row);
    }
    std::sort(rows.begin(), rows.end());
    QItemSelection shown;
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype j = i;
        while (j + 1 < rows.size() && rows.at(j + 1) == rows.at(j) + 1)
            ++j;
        shown.select(m_model->index(rows.at(i)), m_model->index(rows.at(j)));
        i = j + 1;
    }
    const QScopedValueRollback showing(m_showingStoreSelection, true);
    m_list->selectionModel()->select(shown, QItemSelectionModel::ClearAndSelect);
}

void BrowserContent::takeViewSelection()
{
    if (!m_store || m_showingStoreSelection)
        return;
    // What the user selected is what is shown selected: a selected item hidden since (a companion
    // file) is not kept out of sight, where a command would act on it unseen.
    QSet<QString> paths;
    for (const QItemSelectionRange &range : m_list->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            paths.insert(m_model->itemAt(row).path);
    }
    if (paths == m_store->selection())
        return;
    const QScopedValueRollback taking(m_takingViewSelection, true);
    m_store->setSelection(std::move(paths));
}

void BrowserContent::applyGridGeometry()
{
    auto *list = static_cast<ContentView *>(m_list);
    if (m_actions && m_actions->isListView()) {
        list->setPadding(0, 4);
        list->setGridSize(QSize());
        return;
    }
    // Adaptive columns of 130–170 with 16 between them and 20 of padding around the grid; each
    // grid cell holds half the spacing on either side of its tile.
    list->setPadding(file_cells::kGridPadding - file_cells::kColumnSpacing / 2,
                     file_cells::kGridPadding - file_cells::kRowSpacing / 2);
    // The list keeps room for a scroll bar that may come; the columns leave it free too. It also
    // wraps a cell that would end on the last pixel of its width, so the cells stay within one less.
    int available = list->viewport()->width() - 1;
    if (!list->verticalScrollBar()->isVisible())
        available -= list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list->verticalScrollBar());
    const int column = browser_model::gridColumnWidth(available - file_cells::kColumnSpacing);
    const QSize cell(column + file_cells::kColumnSpacing,
                     file_cells::tileHeight() + 2 * file_cells::kTileMargin + file_cells::kRowSpacing);
    if (cell != list->gridSize()) {
        m_gridCell->setCellSize(cell);
        list->setGridSize(cell);
    }
}

// --- Menus ---

QMenu *BrowserContent::makeItemMenu(const RemoteFileItem &item)
{
    auto *menu = new SymbolMenu(this);
    if (!m_store || !m_actions)
        return menu;
    // The view's actions, each made for this item and alive as long as the menu.
    auto entry = [this, &item, menu](QMenu *into, BrowserActions::Command command) {
        addEntry(into, m_actions->itemAction(command, item, menu));
    };
    const QString ext = browser_model::extensionOf(item.name);
    if (!m_store->selection().contains(item.path)) {
        entry(menu, BrowserActions::Select);
        menu->addSeparator();
    }
    if (ext == u"vp4") {
        auto *download = new SymbolMenu(tr("Download"), menu);
        download->setIcon(Symbols::icon(QStringLiteral("arrow.down.circle")));
        for (auto command :
             {BrowserActions::DownloadAsVP4, BrowserActions::DownloadAsPES, BrowserActions::DownloadAsEXP})
            entry(download, command);
        menu->addMenu(download);
    } else {
        entry(menu, BrowserActions::Download);
    }
    if (item.isDirectory || !FileBrowserStore::companionExtensions().contains(ext))
        entry(menu, BrowserActions::Rename);
    entry(menu, BrowserActions::Move);
    menu->addSeparator();
    entry(menu, BrowserActions::Delete);
    return menu;
}

QMenu *BrowserContent::makeBackgroundMenu()
{
    auto *menu = new SymbolMenu(this);
    if (!m_actions)
        return menu;
    addEntry(menu, m_actions->action(BrowserActions::NewFolder));
    menu->addSeparator();
    addEntry(menu, m_actions->action(BrowserActions::Refresh));
    return menu;
}

void BrowserContent::popup(QMenu *menu, QPoint globalPos)
{
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

// --- Drag and drop ---

bool BrowserContent::handleDrop(const QMimeData *data, const std::optional<QString> &targetFolder)
{
    if (!m_store || !data)
        return false;
    const auto plan = browser_model::planDrop(
        m_store->endpoint(), data->data(QLatin1String(browser_model::remoteItemsMimeType)), data->urls(), targetFolder);
    switch (plan.kind) {
    case browser_model::DropPlan::Move:
        m_store->setSelection(QSet<QString>(plan.paths.begin(), plan.paths.end()));
        launch(m_store, m_store->moveSelection(*targetFolder));
        return true;
    case browser_model::DropPlan::Upload:
        emit uploadRequested(plan.urls, targetFolder.value_or(m_store->currentPath()), false);
        return true;
    case browser_model::DropPlan::Refuse:
        break;
    }
    return false;
}

std::optional<QString> BrowserContent::folderAt(const QPoint &viewportPos) const
{
    const QModelIndex index = m_list->indexAt(viewportPos);
    if (!index.isValid() || !m_model->itemAt(index.row()).isDirectory)
        return std::nullopt;
    return m_model->itemAt(index.row()).path;
}

void BrowserContent::setDropState(bool targeted, const std::optional<QString> &folder)
{
    m_targetedForDrop = targeted;
    m_dropTargetFolderPath = folder;
    m_model->setDropTarget(folder);
    // The list shows only the folder rows' drop state; the grid and the empty view get the frame.
    const bool grid = !m_actions || !m_actions->isListView();
    const bool frame = targeted && (grid || currentIndex() == EmptyPage);
    if (frame != m_dropHighlight->isVisible()) {
        m_dropHighlight->setVisible(frame);
        m_dropHighlight->setGeometry(rect());
        m_dropHighlight->raise();
    }
}

void BrowserContent::dragScroll(int step)
{
    m_dragScrollStep = step;
    if (step == 0) {
        m_dragScrollTimer.stop();
    } else if (!m_dragScrollTimer.isActive()) {
        m_dragScrollTimer.start(30);
    }
}

bool BrowserContent::eventFilter(QObject *watched, QEvent *event)
{
    const bool onList = watched == m_list->viewport();
    const bool onEmpty = watched == widget(EmptyPage);
    if (!onList && !onEmpty)
        return QStackedWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        if (onList) {
            applyGridGeometry();
            if (std::exchange(m_revealCurrent, false) && m_list->currentIndex().isValid())
                m_list->scrollTo(m_list->currentIndex());
        }
        return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        const QMimeData *data = drag->mimeData();
        const QLatin1String remoteType(browser_model::remoteItemsMimeType);
        if (event->type() == QEvent::DragEnter) {
            // Entered by anything that may be dropped somewhere inside; each move then decides.
            if (data->hasUrls() || data->hasFormat(remoteType))
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        const QString endpoint = m_store ? m_store->endpoint() : QString();
        // A folder under the pointer takes the drag when it would take the drop; else the content
        // area does, for local files only.
        std::optional<QString> folder = onList ? folderAt(drag->position().toPoint()) : std::nullopt;
        if (folder && browser_model::planDrop(endpoint, data->data(remoteType), data->urls(), folder).kind ==
                          browser_model::DropPlan::Refuse)
            folder.reset();
        const bool area = !folder && browser_model::planDrop(endpoint, {}, data->urls(), std::nullopt).kind ==
                                         browser_model::DropPlan::Upload;
        setDropState(area, folder);
        if (onList) {
            // Near the top or bottom edge the content scrolls while the drag rests there.
            constexpr int edge = 32;
            const int y = drag->position().toPoint().y();
            dragScroll(y < edge ? -12 : y > m_list->viewport()->height() - edge ? 12 : 0);
        }
        if (folder || area)
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::DragLeave:
        setDropState(false, std::nullopt);
        dragScroll(0);
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        setDropState(false, std::nullopt);
        dragScroll(0);
        const auto folder = onList ? folderAt(drop->position().toPoint()) : std::nullopt;
        if (handleDrop(drop->mimeData(), folder))
            drop->acceptProposedAction();
        else
            drop->ignore();
        return true;
    }
    default:
        return QStackedWidget::eventFilter(watched, event);
    }
}

} // namespace loomcast
