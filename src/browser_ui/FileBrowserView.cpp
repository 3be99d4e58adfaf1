#include "browser_ui/FileBrowserView.h"

#include "browser_ui/FileBrowserModel.h"
#include "browser_ui/FileCells.h"
#include "browser_ui/FloatingToolbarBtn.h"
#include "browser_ui/MovePicker.h"
#include "browser_ui/PreviewDetailPanel.h"
#include "common/Async.h"
#include "devices/AppPreferences.h"
#include "devices/DeviceStore.h"
#include "previews/EmbroideryPreviewService.h"
#include "ui_kit/Alert.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/Formatters.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolMenu.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"

#include "adapter_api/LoomAPIClient.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace loomcast {

namespace {

constexpr int kMinimumWidth = 537;
enum ContentPage { LoadingPage = 0, EmptyPage = 1, ItemsPage = 2 };

// A translucent rounded background behind a group of controls (the floating capsules, the banner).
class Capsule : public QWidget
{
public:
    // radius < 0: a capsule (half the height).
    Capsule(int radius, QWidget *parent) : QWidget(parent), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = m_radius < 0 ? r.height() / 2 : m_radius;
        QColor fill = Theme::color(ColorRole::WindowBackground, palette());
        fill.setAlphaF(0.92);
        p.setBrush(fill);
        p.setPen(QPen(Theme::color(ColorRole::Separator, palette()), 1));
        p.drawRoundedRect(r, radius, radius);
    }

private:
    int m_radius;
};

// A layer over the whole browser that takes every click (lock and scanning overlays).
class StatusOverlay : public QWidget
{
public:
    explicit StatusOverlay(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_NoMousePropagation);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QColor fill = Theme::color(ColorRole::WindowBackground, palette());
        fill.setAlphaF(0.86);
        p.fillRect(rect(), fill);
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }
};

// A breadcrumb: a flat button whose name is shortened in the middle when it gets less room.
class CrumbButton : public QToolButton
{
public:
    CrumbButton(QString name, bool current, QWidget *parent) : QToolButton(parent), m_name(std::move(name))
    {
        setAutoRaise(true);
        setToolButtonStyle(Qt::ToolButtonTextOnly);
        QFont f = Theme::font(TextStyle::Callout, current ? QFont::DemiBold : QFont::Normal);
        setFont(f);
        // Only the current folder's name gives way when room runs short.
        setSizePolicy(current ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
        setToolTip(m_name);
        setText(m_name);
    }
    const QString &fullName() const { return m_name; }
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(m_name) + 14, fontMetrics().height() + 6};
    }
    QSize minimumSizeHint() const override { return {fontMetrics().horizontalAdvance(QStringLiteral("M…M")), 0}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QToolButton::resizeEvent(event);
        setText(width() >= sizeHint().width() ? m_name
                                              : fontMetrics().elidedText(m_name, Qt::ElideMiddle, width() - 14));
    }

private:
    QString m_name;
};

// The folder content (grid or list). Only the painted tile of a grid cell takes clicks; a drag
// started on an item carries what `makeDrag` gives for its path.
class ContentView : public QListView
{
public:
    using QListView::QListView;
    std::function<QMimeData *(const QString &)> makeDrag;

    QModelIndex indexAt(const QPoint &point) const override
    {
        const QModelIndex index = QListView::indexAt(point);
        if (index.isValid() && viewMode() == IconMode && !file_cells::tileRect(visualRect(index)).contains(point))
            return {};
        return index;
    }
    void setPadding(int horizontal, int vertical) { setViewportMargins(horizontal, vertical, horizontal, vertical); }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        m_pressAt = event->position().toPoint();
        m_pressed = QPersistentModelIndex(indexAt(m_pressAt));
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
    QPersistentModelIndex m_pressed;
};

// A drawing over other widgets that takes no clicks; hidden until placed.
class PassiveOverlay : public QWidget
{
public:
    explicit PassiveOverlay(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
};

// The side panel's leading edge: a soft shadow falling onto the content and a divider line.
class PanelEdge : public PassiveOverlay
{
public:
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

QLabel *symbolLabel(const QString &name, int pixels, ColorRole role, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("symbol", name);
    label->setProperty("symbolRole", int(role));
    label->setProperty("symbolPixels", pixels);
    Symbols::setLabel(label, name, pixels, Theme::color(role, parent->palette()));
    return label;
}

// Re-tints every symbol label below `root` for the current palette.
void retintSymbols(QWidget *root)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        const QString name = label->property("symbol").toString();
        if (name.isEmpty())
            continue;
        Symbols::setLabel(label, name, label->property("symbolPixels").toInt(),
                          Theme::color(ColorRole(label->property("symbolRole").toInt()), root->palette()));
    }
}

QFont rounded(TextStyle style, QFont::Weight weight = QFont::Normal)
{
    // No rounded system face on the desktop: the application font stands in.
    return Theme::font(style, weight);
}

} // namespace

FileBrowserView::FileBrowserView(FileBrowserStore *store, DeviceStore *deviceStore, QWidget *parent)
    : QWidget(parent), m_store(store), m_deviceStore(deviceStore), m_today([] { return QDate::currentDate(); })
{
    Q_ASSERT(store);
    setMinimumWidth(kMinimumWidth);
    m_showAuxiliaryFiles = QSettings().value(QLatin1String(showAuxiliaryFilesKey), false).toBool();

    m_column = new QWidget(this);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 8);
    bar->setSpacing(8);
    buildTopBar(bar);
    column->addLayout(bar);
    buildUploadPanel();
    column->addWidget(m_uploadPanel);
    buildContent();
    column->addWidget(m_content, 1);
    buildOverlays();

    connect(store, &FileBrowserStore::itemsChanged, this, [this] {
        renderContent();
        renderToolState();
    });
    connect(store, &FileBrowserStore::isLoadingChanged, this, [this] {
        renderContent();
        renderToolState();
    });
    connect(store, &FileBrowserStore::pathStackChanged, this, &FileBrowserView::renderToolState);
    connect(store, &FileBrowserStore::currentPathChanged, this, &FileBrowserView::renderBreadcrumbs);
    connect(store, &FileBrowserStore::selectionChanged, this, [this] {
        renderToolState();
        renderSelection();
    });
    connect(store, &FileBrowserStore::previewVersionChanged, this, &FileBrowserView::renderContent);
    connect(store, &FileBrowserStore::uploadsChanged, this, &FileBrowserView::renderUploads);
    connect(store, &FileBrowserStore::lockMessageChanged, this, &FileBrowserView::renderLock);
    connect(store, &FileBrowserStore::lockSecondsRemainingChanged, this, &FileBrowserView::renderLock);
    connect(store, &FileBrowserStore::errorMessageChanged, this, &FileBrowserView::showError);
    connect(store, &FileBrowserStore::unsafeNameWarningChanged, this, &FileBrowserView::showUnsafeName);
    connect(store, &FileBrowserStore::pendingCompanionUploadChanged, this, &FileBrowserView::showCompanionOffer);
    connect(store, &FileBrowserStore::pendingZIPChanged, this, &FileBrowserView::offerZIP);
    connect(&AppPreferences::shared(), &AppPreferences::previewEnabledDidChange, this,
            &FileBrowserView::onPreviewSwitch);
    if (m_deviceStore)
        connect(m_deviceStore, &DeviceStore::isScanningChanged, this, &FileBrowserView::renderScanning);

    renderBreadcrumbs();
    renderToolState();
    renderUploads();
    renderContent();
    renderLock();
    renderScanning();
    renderQuote();
    renderColours();
    // Values set before the view existed still open their dialogs.
    showError();
    showUnsafeName();
    showCompanionOffer();
    offerZIP();
}

FileBrowserView::~FileBrowserView() = default;

void FileBrowserView::setPreviewService(EmbroideryPreviewService *service)
{
    m_previews = service;
    delete m_panel;
    m_panel = nullptr;
    m_lastPreviewItem.reset();
    renderContent();
}

void FileBrowserView::setDateSource(std::function<QDate()> today)
{
    m_today = std::move(today);
}

// --- Building ---

void FileBrowserView::buildTopBar(QHBoxLayout *bar)
{
    m_crumbCapsule = new Capsule(-1, m_column);
    auto *crumbs = new QHBoxLayout(m_crumbCapsule);
    crumbs->setContentsMargins(10, 6, 10, 6);
    crumbs->setSpacing(6);
    m_back = new QToolButton(m_crumbCapsule);
    m_back->setAutoRaise(true);
    m_back->setFixedSize(28, 28);
    m_back->setToolTip(tr("Back"));
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_store)
            launch(m_store, m_store->goBack());
    });
    crumbs->addWidget(m_back);
    m_trail = new QHBoxLayout;
    m_trail->setSpacing(3);
    crumbs->addLayout(m_trail, 1);
    bar->addWidget(m_crumbCapsule, 1);
    bar->addStretch(0);

    auto *tools = new Capsule(20, m_column);
    tools->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(tools);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(2);
    auto add = [&](const QString &symbol, bool destructive, const QString &tip, auto action) {
        auto *button = new FloatingToolbarBtn(symbol, destructive, tools);
        button->setToolTip(tip);
        connect(button, &QToolButton::clicked, this, action);
        row->addWidget(button);
        m_tools.append(button);
        return button;
    };
    add(QStringLiteral("arrow.down.circle"), false, tr("Download"), [this] {
        if (!m_store)
            return;
        if (const auto item = selectedSingleItem())
            launch(m_store, m_store->downloadItem(*item));
        else
            launch(m_store, m_store->downloadSelection());
    });
    add(QStringLiteral("arrow.right.circle"), false, tr("Move"), [this] { showMoveSheet(); });
    add(QStringLiteral("arrow.up.circle"), false, tr("Upload Files or Folders"),
        [this] { emit uploadFromPickerRequested(); });
    add(QStringLiteral("folder.badge.plus"), false, tr("New Folder"), [this] { showNewFolderDialog(); });
    add(QStringLiteral("trash"), true, tr("Delete"), [this] { confirmDeleteSelection(); });
    auto *divider = new QFrame(tools);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedSize(5, 16);
    row->addWidget(divider);
    add(QStringLiteral("list.bullet"), false, tr("List View"),
        [this] { setViewMode(m_viewMode == ViewMode::Grid ? ViewMode::List : ViewMode::Grid); });
    add(QStringLiteral("eye.slash"), false, tr("Show Auxiliary Files"),
        [this] { setShowAuxiliaryFiles(!m_showAuxiliaryFiles); });
    auto *refresh = add(QStringLiteral("arrow.clockwise"), false, tr("Refresh"), [this] { refreshAction(); });
    m_refreshSpinner = new Spinner(Spinner::Small, refresh);
    m_refreshSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_refreshSpinner->move((refresh->width() - m_refreshSpinner->width()) / 2,
                           (refresh->height() - m_refreshSpinner->height()) / 2);
    bar->addWidget(tools, 0, Qt::AlignTop);
}

void FileBrowserView::buildUploadPanel()
{
    m_uploadPanel = new QWidget(m_column);
    auto *outer = new QVBoxLayout(m_uploadPanel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(10);
    m_uploadBar = new QProgressBar(m_uploadPanel);
    m_uploadBar->setRange(0, 1000);
    m_uploadBar->setTextVisible(false);
    m_uploadBar->setFixedSize(100, 6);
    row->addWidget(m_uploadBar);
    m_uploadPath = new PlainText::ElidedLabel({}, m_uploadPanel);
    m_uploadPath->setFont(Theme::font(TextStyle::Caption));
    row->addWidget(m_uploadPath, 1);
    m_uploadCounter = PlainText::label({}, m_uploadPanel);
    QFont counter = Theme::font(TextStyle::Caption2);
    m_uploadCounter->setFont(counter);
    row->addWidget(m_uploadCounter);
    outer->addLayout(row);
    auto *line = new QFrame(m_uploadPanel);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    outer->addWidget(line);
}

void FileBrowserView::buildContent()
{
    m_content = new QStackedWidget(m_column);

    auto *loading = new QWidget(m_content);
    auto *l = new QVBoxLayout(loading);
    l->addStretch(1);
    l->addWidget(new Spinner(Spinner::Large, loading), 0, Qt::AlignHCenter);
    l->addStretch(1);
    m_content->addWidget(loading);

    auto *empty = new QWidget(m_content);
    auto *e = new QVBoxLayout(empty);
    e->setSpacing(14);
    e->addStretch(1);
    auto *circle = new QLabel(empty);
    circle->setObjectName(QStringLiteral("emptyIcon"));
    circle->setFixedSize(72, 72);
    e->addWidget(circle, 0, Qt::AlignHCenter);
    auto *title = new QLabel(tr("This folder is empty."), empty);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setFont(rounded(TextStyle::Body, QFont::Medium));
    e->addWidget(title, 0, Qt::AlignHCenter);
    auto *hint = new QLabel(tr("Drop files here to upload them."), empty);
    hint->setObjectName(QStringLiteral("emptyHint"));
    hint->setFont(rounded(TextStyle::Callout));
    e->addWidget(hint, 0, Qt::AlignHCenter);
    e->addStretch(1);
    m_content->addWidget(empty);

    m_model = new FileContentModel(this);
    m_gridCell = new FileGridCell(m_model, this);
    m_rowView = new FileRowView(m_model, this);
    auto *list = new ContentView(m_content);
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
    // The view's under-page background shows through.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setUniformItemSizes(true);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (!m_store)
            return;
        const QString path = index.data(FileContentModel::PathRole).toString();
        QSet<QString> selection = m_store->selection();
        if (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) {
            if (!selection.remove(path))
                selection.insert(path);
        } else {
            selection = selection == QSet<QString>{path} ? QSet<QString>{} : QSet<QString>{path};
        }
        m_store->setSelection(selection);
    });
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
        if (!m_store)
            return;
        const RemoteFileItem item = m_model->itemAt(index.row());
        if (item.isDirectory)
            launch(m_store, m_store->open(item));
    });
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        if (!m_store)
            return;
        const QModelIndex index = m_list->indexAt(at);
        QMenu *menu = index.isValid() ? makeItemMenu(m_model->itemAt(index.row())) : makeBackgroundMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->viewport()->mapToGlobal(at));
    });
    empty->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(empty, &QWidget::customContextMenuRequested, this, [this, empty](const QPoint &at) {
        QMenu *menu = makeBackgroundMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(empty->mapToGlobal(at));
    });
    m_content->addWidget(m_list);
    m_dropHighlight = new DropHighlight(m_column);
    m_panelEdge = new PanelEdge(m_column);
    connect(&m_dragScrollTimer, &QTimer::timeout, this, [this] {
        QScrollBar *bar = m_list->verticalScrollBar();
        bar->setValue(bar->value() + m_dragScrollStep);
    });
}

bool FileBrowserView::handleDrop(const QMimeData *data, const std::optional<QString> &targetFolder)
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

std::optional<QString> FileBrowserView::folderAt(const QPoint &viewportPos) const
{
    const QModelIndex index = m_list->indexAt(viewportPos);
    if (!index.isValid() || !m_model->itemAt(index.row()).isDirectory)
        return std::nullopt;
    return m_model->itemAt(index.row()).path;
}

void FileBrowserView::setDropState(bool targeted, const std::optional<QString> &folder)
{
    m_targetedForDrop = targeted;
    m_dropTargetFolderPath = folder;
    m_model->setDropTarget(folder);
    // The list shows only the folder rows' drop state; the grid and the empty view get the frame.
    const bool frame = targeted && (m_viewMode == ViewMode::Grid || m_content->currentIndex() == EmptyPage);
    if (frame != m_dropHighlight->isVisible()) {
        m_dropHighlight->setVisible(frame);
        placeOverlays();
    }
}

void FileBrowserView::dragScroll(int step)
{
    m_dragScrollStep = step;
    if (step == 0) {
        m_dragScrollTimer.stop();
    } else if (!m_dragScrollTimer.isActive()) {
        m_dragScrollTimer.start(30);
    }
}

bool FileBrowserView::eventFilter(QObject *watched, QEvent *event)
{
    const bool onList = watched == m_list->viewport();
    const bool onEmpty = watched == m_content->widget(EmptyPage);
    if (!onList && !onEmpty)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        if (onList)
            applyGridGeometry();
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
        return QWidget::eventFilter(watched, event);
    }
}

QMenu *FileBrowserView::makeItemMenu(const RemoteFileItem &item)
{
    auto *menu = new SymbolMenu(this);
    const QString ext = browser_model::extensionOf(item.name);
    if (!m_store->selection().contains(item.path)) {
        menu->addEntry(tr("Select"), QStringLiteral("checkmark.circle"),
                       [this, item] { m_store->setSelection({item.path}); });
        menu->addSeparator();
    }
    if (ext == u"vp4") {
        auto *download = new SymbolMenu(tr("Download"), menu);
        download->setIcon(Symbols::icon(QStringLiteral("arrow.down.circle")));
        download->addEntry(tr("As VP4"), QStringLiteral("arrow.down.circle"),
                           [this, item] { launch(m_store, m_store->downloadItem(item)); });
        download->addEntry(tr("As PES"), QStringLiteral("arrow.triangle.2.circlepath"),
                           [this, item] { launch(m_store, m_store->downloadConverted(item, QStringLiteral("pes"))); });
        download->addEntry(tr("As EXP"), QStringLiteral("arrow.triangle.2.circlepath"),
                           [this, item] { launch(m_store, m_store->downloadConverted(item, QStringLiteral("exp"))); });
        menu->addMenu(download);
    } else {
        menu->addEntry(item.isDirectory ? tr("Download as ZIP") : tr("Download"),
                       item.isDirectory ? QStringLiteral("archivebox") : QStringLiteral("arrow.down.circle"),
                       [this, item] { launch(m_store, m_store->downloadItem(item)); });
    }
    if (item.isDirectory || !FileBrowserStore::companionExtensions().contains(ext))
        menu->addEntry(tr("Rename"), QStringLiteral("pencil"), [this, item] { showRenameDialog(item); });
    menu->addEntry(tr("Move"), QStringLiteral("arrow.right.circle"), [this, item] {
        if (!m_store->selection().contains(item.path))
            m_store->setSelection({item.path});
        showMoveSheet();
    });
    menu->addSeparator();
    menu->addEntry(
        tr("Delete"), QStringLiteral("trash"),
        [this, item] {
            if (m_store->selection().contains(item.path) && m_store->selection().size() > 1)
                confirmDeleteSelection();
            else
                confirmDeleteItem(item);
        },
        SymbolMenu::Destructive);
    return menu;
}

QMenu *FileBrowserView::makeBackgroundMenu()
{
    auto *menu = new SymbolMenu(this);
    menu->addEntry(tr("New Folder"), QStringLiteral("folder.badge.plus"), [this] { showNewFolderDialog(); });
    menu->addSeparator();
    menu->addEntry(tr("Refresh"), QStringLiteral("arrow.clockwise"), [this] { refreshAction(); });
    return menu;
}

void FileBrowserView::buildOverlays()
{
    // Quote banner over the bottom edge of the column.
    m_quoteBanner = new Capsule(10, m_column);
    auto *q = new QHBoxLayout(m_quoteBanner);
    q->setContentsMargins(12, 12, 12, 12);
    q->setSpacing(10);
    q->addWidget(symbolLabel(QStringLiteral("42.circle"), Symbols::pixelSize(TextStyle::Title3), ColorRole::Secondary,
                             m_quoteBanner));
    m_quoteText = PlainText::label({}, m_quoteBanner);
    m_quoteText->setFont(Theme::font(TextStyle::Callout));
    m_quoteText->setWordWrap(true);
    m_quoteText->setMaximumHeight(QFontMetrics(m_quoteText->font()).lineSpacing() * 3);
    m_quoteText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    q->addWidget(m_quoteText, 1);
    auto *close = new QToolButton(m_quoteBanner);
    close->setObjectName(QStringLiteral("quoteClose"));
    close->setAutoRaise(true);
    close->setToolTip(tr("Close"));
    close->setIcon(Symbols::tintedIcon(QStringLiteral("xmark"), Theme::color(ColorRole::Tertiary, palette())));
    connect(close, &QToolButton::clicked, this, [this] {
        m_towelDayQuote.reset();
        renderQuote();
    });
    q->addWidget(close);

    auto makeOverlay = [this](QLabel **message, QLabel **countdown) {
        auto *overlay = new StatusOverlay(this);
        auto *v = new QVBoxLayout(overlay);
        v->setContentsMargins(32, 32, 32, 32);
        v->setSpacing(16);
        v->addStretch(1);
        auto *spinner = new Spinner(Spinner::Large, overlay);
        spinner->setColor(Theme::color(ColorRole::Secondary, palette()));
        v->addWidget(spinner, 0, Qt::AlignHCenter);
        *message = PlainText::label({}, overlay);
        (*message)->setFont(rounded(TextStyle::Body, QFont::Medium));
        (*message)->setAlignment(Qt::AlignCenter);
        (*message)->setWordWrap(true);
        v->addWidget(*message);
        if (countdown) {
            *countdown = new QLabel(overlay);
            QFont f = rounded(TextStyle::Callout);
            (*countdown)->setFont(f);
            (*countdown)->setAlignment(Qt::AlignCenter);
            v->addWidget(*countdown);
        }
        v->addStretch(1);
        overlay->hide();
        return overlay;
    };
    m_lockOverlay = makeOverlay(&m_lockMessage, &m_lockCountdown);
    m_lockOverlay->setObjectName(QStringLiteral("lockOverlay"));
    QLabel *scanText = nullptr;
    m_scanOverlay = makeOverlay(&scanText, nullptr);
    m_scanOverlay->setObjectName(QStringLiteral("scanningOverlay"));
    scanText->setText(tr("Scanning for devices…"));
}

void FileBrowserView::placeOverlays()
{
    m_column->setGeometry(rect());
    if (m_dropHighlight->isVisible()) {
        m_dropHighlight->setGeometry(m_content->geometry());
        m_dropHighlight->raise();
    }
    if (m_quoteBanner->isVisible()) {
        const int width = m_column->width() - 32;
        const int height = m_quoteBanner->heightForWidth(width) > 0 ? m_quoteBanner->heightForWidth(width)
                                                                    : m_quoteBanner->sizeHint().height();
        m_quoteBanner->setGeometry(16, m_column->height() - 36 - height, width, height);
        m_quoteBanner->raise();
    }
    m_panelEdge->hide();
    if (m_panel && m_panel->isVisible()) {
        // Along the trailing edge below the top bar, which stays in front.
        const int top = m_uploadPanel->isVisible() ? m_uploadPanel->y() : m_content->y();
        m_panel->setGeometry(m_column->width() - m_panel->width(), top, m_panel->width(), m_column->height() - top);
        m_panel->raise();
        m_panelEdge->setGeometry(m_panel->x() - PanelEdge::kShadow, top, PanelEdge::kShadow + 1, m_panel->height());
        m_panelEdge->show();
        m_panelEdge->raise();
        if (m_quoteBanner->isVisible())
            m_quoteBanner->raise();
    }
    m_lockOverlay->setGeometry(rect());
    m_scanOverlay->setGeometry(rect());
    m_lockOverlay->raise();
    m_scanOverlay->raise(); // in front when both show
}

void FileBrowserView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

void FileBrowserView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeOverlays();
    if (!m_quoteAsked) {
        m_quoteAsked = true;
        loadTowelDayQuote();
    }
}

void FileBrowserView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Children take the new palette after this event: colour them once they have it.
    if (event->type() == QEvent::PaletteChange)
        QMetaObject::invokeMethod(this, &FileBrowserView::renderColours, Qt::QueuedConnection);
}

void FileBrowserView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::color(ColorRole::UnderPageBackground, palette()));
}

// --- Derived values ---

QList<RemoteFileItem> FileBrowserView::displayedItems() const
{
    return m_store ? browser_model::displayedItems(m_store->items(), m_showAuxiliaryFiles) : QList<RemoteFileItem>{};
}

std::optional<RemoteFileItem> FileBrowserView::previewItem() const
{
    if (!m_store)
        return std::nullopt;
    return browser_model::previewItem(m_store->selection(), m_store->items(),
                                      [this](const QString &name) { return isPreviewable(name); });
}

std::optional<RemoteFileItem> FileBrowserView::selectedSingleItem() const
{
    return m_store ? browser_model::selectedSingleItem(m_store->selection(), m_store->items()) : std::nullopt;
}

bool FileBrowserView::isPreviewable(const QString &name) const
{
    if (m_previews)
        return m_previews->isPreviewable(name);
    return AppPreferences::shared().previewEnabled() && EmbroideryPreviewService::hasSupportedExtension(name);
}

// --- View state ---

void FileBrowserView::setViewMode(ViewMode mode)
{
    if (mode == m_viewMode)
        return;
    m_viewMode = mode;
    renderToolState();
    renderContent();
}

void FileBrowserView::setShowAuxiliaryFiles(bool show)
{
    m_showAuxiliaryFiles = show;
    QSettings().setValue(QLatin1String(showAuxiliaryFilesKey), show);
    renderToolState();
    renderContent();
}

FloatingToolbarBtn *FileBrowserView::toolButton(const QString &symbol) const
{
    for (FloatingToolbarBtn *button : m_tools) {
        if (button->symbol() == symbol)
            return button;
    }
    return nullptr;
}

// --- Rendering ---

void FileBrowserView::renderBreadcrumbs()
{
    qDeleteAll(m_crumbs);
    m_crumbs.clear();
    while (QLayoutItem *item = m_trail->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!m_store)
        return;
    const auto segments = m_store->breadcrumbs();
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const auto &segment = segments[i];
        if (i > 0) {
            auto *chevron = symbolLabel(QStringLiteral("chevron.right"), Symbols::pixelSizeForPoints(9),
                                        ColorRole::Tertiary, m_crumbCapsule);
            chevron->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            m_trail->addWidget(chevron);
        }
        const bool current = segment.id == m_store->currentPath();
        auto *button = new CrumbButton(segment.name, current, m_crumbCapsule);
        button->setProperty("current", current);
        Theme::setForeground(button, current ? ColorRole::Primary : ColorRole::Secondary);
        const QString id = segment.id;
        connect(button, &QToolButton::clicked, this, [this, id] {
            if (m_store)
                launch(m_store, m_store->navigate(id));
        });
        m_trail->addWidget(button);
        m_crumbs.append(button);
    }
    m_trail->addStretch(0);
}

void FileBrowserView::renderToolState()
{
    if (!m_store)
        return;
    const bool nothingSelected = m_store->selection().isEmpty();
    m_back->setEnabled(!m_store->pathStack().isEmpty() && !m_store->isLoading());
    auto *download = toolButton(QStringLiteral("arrow.down.circle"));
    download->setEnabled(!nothingSelected);
    download->setToolTip(browser_model::downloadTooltip(m_store->selection(), m_store->items()));
    toolButton(QStringLiteral("arrow.right.circle"))->setEnabled(!nothingSelected);
    toolButton(QStringLiteral("trash"))->setEnabled(!nothingSelected);
    auto *mode = m_tools.at(5);
    mode->setSymbol(m_viewMode == ViewMode::Grid ? QStringLiteral("list.bullet") : QStringLiteral("square.grid.2x2"));
    mode->setToolTip(m_viewMode == ViewMode::Grid ? tr("List View") : tr("Grid View"));
    auto *eye = m_tools.at(6);
    eye->setSymbol(m_showAuxiliaryFiles ? QStringLiteral("eye") : QStringLiteral("eye.slash"));
    eye->setToolTip(m_showAuxiliaryFiles ? tr("Hide Auxiliary Files") : tr("Show Auxiliary Files"));
    m_refreshSpinner->setVisible(m_store->isLoading());
}

void FileBrowserView::renderUploads()
{
    if (!m_store)
        return;
    const auto &uploads = m_store->uploads();
    m_uploadPanel->setVisible(!uploads.isEmpty());
    m_uploadBar->setValue(int(browser_model::overallUploadProgress(uploads) * 1000.0 + 0.5));
    static_cast<PlainText::ElidedLabel *>(m_uploadPath)
        ->setFullText(browser_model::currentUploadPath(uploads).value_or(
            browser_model::uploadFailureText(uploads).value_or(QString())));
    m_uploadCounter->setText(browser_model::uploadCounter(uploads));
}

void FileBrowserView::renderContent()
{
    if (!m_store)
        return;
    const auto &items = m_store->items();
    if (m_store->isLoading() && items.isEmpty())
        m_content->setCurrentIndex(LoadingPage);
    else if (items.isEmpty())
        m_content->setCurrentIndex(EmptyPage);
    else
        m_content->setCurrentIndex(ItemsPage);

    const bool grid = m_viewMode == ViewMode::Grid;
    if (grid != (m_list->viewMode() == QListView::IconMode)) {
        m_list->setViewMode(grid ? QListView::IconMode : QListView::ListMode);
        m_list->setMovement(QListView::Static);
        m_list->setFlow(grid ? QListView::LeftToRight : QListView::TopToBottom);
        m_list->setWrapping(grid);
        m_list->setItemDelegate(grid ? static_cast<QAbstractItemDelegate *>(m_gridCell) : m_rowView);
        m_list->setSpacing(0);
    }
    applyGridGeometry();
    m_model->setItems(displayedItems(), items);
    m_model->setPreviewSource(m_previews, m_store->endpoint(), m_store->previewVersion());
    renderSelection();
}

void FileBrowserView::applyGridGeometry()
{
    auto *list = static_cast<ContentView *>(m_list);
    if (m_viewMode == ViewMode::List) {
        list->setPadding(0, 4);
        list->setGridSize(QSize());
        return;
    }
    // Adaptive columns of 130–170 with 16 between them and 20 of padding around the grid; each
    // grid cell holds half the spacing on either side of its tile.
    list->setPadding(file_cells::kGridPadding - file_cells::kColumnSpacing / 2,
                     file_cells::kGridPadding - file_cells::kRowSpacing / 2);
    // The list keeps room for a scroll bar that may come; the columns leave it free too.
    int available = list->viewport()->width();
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

int FileBrowserView::thumbnailCount() const
{
    return m_model->thumbnailCount();
}

void FileBrowserView::renderSelection()
{
    if (!m_store)
        return;
    m_model->setSelection(m_store->selection());

    const auto preview = previewItem();
    if (preview != m_lastPreviewItem) {
        m_lastPreviewItem = preview;
        if (preview) {
            if (!m_panel) {
                m_panel = new PreviewDetailPanel(m_store, m_previews, m_column);
                connect(m_panel, &PreviewDetailPanel::fullScreenRequested, this,
                        &FileBrowserView::previewWindowRequested);
            }
            m_panel->setItem(*preview, m_store->items());
            m_panel->show();
        } else if (m_panel) {
            m_panel->hide();
        }
        placeOverlays();
        emit previewItemChanged(preview);
    }
}

void FileBrowserView::renderLock()
{
    if (!m_store)
        return;
    const auto &message = m_store->lockMessage();
    m_lockOverlay->setVisible(message.has_value());
    PlainText::set(m_lockMessage, message.value_or(QString()));
    const auto seconds = m_store->lockSecondsRemaining();
    const bool counting = seconds && *seconds >= 1;
    m_lockCountdown->setVisible(counting);
    m_lockCountdown->setText(counting ? tr("Available again in %1 s").arg(*seconds) : QString());
    placeOverlays();
}

void FileBrowserView::renderScanning()
{
    m_scanOverlay->setVisible(m_deviceStore && m_deviceStore->isScanning());
    placeOverlays();
}

void FileBrowserView::renderQuote()
{
    m_quoteBanner->setVisible(m_towelDayQuote.has_value());
    PlainText::set(m_quoteText, m_towelDayQuote.value_or(QString()));
    placeOverlays();
}

void FileBrowserView::renderColours()
{
    if (auto *circle = findChild<QLabel *>(QStringLiteral("emptyIcon"))) {
        // A 72 × 72 circle of the secondary colour at 8 % with the folder symbol on it.
        const qreal dpr = devicePixelRatioF();
        QPixmap disc(QSize(72, 72) * dpr);
        disc.setDevicePixelRatio(dpr);
        disc.fill(Qt::transparent);
        QPainter p(&disc);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::color(ColorRole::Secondary, palette());
        fill.setAlphaF(0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(0, 0, 72, 72));
        const int pixels = Symbols::pixelSizeForPoints(30);
        p.drawPixmap(
            QPointF((72 - pixels) / 2.0, (72 - pixels) / 2.0),
            Symbols::pixmap(QStringLiteral("folder"), Theme::color(ColorRole::Tertiary, palette()), pixels, dpr));
        p.end();
        circle->setPixmap(disc);
    }
    retintSymbols(this);
    for (QWidget *overlay : {m_lockOverlay, m_scanOverlay}) {
        for (Spinner *spinner : overlay->findChildren<Spinner *>())
            spinner->setColor(Theme::color(ColorRole::Secondary, palette()));
    }
    Theme::setForeground(m_uploadPath, ColorRole::Secondary);
    Theme::setForeground(m_uploadCounter, ColorRole::Tertiary);
    Theme::setForeground(m_quoteText, ColorRole::Secondary);
    Theme::setForeground(findChild<QLabel *>(QStringLiteral("emptyTitle")), ColorRole::Secondary);
    Theme::setForeground(findChild<QLabel *>(QStringLiteral("emptyHint")), ColorRole::Tertiary);
    Theme::setForeground(m_lockCountdown, ColorRole::Secondary);
    m_back->setIcon(Symbols::tintedIcon(QStringLiteral("chevron.left"), Theme::color(ColorRole::Primary, palette())));
    for (FloatingToolbarBtn *button : m_tools)
        button->setPalette(palette());
    renderBreadcrumbs();
    renderContent();
}

// --- Dialogs ---

void FileBrowserView::showNewFolderDialog()
{
    QPointer<FileBrowserStore> store = m_store;
    Alert::show(this,
                {tr("New Folder"),
                 {},
                 {{tr("Create"), Alert::Default}, {tr("Cancel"), Alert::Cancel}},
                 true,
                 tr("Folder Name")},
                [store](Alert::Answer answer) {
                    // The store trims the name and ignores an empty one.
                    if (answer.button == 0 && store)
                        launch(store, store->createFolder(answer.text));
                });
}

void FileBrowserView::showRenameDialog(const RemoteFileItem &item)
{
    QPointer<FileBrowserStore> store = m_store;
    Alert::show(this,
                {tr("Rename"),
                 item.name,
                 {{tr("Rename"), Alert::Default}, {tr("Cancel"), Alert::Cancel}},
                 true,
                 tr("New Name"),
                 item.name},
                [store, item](Alert::Answer answer) {
                    if (answer.button == 0 && store)
                        launch(store, store->rename(item, answer.text));
                });
}

void FileBrowserView::confirmDeleteItem(const RemoteFileItem &item)
{
    QPointer<FileBrowserStore> store = m_store;
    Alert::confirm(this, browser_model::deleteItemTitle(item), {}, tr("Delete"), Alert::Destructive,
                   [store, item](bool yes) {
                       if (yes && store)
                           launch(store, store->deleteItem(item));
                   });
}

void FileBrowserView::confirmDeleteSelection()
{
    if (!m_store)
        return;
    QPointer<FileBrowserStore> store = m_store;
    Alert::confirm(this, browser_model::deleteSelectionTitle(m_store->selection(), m_store->items()), {}, tr("Delete"),
                   Alert::Destructive, [store](bool yes) {
                       if (yes && store)
                           launch(store, store->deleteSelection());
                   });
}

void FileBrowserView::showMoveSheet()
{
    if (m_store)
        presentDialog(new MovePicker(m_store, this));
}

void FileBrowserView::refreshAction()
{
    if (!m_store)
        return;
    if (AppPreferences::shared().previewEnabled())
        m_store->bumpPreviewVersion();
    launch(m_store, m_store->refresh());
}

void FileBrowserView::onPreviewSwitch()
{
    if (!m_store)
        return;
    m_store->bumpPreviewVersion();
    launch(m_store, m_store->refresh());
}

void FileBrowserView::showBoundAlert(QPointer<QWidget> &slot, const QString &title, const QString &message,
                                     std::function<void(FileBrowserStore &)> clear)
{
    // One alert per store field; answering it clears the field, and a new value opens it again.
    QPointer<FileBrowserStore> store = m_store;
    auto *alert = Alert::message(this, title, message);
    slot = alert;
    connect(alert, &Alert::answered, this, [&slot, store, clear] {
        if (store)
            clear(*store);
        slot.clear();
    });
}

void FileBrowserView::showError()
{
    if (m_store && m_store->errorMessage() && !m_errorAlert)
        showBoundAlert(m_errorAlert, tr("Error"), *m_store->errorMessage(),
                       [](FileBrowserStore &s) { s.setErrorMessage(std::nullopt); });
}

void FileBrowserView::showUnsafeName()
{
    if (m_store && m_store->unsafeNameWarning() && !m_unsafeAlert)
        showBoundAlert(m_unsafeAlert, tr("Special Characters in Filename"),
                       browser_model::unsafeNameMessage(*m_store->unsafeNameWarning()),
                       [](FileBrowserStore &s) { s.setUnsafeNameWarning(std::nullopt); });
}

void FileBrowserView::showCompanionOffer()
{
    if (!m_store || !m_store->pendingCompanionUpload() || m_companionAlert)
        return;
    const FileBrowserStore::CompanionUploadInfo info = *m_store->pendingCompanionUpload();
    QPointer<FileBrowserStore> store = m_store;
    m_companionAlert = Alert::confirm3(
        this, tr("Companion Files Found"), browser_model::companionMessage(info.companionURLs),
        {tr("Upload All"), Alert::Default}, {tr("Stitch File Only")}, tr("Cancel"), [this, store, info](int answer) {
            m_companionAlert.clear();
            if (store)
                store->setPendingCompanionUpload(std::nullopt);
            if (answer == 0)
                emit uploadRequested(info.originalURLs + info.companionURLs, info.targetPath, true);
            else if (answer == 1)
                emit uploadRequested(info.originalURLs, info.targetPath, true);
        });
}

void FileBrowserView::offerZIP()
{
    if (!m_store || !m_store->pendingZIP())
        return;
    QSet<QString> allowed;
    if (DeviceStore *devices = m_store->deviceStore()) {
        for (const QString &ext : devices->allowedExtensions(m_store->deviceHost()))
            allowed.insert(ext.toLower());
    }
    if (allowed.isEmpty())
        allowed = FileBrowserStore::fallbackUploadExtensions();
    emit zipImportRequested(*m_store->pendingZIP(), allowed);
}

// --- Quote ---

void FileBrowserView::loadTowelDayQuote()
{
    if (!m_store || !browser_model::isTowelDay(m_today()) || m_towelDayQuote)
        return;
    launch(this, m_store->api().fetchQuote(m_store->endpoint(), browser_model::quoteLanguage(QLocale())),
           [this](Result<QString> quote) {
               // A failure leaves the banner hidden, silently.
               if (!quote)
                   return;
               m_towelDayQuote = *quote;
               renderQuote();
           });
}

} // namespace loomcast
