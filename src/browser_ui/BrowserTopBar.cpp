/*
 * Shows where the browser is and what it is doing: BrowserTopBar holds the way back, the folder
 * trail and the command buttons, and UploadPanel is a strip with upload progress. Toolbar commands
 * go out through the actions of BrowserActions, while a click on a crumb goes to the store's
 * navigate(). In the other direction, the store's change signals call render methods that read its
 * present state afresh. Each constructor connects first and then renders once, so the first
 * display matches a store that already has content.
 */
#include "browser_ui/BrowserTopBar.h"

#include "browser/FileBrowserStore.h"
#include "browser_ui/BrowserActions.h"
#include "browser_ui/BrowserChrome.h"
#include "browser_ui/FileBrowserModel.h"
#include "browser_ui/FloatingToolbarBtn.h"
#include "common/Async.h"
#include "common/VisibleName.h"
#include "ui_kit/ElidedLabel.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"

#include <QAction>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace loomcast {

namespace {

// A breadcrumb: a flat button whose name is shortened in the middle when it gets less room.
class CrumbButton : public QToolButton
{
public:
    // Sizes and shortening are worked out from m_name, the full name, not from the text shown,
    // which may already be shortened.
    CrumbButton(QString name, bool current, QWidget *parent) : QToolButton(parent), m_name(std::move(name))
    {
        setAutoRaise(true);
        setToolButtonStyle(Qt::ToolButtonTextOnly);
        QFont f = Theme::font(TextStyle::Callout, current ? QFont::DemiBold : QFont::Normal);
        setFont(f);
        // Only the current folder's name gives way when room runs short.
        setSizePolicy(current ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
        setToolTip(PlainText::toolTip(m_name));
        setAccessibleName(m_name); // the whole name, however the button shortens it
        setText(PlainText::buttonText(m_name));
    }
    QSize sizeHint() const override
    {
        // Measures the full name even while a shortened one shows. A hint taken from the shown
        // text would shrink with it, and the button would not grow back when room returns.
        return {fontMetrics().horizontalAdvance(m_name) + 14, fontMetrics().height() + 6};
    }
    // The floor for the current crumb: one letter, the ellipsis and one letter. The height of 0
    // has no effect, since the fixed vertical policy takes the height from sizeHint().
    QSize minimumSizeHint() const override { return {fontMetrics().horizontalAdvance(QStringLiteral("M…M")), 0}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QToolButton::resizeEvent(event);
        // The 14 pixels are the same padding sizeHint() adds. A name 100 pixels wide wants 114; at
        // a width of 80 it is shortened to fit 66. Setting the text here leaves the hint
        // unchanged, so it does not set off further resizing.
        setText(PlainText::buttonText(
            width() >= sizeHint().width() ? m_name : fontMetrics().elidedText(m_name, Qt::ElideMiddle, width() - 14)));
    }

private:
    QString m_name;
};

} // namespace

// --- Top bar ---

BrowserTopBar::BrowserTopBar(FileBrowserStore *store, BrowserActions *actions, QWidget *parent)
    : QWidget(parent), m_store(store)
{
    auto *bar = new QHBoxLayout(this);
    bar->setContentsMargins(16, 12, 16, 8);
    bar->setSpacing(8);

    m_crumbCapsule = new Capsule(-1, this);
    auto *crumbs = new QHBoxLayout(m_crumbCapsule);
    crumbs->setContentsMargins(10, 6, 10, 6);
    crumbs->setSpacing(6);
    m_back = new QToolButton(m_crumbCapsule);
    m_back->setAutoRaise(true);
    m_back->setFixedSize(28, 28);
    Symbols::setIcon(m_back, QStringLiteral("chevron.left"), ColorRole::Primary);
    // `actions` has to be non-null, unlike `store`, which may be missing.
    QAction *back = actions->action(BrowserActions::Back);
    m_back->setToolTip(back->toolTip());
    m_back->setAccessibleName(back->text());
    m_back->setEnabled(back->isEnabled());
    connect(m_back, &QToolButton::clicked, back, &QAction::trigger);
    // Only the enabled state follows the action afterwards; its tooltip and text are read once,
    // above. With m_back as the context, the connection ends with the button.
    connect(back, &QAction::changed, m_back, [this, back] { m_back->setEnabled(back->isEnabled()); });
    crumbs->addWidget(m_back);
    m_trail = new QHBoxLayout;
    m_trail->setSpacing(3);
    crumbs->addLayout(m_trail, 1);
    bar->addWidget(m_crumbCapsule, 1);
    bar->addStretch(0);

    auto *tools = new Capsule(20, this);
    // The tools keep their full size, so a narrow window takes its room from the trail.
    tools->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(tools);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(2);
    // Makes one button per command, in the order of the calls, and records it in m_tools; the
    // divider is not recorded. The button is returned so that the refresh spinner can be placed
    // inside it.
    auto add = [&](BrowserActions::Command command) {
        auto *button = new FloatingToolbarBtn(actions->action(command), tools);
        row->addWidget(button);
        m_tools.append(button);
        return button;
    };
    for (auto command : {BrowserActions::Download, BrowserActions::Move, BrowserActions::Upload,
                         BrowserActions::NewFolder, BrowserActions::Delete})
        add(command);
    auto *divider = new QFrame(tools);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedSize(5, 16);
    row->addWidget(divider);
    add(BrowserActions::ViewMode);
    add(BrowserActions::AuxiliaryFiles);
    auto *refresh = add(BrowserActions::Refresh);
    // Centred over the button by a layout of its own, at its own small size (a bare child keeps
    // the default geometry of a new widget, which lies mostly outside the button).
    m_refreshSpinner = new Spinner(Spinner::Small, refresh);
    m_refreshSpinner->setObjectName(QStringLiteral("refreshSpinner"));
    // The spinner lies on top of the button, and without this it would catch the clicks meant for
    // Refresh.
    m_refreshSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *over = new QGridLayout(refresh);
    over->setContentsMargins(0, 0, 0, 0);
    over->addWidget(m_refreshSpinner, 0, 0, Qt::AlignCenter);
    bar->addWidget(tools, 0, Qt::AlignTop);

    if (store) {
        connect(store, &FileBrowserStore::currentPathChanged, this, &BrowserTopBar::renderBreadcrumbs);
        connect(store, &FileBrowserStore::listingFailureChanged, this, &BrowserTopBar::renderBreadcrumbs);
        connect(store, &FileBrowserStore::isLoadingChanged, this, &BrowserTopBar::renderLoading);
    }
    // With no store, this leaves the trail empty and renderLoading() keeps the spinner hidden.
    renderBreadcrumbs();
    renderLoading();
}

void BrowserTopBar::renderBreadcrumbs()
{
    // The trail is rebuilt from nothing on each change. Deleting a button also takes it out of its
    // layout, so the loop below meets just the chevrons and the closing stretch, whose widget() is
    // null and harmless to delete. The list is cleared as well, because the tab order further down
    // asks it for the previous crumb.
    qDeleteAll(m_crumbs);
    m_crumbs.clear();
    while (QLayoutItem *item = m_trail->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!m_store)
        return;
    // The folder the screen is about: while a listing's failure page stands in for a folder,
    // that folder (so a path too long to list still shows where it is).
    const auto &failure = m_store->listingFailure();
    const auto segments = failure ? m_store->breadcrumbs(failure->path) : m_store->breadcrumbs();
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const auto &segment = segments[i];
        if (i > 0) {
            auto *chevron = new SymbolLabel(QStringLiteral("chevron.right"), Symbols::pixelSizeForPoints(9),
                                            ColorRole::Tertiary, m_crumbCapsule);
            chevron->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            m_trail->addWidget(chevron);
        }
        // The last segment is the folder being shown. It alone may shrink, and it gets the
        // stronger colour and weight.
        const bool current = i == segments.size() - 1;
        auto *button = new CrumbButton(visibleName(segment.name), current, m_crumbCapsule);
        button->setProperty("current", current);
        Theme::setForeground(button, current ? ColorRole::Primary : ColorRole::Secondary);
        // Copied for the click handler, which outlives `segments`.
        const QString id = segment.id;
        connect(button, &QToolButton::clicked, this, [this, id] {
            // The store may be gone by the time of the click.
            if (m_store)
                launch(m_store, m_store->navigate(id));
        });
        m_trail->addWidget(button);
        // Tab reaches the trail where it shows, after the way back (new buttons would go last).
        setTabOrder(m_crumbs.isEmpty() ? static_cast<QWidget *>(m_back) : m_crumbs.last(), button);
        m_crumbs.append(button);
    }
    // Takes the spare room, so a short trail stays at the leading edge instead of spreading out.
    m_trail->addStretch(0);
}

QWidget *BrowserTopBar::refreshSpinner() const
{
    return m_refreshSpinner;
}

void BrowserTopBar::renderLoading()
{
    m_refreshSpinner->setVisible(m_store && m_store->isLoading());
}

// --- Upload panel ---

UploadPanel::UploadPanel(FileBrowserStore *store, QWidget *parent) : QWidget(parent), m_store(store)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(10);
    m_bar = new QProgressBar(this);
    // A thousand steps let the bar move by tenths of a percent.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedSize(100, 6);
    row->addWidget(m_bar);
    m_path = new PlainText::ElidedLabel({}, this);
    m_path->setFont(Theme::font(TextStyle::Caption));
    Theme::setForeground(m_path, ColorRole::Secondary);
    row->addWidget(m_path, 1);
    m_counter = PlainText::label({}, this);
    m_counter->setObjectName(QStringLiteral("uploadCounter"));
    m_counter->setFont(Theme::font(TextStyle::Caption2));
    Theme::setForeground(m_counter, ColorRole::Tertiary);
    row->addWidget(m_counter);
    outer->addLayout(row);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    outer->addWidget(line);
    if (store)
        connect(store, &FileBrowserStore::uploadsChanged, this, &UploadPanel::render);
    render();
}

void UploadPanel::render()
{
    if (!m_store)
        return;
    const auto &uploads = m_store->uploads();
    // The strip takes up room only while the store lists uploads; an empty list hides it.
    setVisible(!uploads.isEmpty());
    // Adding 0.5 before the cut to int rounds to the nearest step: a progress of 0.4567 gives 457,
    // not 456.
    m_bar->setValue(int(browser_model::overallUploadProgress(uploads) * 1000.0 + 0.5));
    // A path in progress comes first, then the text of a failure, then nothing, so a failure is
    // not shown while a current path is available. The cast holds because the constructor puts an
    // ElidedLabel into m_path.
    static_cast<PlainText::ElidedLabel *>(m_path)->setFullText(browser_model::currentUploadPath(uploads).value_or(
        browser_model::uploadFailureText(uploads).value_or(QString())));
    m_counter->setText(browser_model::uploadCounter(uploads));
}

} // namespace loomcast
