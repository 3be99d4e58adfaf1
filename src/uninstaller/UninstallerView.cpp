/*
 * Builds the uninstall window and redraws it from the state of the Uninstaller it owns. The
 * constructor makes the lasting frame (header, screen host, bottom bar), connects changed to
 * render() and draws once; the first show event then starts the scan. render() reads the phase,
 * throws away the old screen, builds the new one and refills the bar, except between two steps of
 * a running removal, where just the status text changes. The buttons lead back through
 * startUninstall() and quit(), so the phase itself is changed by the Uninstaller and not by the
 * widgets.
 */
#include "UninstallerView.h"

#include "ui_kit/ElidedLabel.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/TextColor.h"
#include "ui_kit/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace loomcast::uninstaller {

namespace {

// The line sits in a holder so that the indent can be the left margin of the holder's layout; the
// line itself has no way to start further in.
QFrame *divider(QWidget *parent, int indent = 0)
{
    auto *holder = new QFrame(parent);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(indent, 0, 0, 0);
    auto *line = new QFrame(holder);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    // The colour is worked out from the palette handed in, not fixed when the divider is made.
    // HexArgb writes it as #AARRGGBB, which keeps a translucent colour's alpha; the plain name()
    // would drop it.
    Theme::bindStyleSheet(line, [](const QPalette &inherited) {
        return QStringLiteral("background: %1; border: none;")
            .arg(Theme::color(ColorRole::Separator, inherited).name(QColor::HexArgb));
    });
    row->addWidget(line);
    return holder;
}

QLabel *textLabel(const QString &text, QFont font, ColorRole role, QWidget *parent)
{
    QLabel *label = PlainText::label(text, parent);
    label->setFont(font);
    Theme::setForeground(label, role);
    return label;
}

// One line, shortened in the middle when too long (paths).
class MiddleElidedLabel : public QLabel
{
public:
    // The full text is kept apart because the label's own text() is replaced by the shortened one
    // on every resize.
    MiddleElidedLabel(QString text, QWidget *parent) : QLabel(parent), m_full(std::move(text))
    {
        // Without this QLabel guesses the format, and a path that looks like markup would be shown
        // as rich text.
        setTextFormat(Qt::PlainText);
        setToolTip(PlainText::toolTip(m_full));
        setMinimumWidth(40);
        // Ignored makes the layout disregard the width hint, so a long path takes the width it is
        // given and cannot push its row wider than the window. Fixed holds the height at the one
        // line that sizeHint() reports.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    // A whole line of the label's font, descenders included, whatever text it shows yet (the
    // shortened text is only set once the width is known).
    QSize minimumSizeHint() const override
    {
        const QMargins m = contentsMargins();
        return {40, fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
    }
    // Measured on the full text, not the shortened one. The hint therefore stays the same when
    // resizeEvent() sets a new text, and a cut does not lead to another round of layout with a
    // smaller width.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(m_full), minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Cut from m_full each time, so a label that grows gets its middle back. Cutting text()
        // again could only lose more characters.
        setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
    }

private:
    QString m_full;
};

} // namespace

// hasFailures matters in the Done phase alone; the other two texts are the same with or without
// failed items.
QString subtitle(Phase phase, bool hasFailures)
{
    switch (phase) {
    case Phase::Confirm:
        return UninstallerView::tr("The following components will be removed from your computer.");
    case Phase::Running:
        return UninstallerView::tr("Removing Loomcast…");
    case Phase::Done:
        return hasFailures ? UninstallerView::tr("Uninstall completed with errors.")
                           : UninstallerView::tr("Loomcast has been uninstalled.");
    }
    // Reached just for a phase without a case above. With no default in the switch, a compiler
    // that warns about unhandled enum values can point out a newly added phase.
    return {};
}

// Chained arg() calls fit here because a number brings in no % marker of its own that the second
// call could replace. With found 3 and total 7 the text reads "3 of 7 components found on this
// computer."
QString countText(qsizetype found, qsizetype total)
{
    return UninstallerView::tr("%1 of %2 components found on this computer.").arg(found).arg(total);
}

UninstallerView::UninstallerView(UninstallerConfig config, QWidget *parent)
    : QWidget(parent), m_uninstaller(std::move(config))
{
    setWindowTitle(tr("Uninstall Loomcast"));
    // Only the height is left to the user: the fixed width also overrides the width given to
    // resize(), which sets 420 as the starting height.
    setFixedWidth(480);
    resize(480, 420);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // No gaps between the sections, so the dividers touch what they separate. Each section brings
    // its own margins.
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(24, 24, 24, 24);
    header->setSpacing(14);
    m_icon =
        new SymbolLabel(QStringLiteral("xmark.circle.fill"), Symbols::pixelSizeForPoints(36), ColorRole::Red, this);
    header->addWidget(m_icon, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title =
        textLabel(tr("Uninstall Loomcast"), Theme::font(TextStyle::Title2, QFont::DemiBold), ColorRole::Primary, this);
    titles->addWidget(m_title);
    // Starts empty; render() fills it at the end of the constructor and on each later change.
    m_subtitle = textLabel({}, Theme::font(TextStyle::Subheadline), ColorRole::Secondary, this);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    column->addLayout(header);
    column->addWidget(divider(this));

    // Holds one screen at a time. Its stretch of 1 gives it the height that header, dividers and
    // bar do not need.
    m_screenHost = new QVBoxLayout;
    m_screenHost->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_screenHost, 1);
    column->addWidget(divider(this));

    auto *bar = new QWidget(this);
    // The style sheet below selects the bar by this name. Renaming one without the other loses the
    // background, and a rule without the name would also reach the widgets inside the bar.
    bar->setObjectName(QStringLiteral("bottomBar"));
    bar->setAutoFillBackground(true);
    // A style sheet takes the bar out of palette changes: it follows the window's palette itself.
    Theme::bindPalette(bar, [](QPalette &own, const QPalette &inherited) { own = inherited; });
    Theme::bindStyleSheet(bar, [](const QPalette &inherited) {
        return QStringLiteral("#bottomBar { background: %1; }")
            .arg(Theme::color(ColorRole::Material, inherited).name(QColor::HexArgb));
    });
    m_bottomBar = new QHBoxLayout(bar);
    m_bottomBar->setContentsMargins(24, 16, 24, 16);
    column->addWidget(bar);

    connect(&m_uninstaller, &Uninstaller::changed, this, &UninstallerView::render);
    // Has to stay last: render() writes to the subtitle, the screen host and the bottom bar made
    // above.
    render();
}

void UninstallerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window gets a show event each time it is shown again, but the scan belongs to the first
    // one. The flag is set before the scan starts, so a show event that arrives during it does not
    // begin another.
    if (!m_scanned) {
        m_scanned = true;
        m_uninstaller.scanComponents();
    }
}

void UninstallerView::startUninstall()
{
    // This method is public, so it cannot rely on the button being disabled. It repeats the
    // button's condition and adds the phase: a second call while the removal runs, or after it,
    // does nothing.
    if (m_uninstaller.phase() != Phase::Confirm || m_uninstaller.foundCount() == 0)
        return;
    m_uninstaller.uninstall();
}

// Only asks for the end; whoever owns the window decides what that means. In main() the signal is
// connected to QApplication::quit.
void UninstallerView::quit()
{
    emit quitRequested();
}

void UninstallerView::render()
{
    const Phase phase = m_uninstaller.phase();
    const bool failures = !m_uninstaller.failedItems().isEmpty();
    m_subtitle->setText(subtitle(phase, failures));

    // The running screen only changes its status line while the removal works.
    if (m_screen && phase == Phase::Running && m_shownPhase == Phase::Running && m_status) {
        // m_status belongs to the running screen and is a QPointer, so it turns null when that
        // screen is deleted. A later run then goes on to build a new screen instead of writing to
        // a dead label.
        m_status->setText(m_uninstaller.currentLabel());
        // setText() merely schedules a paint for the next turn of the event loop. repaint() draws
        // now, so the label is seen even if the next removal step begins before control gets back
        // there.
        repaint();
        return;
    }
    // Null on the first call, where delete does nothing. Deleting the screen also takes it out of
    // the host layout, so old and new never share the space.
    delete m_screen;
    m_shownPhase = phase;
    // Any phase other than Confirm and Running ends up on the result screen.
    m_screen = phase == Phase::Confirm ? confirmScreen() : phase == Phase::Running ? runningScreen() : doneScreen();
    m_screenHost->addWidget(m_screen);
    fillBottomBar();
    if (phase == Phase::Running)
        repaint();
}

QWidget *UninstallerView::confirmScreen()
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("confirmScreen"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the width of the viewport. Without this it would keep its own width, and
    // with the horizontal bar switched off a part of it could be out of reach.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The same 200 as on the other two screens, so a change of phase does not lower the least
    // height of the window's middle.
    scroll->setMinimumHeight(200);
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 8, 0, 8);
    rows->setSpacing(0);
    const QList<RemovalItem> &items = m_uninstaller.items();
    for (const RemovalItem &item : items) {
        auto *rowWidget = new QWidget(list);
        rowWidget->setObjectName(QStringLiteral("row:") + item.label);
        auto *row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(24, 8, 24, 8);
        row->setSpacing(12);
        const QString symbol = item.exists ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dashed");
        auto *status = new SymbolLabel(symbol, Symbols::pixelSize(TextStyle::Body),
                                       item.exists ? ColorRole::Primary : ColorRole::Tertiary, rowWidget);
        status->setObjectName(QStringLiteral("status"));
        // One width for both symbols, so the texts of found and missing items start at the same
        // place.
        status->setFixedWidth(18);
        // Keeps the symbol's name readable from the finished widget through property("symbol").
        status->setProperty("symbol", symbol);
        row->addWidget(status);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(textLabel(item.label, Theme::font(TextStyle::Body),
                                   item.exists ? ColorRole::Primary : ColorRole::Secondary, rowWidget));
        auto *path = new MiddleElidedLabel(item.path, rowWidget);
        // Has to be set before the label gets its width: the cut is measured with the font of that
        // moment and is redone on a resize, not on a change of font.
        path->setFont(Theme::monospaced(TextStyle::Caption2));
        Theme::setForeground(path, ColorRole::Tertiary);
        texts->addWidget(path);
        // The stretch hands the rest of the row to the texts, which the path label needs because
        // it claims no width itself. The lock, if there is one, ends up at the right edge.
        row->addLayout(texts, 1);
        if (item.requiresAdmin) {
            auto *lock = new SymbolLabel(QStringLiteral("lock.fill"), Symbols::pixelSize(TextStyle::Caption2),
                                         ColorRole::Tertiary, rowWidget);
            lock->setObjectName(QStringLiteral("lock"));
            lock->setToolTip(tr("Requires administrator password"));
            row->addWidget(lock);
        }
        rows->addWidget(rowWidget);
        // No divider below the last row. The row is recognised by its id, so ids must differ: a
        // row with the last one's id would lose its divider too. The indent of 54 is the row's
        // margin 24 + symbol 18 + spacing 12, which starts the divider where the texts start. An
        // empty list never gets here, so last() has an element.
        if (item.id != items.last().id)
            rows->addWidget(divider(list, 54));
    }
    // Takes up the spare height, so a short list stays at the top instead of being spread out.
    rows->addStretch(1);
    // Done once the list has its layout, as QScrollArea requires for a widget it is to size. The
    // scroll area owns the list from here on.
    scroll->setWidget(list);
    return scroll;
}

QWidget *UninstallerView::runningScreen()
{
    auto *screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("runningScreen"));
    screen->setMinimumHeight(200);
    auto *column = new QVBoxLayout(screen);
    // 30 more than the usual margin at the top, 54 in all, moves the spinner down from the
    // divider.
    column->setContentsMargins(24, 24 + 30, 24, 24);
    column->setSpacing(16);
    auto *spinner = new Spinner(Spinner::Large, screen);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    // Remembered so that render() can change the text alone. Rebuilding the screen for each item
    // would also make a new spinner each time.
    m_status = textLabel(m_uninstaller.currentLabel(), Theme::font(TextStyle::Callout), ColorRole::Secondary, screen);
    m_status->setObjectName(QStringLiteral("currentLabel"));
    column->addWidget(m_status, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return screen;
}

QWidget *UninstallerView::doneScreen()
{
    const QStringList &failed = m_uninstaller.failedItems();
    auto *screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("doneScreen"));
    screen->setMinimumHeight(200);
    auto *column = new QVBoxLayout(screen);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(14);
    column->addSpacing(10);
    const QString name =
        failed.isEmpty() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill");
    auto *symbol = new SymbolLabel(name, Symbols::pixelSizeForPoints(40),
                                   failed.isEmpty() ? ColorRole::Green : ColorRole::Orange, screen);
    symbol->setObjectName(QStringLiteral("resultSymbol"));
    symbol->setProperty("symbol", name);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    if (failed.isEmpty()) {
        QLabel *text = textLabel(tr("Loomcast and all associated files have been removed."),
                                 Theme::font(TextStyle::Callout), ColorRole::Secondary, screen);
        text->setAlignment(Qt::AlignHCenter);
        // Added without an alignment flag, the label spans the column, 480 - 2 x 24 = 432 pixels,
        // and wraps within it; its own alignment then centres each line.
        text->setWordWrap(true);
        column->addWidget(text);
    } else {
        column->addWidget(textLabel(tr("The following items could not be removed:"), Theme::font(TextStyle::Callout),
                                    ColorRole::Secondary, screen),
                          0, Qt::AlignHCenter);
        // However many paths failed (all of a system installation when the administrator step
        // cannot run), each keeps a whole line: the list scrolls instead of squeezing them.
        auto *scroll = new QScrollArea(screen);
        scroll->setObjectName(QStringLiteral("failedPaths"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Maximum makes the size hint the upper limit. With few paths the hint text follows right
        // below them; with many the area may shrink below its content and scroll.
        scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        scroll->viewport()->setAutoFillBackground(false);
        auto *list = new QWidget(scroll);
        list->setAutoFillBackground(false);
        auto *paths = new QVBoxLayout(list);
        paths->setContentsMargins(0, 0, 0, 0);
        paths->setSpacing(2);
        for (const QString &path : failed) {
            auto *label = new MiddleElidedLabel(path, list);
            label->setObjectName(QStringLiteral("failedPath"));
            label->setFont(Theme::monospaced(TextStyle::Caption));
            label->setAlignment(Qt::AlignHCenter);
            Theme::setForeground(label, ColorRole::Secondary);
            paths->addWidget(label);
        }
        scroll->setWidget(list);
        column->addWidget(scroll);
        QLabel *hint = textLabel(tr("You may need to remove these manually."), Theme::font(TextStyle::Caption),
                                 ColorRole::Tertiary, screen);
        hint->setContentsMargins(0, 4, 0, 0);
        column->addWidget(hint, 0, Qt::AlignHCenter);
        // Looked at only when paths failed, so a problem with the administrator step is not
        // mentioned beside a full success.
        if (!m_uninstaller.adminProblem().isEmpty()) {
            QLabel *problem =
                textLabel(m_uninstaller.adminProblem(), Theme::font(TextStyle::Caption), ColorRole::Secondary, screen);
            problem->setObjectName(QStringLiteral("adminProblem"));
            problem->setAlignment(Qt::AlignHCenter);
            problem->setWordWrap(true);
            column->addWidget(problem);
        }
    }
    column->addStretch(1);
    return screen;
}

void UninstallerView::fillBottomBar()
{
    // takeAt() hands the item over to the caller, and deleting the item does not delete its
    // widget, so both are deleted. For a stretch or spacing widget() is null and the first delete
    // does nothing.
    while (QLayoutItem *item = m_bottomBar->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget *bar = m_bottomBar->parentWidget();
    switch (m_uninstaller.phase()) {
    case Phase::Confirm: {
        // The total counts the missing items as well, since the list shows them too.
        QLabel *count = textLabel(countText(m_uninstaller.foundCount(), m_uninstaller.items().size()),
                                  Theme::font(TextStyle::Caption), ColorRole::Secondary, bar);
        count->setObjectName(QStringLiteral("countText"));
        // The bar's style sheet takes over its children's palette: colour the text the same way,
        // judged by the window's palette (the bar's own is the style sheet's).
        Theme::bindStyleSheet(count, [this](const QPalette &) {
            return QStringLiteral("color: %1;")
                .arg(Theme::color(ColorRole::Secondary, palette()).name(QColor::HexArgb));
        });
        m_bottomBar->addWidget(count);
        m_bottomBar->addStretch(1);
        auto *cancel = new QPushButton(tr("Cancel"), bar);
        cancel->setShortcut(QKeySequence(Qt::Key_Escape));
        cancel->setAutoDefault(false);
        connect(cancel, &QPushButton::clicked, this, &UninstallerView::quit);
        m_bottomBar->addWidget(cancel);
        auto *uninstall = new QPushButton(tr("Uninstall"), bar);
        uninstall->setAutoDefault(false);
        // Both states are written out because the style sheet replaces the native look, and with
        // it the native greying. The colours come from the window's palette for the reason given
        // at the count text.
        Theme::bindStyleSheet(uninstall, [this](const QPalette &) {
            return QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px;"
                                  " padding: 4px 14px; }"
                                  "QPushButton:disabled { background: %2; color: %3; }")
                .arg(Theme::color(ColorRole::Red, palette()).name(),
                     Theme::color(ColorRole::Quaternary, palette()).name(QColor::HexArgb),
                     Theme::color(ColorRole::Secondary, palette()).name(QColor::HexArgb));
        });
        // Disabled while nothing has been found, which is also what startUninstall() checks. Each
        // render() makes the button anew, so a finished scan is taken into account as soon as it
        // reports a change.
        uninstall->setEnabled(m_uninstaller.foundCount() > 0);
        connect(uninstall, &QPushButton::clicked, this, &UninstallerView::startUninstall);
        m_bottomBar->addWidget(uninstall);
        break;
    }
    case Phase::Running:
        m_bottomBar->addStretch(1);
        // Keeps the bar's height while no button is offered.
        m_bottomBar->addSpacing(0);
        break;
    case Phase::Done: {
        m_bottomBar->addStretch(1);
        auto *quitButton = new QPushButton(tr("Quit"), bar);
        // Default buttons are QDialog's business, and this window is a plain QWidget. The shortcut
        // is what lets Return press the button without the focus being on it.
        quitButton->setShortcut(QKeySequence(Qt::Key_Return));
        quitButton->setDefault(true);
        connect(quitButton, &QPushButton::clicked, this, &UninstallerView::quit);
        m_bottomBar->addWidget(quitButton);
        break;
    }
    }
}

} // namespace loomcast::uninstaller
