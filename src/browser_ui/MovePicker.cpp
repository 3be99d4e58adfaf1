/*
 * Lets the user walk the adapter's folders and move the browser's selection into the one on show.
 * The store supplies the API client, the starting path and the selection; the actions object
 * carries out the move and signals its end. The first show event lists the current folder, and
 * entering a folder or going back starts another listing. A successful reply replaces the shown
 * path and items together, and render() then rebuilds labels, rows and page from those members.
 * The back stack holds the paths to return to. Closing cancels the listings through one shared
 * token.
 */
#include "browser_ui/MovePicker.h"

#include "adapter_api/AdapterText.h"
#include "adapter_api/LoomAPIClient.h"
#include "browser/FileBrowserStore.h"
#include "browser_ui/BrowserActions.h"
#include "common/Async.h"
#include "common/VisibleName.h"
#include "ui_kit/ElidedLabel.h"
#include "ui_kit/SheetFrame.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/TextColor.h"
#include "ui_kit/Theme.h"

#include <QAction>
#include <QCollator>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace loomcast {

namespace {
// The values are indexes into m_content, so they must follow the order in which the constructor
// adds the pages. render() also uses ListPage to find a parent for new rows.
enum Page { LoadingPage = 0, NoFoldersPage = 1, ListPage = 2 };

// A folder row: folder symbol, name and a chevron on a faint rounded background.
class FolderRow : public QPushButton
{
public:
    FolderRow(const QString &name, QWidget *parent) : QPushButton(name, parent)
    {
        setFlat(true);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFont(Theme::font(TextStyle::Body));
        // Room for the taller of symbol and text, plus 9 pixels above and below: a 20 pixel symbol
        // and a 16 pixel font give a row of 38.
        setFixedHeight(std::max(Symbols::pixelSize(TextStyle::Title3), fontMetrics().height()) + 18);
        // As wide as the list: a long name is shortened when painted, it never widens the row.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return {0, height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::color(ColorRole::Primary, palette());
        fill.setAlphaF(isDown() ? 0.1 : underMouse() ? 0.06 : 0.03);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
        const qreal dpr = devicePixelRatioF();
        const int folder = Symbols::pixelSize(TextStyle::Title3);
        const int chevron = Symbols::pixelSize(TextStyle::Caption);
        p.drawPixmap(
            QPointF(16, (height() - folder) / 2.0),
            Symbols::pixmap(QStringLiteral("folder.fill"), Theme::color(ColorRole::Yellow, palette()), folder, dpr));
        p.drawPixmap(QPointF(width() - 16 - chevron, (height() - chevron) / 2.0),
                     Symbols::pixmap(QStringLiteral("chevron.right"), Theme::color(ColorRole::Tertiary, palette()),
                                     chevron, dpr));
        // The text gets what the two symbols leave, with 16 of margin and 12 of gap on either
        // side. In a row 360 wide with a 20 pixel folder and a 10 pixel chevron it runs from 48 to
        // 322.
        const int left = 16 + folder + 12;
        const int right = width() - 16 - chevron - 12;
        p.setPen(Theme::color(ColorRole::Primary, palette()));
        p.drawText(QRect(left, 0, right - left, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text(), Qt::ElideRight, right - left));
    }
};

} // namespace

QStringList MovePicker::initialPathStack(const QString &currentPath)
{
    const QStringList pieces = currentPath.split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return {};
    // Root comes first, as the empty path. The loop stops before the full path, because the stack
    // holds just the way back: "a/b/c" gives "", "a" and "a/b", and "a" alone gives "".
    QStringList stack{QString()};
    for (qsizetype n = 1; n < pieces.size(); ++n)
        stack.append(pieces.first(n).join(u'/'));
    return stack;
}

bool MovePicker::canMoveTo(const QString &destination, const QString &currentPath, const QSet<QString> &selection)
{
    if (destination == currentPath)
        return false;
    // The added slash keeps siblings with a common prefix apart: with "a/b" selected, "a/b" and
    // "a/b/c" are refused while "a/bc" is allowed. An empty selection passes here, so
    // renderFooter() tests for it separately.
    for (const QString &selected : selection) {
        if (destination == selected || destination.startsWith(selected + u'/'))
            return false;
    }
    return true;
}

// `actions` must not be null, since its store is read in the initialiser list; the store itself
// may be null and then leaves the stack empty. m_pathStack is built from m_store, so m_store has
// to stay declared before it in the class.
MovePicker::MovePicker(BrowserActions *actions, QWidget *parent)
    : QDialog(parent), m_actions(actions), m_store(actions->store()),
      m_pathStack(initialPathStack(m_store ? m_store->currentPath() : QString()))
{
    setWindowTitle(tr("Move"));
    setFixedSize(380, 440);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 14, 16, 14);
    m_back = new QToolButton(this);
    m_back->setAutoRaise(true);
    m_back->setFixedSize(28, 28);
    m_back->setAccessibleName(tr("Back"));
    m_back->setToolTip(tr("Back"));
    Symbols::setIcon(m_back, QStringLiteral("chevron.left"), ColorRole::Primary);
    // The back button sits on a circle of the quaternary colour at 60 %.
    Theme::bindStyleSheet(m_back, [](const QPalette &inherited) {
        QColor circle = Theme::color(ColorRole::Quaternary, inherited);
        circle.setAlphaF(circle.alphaF() * 0.6);
        return QStringLiteral("QToolButton { background: rgba(%1, %2, %3, %4); border: none; border-radius: 14px; }")
            .arg(circle.red())
            .arg(circle.green())
            .arg(circle.blue())
            .arg(circle.alpha());
    });
    connect(m_back, &QToolButton::clicked, this, &MovePicker::goBack);
    header->addWidget(m_back);
    header->addStretch(1);
    // A long folder name is shortened with "…" between the back button and "Cancel".
    auto *title = new PlainText::ElidedLabel({}, this);
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    title->setAlignment(Qt::AlignCenter);
    // render() casts m_title and m_destination back to ElidedLabel, so both must stay of that
    // type.
    m_title = title;
    m_title->setFont(Theme::font(TextStyle::Headline));
    header->addWidget(m_title);
    header->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setFlat(true);
    Theme::setForeground(m_cancel, ColorRole::Secondary);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(m_cancel);
    column->addLayout(header);
    column->addWidget(makeDivider(this));

    m_content = new QStackedWidget(this);
    auto *loading = new QWidget(m_content);
    auto *l = new QVBoxLayout(loading);
    l->addWidget(new Spinner(Spinner::Regular, loading), 0, Qt::AlignCenter);
    m_content->addWidget(loading);
    auto *none = new QWidget(m_content);
    auto *n = new QVBoxLayout(none);
    n->setSpacing(10);
    n->addStretch(1);
    auto *folder =
        new SymbolLabel(QStringLiteral("folder"), Symbols::pixelSize(TextStyle::LargeTitle), ColorRole::Tertiary, none);
    n->addWidget(folder, 0, Qt::AlignHCenter);
    auto *noneText = new QLabel(tr("No subfolders here."), none);
    Theme::setForeground(noneText, ColorRole::Secondary);
    n->addWidget(noneText, 0, Qt::AlignHCenter);
    n->addStretch(1);
    m_content->addWidget(none);
    auto *scroll = new QScrollArea(m_content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAccessibleName(tr("Folders"));
    auto *list = new QWidget(scroll);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(10, 8, 10, 8);
    m_rows->setSpacing(4);
    // This stretch stays last and pushes the rows to the top; render() inserts the rows by index
    // in front of it.
    m_rows->addStretch(1);
    scroll->setWidget(list);
    m_content->addWidget(scroll);
    column->addWidget(m_content, 1);
    column->addWidget(makeDivider(this));

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    footer->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_count = new QLabel(this);
    m_count->setFont(Theme::font(TextStyle::Caption));
    Theme::setForeground(m_count, ColorRole::Secondary);
    texts->addWidget(m_count);
    auto *destination = new PlainText::ElidedLabel({}, this);
    // A deep path keeps its telling end.
    destination->setElideMode(Qt::ElideLeft);
    m_destination = destination;
    m_destination->setFont(Theme::font(TextStyle::Caption, QFont::Medium));
    texts->addWidget(m_destination);
    footer->addLayout(texts, 1);
    m_moveHere = new QPushButton(tr("Move Here"), this);
    m_moveHere->setAutoDefault(false);
    connect(m_moveHere, &QPushButton::clicked, this, [this] {
        // The target is read at the click, so it is the folder whose listing has arrived, not one
        // still loading.
        if (m_actions)
            m_actions->moveSelectionTo(m_browsePath);
    });
    footer->addWidget(m_moveHere);
    column->addLayout(footer);
    connect(actions, &BrowserActions::moveFinished, this, &QDialog::accept);
    if (m_store)
        connect(m_store, &FileBrowserStore::selectionChanged, this, &MovePicker::renderFooter);
    render();
}

MovePicker::~MovePicker()
{
    m_listings.cancel();
}

void MovePicker::done(int result)
{
    // accept() and reject() both come through here, so a finished move and Cancel stop the running
    // listings alike.
    m_listings.cancel();
    QDialog::done(result);
}

void MovePicker::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once; the flag keeps a later show from listing again and
    // leaving the folder the user had reached.
    if (m_started || !m_store)
        return;
    m_started = true;
    loadFolder(m_store->currentPath());
}

void MovePicker::enterFolder(const RemoteFileItem &folder)
{
    // The folder being left goes on the stack before the load, so that the render() at the start
    // of loadFolder() already enables the back button.
    m_pathStack.append(m_browsePath);
    loadFolder(folder.path);
}

void MovePicker::goBack()
{
    if (m_pathStack.isEmpty())
        return;
    loadFolder(m_pathStack.takeLast());
}

void MovePicker::loadFolder(const QString &path)
{
    if (!m_store)
        return;
    // A counter rather than a flag, since Back stays usable during a load and listings can
    // overlap: the loading page goes when the last one has answered. Until then the title and the
    // destination still name the previous folder.
    ++m_loading;
    render();
    auto listing = m_store->api().listFiles(m_store->endpoint(), path, m_listings);
    launch(this, std::move(listing), [this, path](Result<FileListResponse> reply) {
        --m_loading;
        // A failed listing changes nothing and says nothing.
        if (reply) {
            QList<RemoteFileItem> items = reply->items;
            QCollator collator;
            collator.setCaseSensitivity(Qt::CaseInsensitive);
            std::stable_sort(items.begin(), items.end(), [&](const RemoteFileItem &a, const RemoteFileItem &b) {
                return collator.compare(a.name, b.name) < 0;
            });
            m_browseItems = items;
            m_browsePath = path;
        }
        render();
    });
}

void MovePicker::renderFooter()
{
    if (!m_store)
        return;
    m_count->setText(tr("%1 item(s) move to:").arg(m_store->selection().size()));
    m_moveHere->setEnabled(m_actions && !m_store->selection().isEmpty() &&
                           canMoveTo(m_browsePath, m_store->currentPath(), m_store->selection()));
}

void MovePicker::render()
{
    const QString root = tr("Drop");
    m_back->setEnabled(!m_pathStack.isEmpty());
    // The adapter's folder names can be of any length: cut them before the labels measure them.
    static_cast<PlainText::ElidedLabel *>(m_title)->setFullText(
        m_browsePath.isEmpty() ? root : visibleName(m_browsePath.section(u'/', -1)));
    static_cast<PlainText::ElidedLabel *>(m_destination)
        ->setFullText(m_browsePath.isEmpty() ? root : visibleName(m_browsePath));
    renderFooter();

    // A row may be the sender of the click that led here: it goes later.
    for (QPushButton *row : std::exchange(m_rowButtons, {})) {
        m_rows->removeWidget(row);
        // Hidden at once, because deleteLater() keeps the old row alive until control is back in
        // the event loop, and it would otherwise still be painted among the new ones.
        row->hide();
        row->deleteLater();
    }
    int folders = 0;
    for (const RemoteFileItem &item : m_browseItems) {
        if (!item.isDirectory)
            continue;
        auto *row = new FolderRow(visibleName(item.name), m_content->widget(ListPage));
        row->setProperty("path", item.path);
        // The item is copied into the handler, because a finished listing replaces m_browseItems
        // while the row still exists.
        connect(row, &QPushButton::clicked, this, [this, item] { enterFolder(item); });
        // `folders` is both the insert position, in front of the stretch, and the row count that
        // picks the page below.
        m_rows->insertWidget(folders++, row);
        m_rowButtons.append(row);
    }
    // Loading wins over the other two pages, so the old rows cannot be clicked while a listing
    // runs.
    m_content->setCurrentIndex(m_loading > 0 ? LoadingPage : folders == 0 ? NoFoldersPage : ListPage);
}

} // namespace loomcast
