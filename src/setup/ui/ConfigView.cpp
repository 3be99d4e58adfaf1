/*
 * Runs the setup wizard's window: a header with step text and progress bar, a stack of pages, and
 * a footer they share. Control comes from the model: its changed signal leads to onModelChanged,
 * which brings page, header and alerts into line with the model's state, while buttons and alert
 * answers call the model back. Closing during a card write is held up, and a few flags remember
 * whether the window, and with it the program, should still go once the write has ended. Pages are
 * made when their step first comes up and then kept.
 */
#include "setup/ui/ConfigView.h"

#include "setup/ui/SetupPages.h"
#include "ui_kit/Alert.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/Theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace loomcast {

namespace {

using Step = SetupStep::Case;

// The header's 4-point bar: a faint track and the accent part for the fraction.
class StepProgress : public QWidget
{
public:
    StepProgress() { setFixedHeight(4); }
    void setFraction(double fraction)
    {
        m_fraction = std::clamp(fraction, 0.0, 1.0);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The clip rounds the ends of the whole bar for both fills. The accent part's right edge
        // stays straight until it reaches the end.
        QPainterPath clip;
        clip.addRoundedRect(rect(), 2, 2);
        p.setClipPath(clip);
        QColor track = Theme::color(ColorRole::Primary, palette());
        track.setAlphaF(0.08);
        p.fillRect(rect(), track);
        // At a width of 600 and a fraction of 0.25 the accent covers the left 150 pixels.
        p.fillRect(QRectF(0, 0, width() * m_fraction, height()), Theme::color(ColorRole::Accent, palette()));
    }

private:
    double m_fraction = 0;
};

// The first widget of `root` that takes focus from the keyboard.
QWidget *firstFocusable(QWidget *root)
{
    // showPage passes null for a page without a footer part.
    if (!root)
        return nullptr;
    // isVisibleTo asks whether the widget would show once `root` is shown, so a page can be
    // searched before its window is on screen. The search follows the object tree, not the tab
    // order.
    for (QWidget *w : root->findChildren<QWidget *>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(root))
            return w;
    return nullptr;
}

} // namespace

// Lays out the fixed frame only; page() adds the step pages later. Neither the store nor the model
// is owned through this constructor: create() parents them to the view.
ConfigView::ConfigView(FlashStore *store, SetupViewModel *model, QWidget *parent)
    : QWidget(parent), m_store(store), m_vm(model)
{
    setWindowTitle(QStringLiteral("Setup"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget;
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(24, 20, 24, 10);
    headerLayout->setSpacing(12);
    auto *titleRow = new QHBoxLayout;
    auto *title =
        SetupWidgets::text(QStringLiteral("Loomcast Setup"), TextStyle::Headline, ColorRole::Primary, QFont::Bold);
    titleRow->addWidget(title);
    titleRow->addStretch();
    m_stepLabel = SetupWidgets::text({}, TextStyle::Subheadline, ColorRole::Secondary);
    m_stepLabel->setObjectName(QStringLiteral("stepLabel"));
    titleRow->addWidget(m_stepLabel);
    titleRow->addSpacing(8);
    auto *close = new QPushButton;
    close->setObjectName(QStringLiteral("closeButton"));
    close->setFlat(true);
    // A pointer target like the other plain buttons: keyboard focus starts on the step's page.
    close->setFocusPolicy(Qt::ClickFocus);
    close->setAccessibleName(QStringLiteral("Close"));
    const int closeSide = Symbols::pixelSizeForPoints(Theme::pointSize(TextStyle::Title3));
    close->setIconSize(QSize(closeSide, closeSide));
    Symbols::setIcon(close, QStringLiteral("xmark.circle.fill"), ColorRole::Secondary);
    // Closing goes through the window, so when this view is the window, the button meets the same
    // checks in closeEvent as the title bar does.
    connect(close, &QPushButton::clicked, this, [this] { window()->close(); });
    titleRow->addWidget(close);
    headerLayout->addLayout(titleRow);
    auto *bar = new StepProgress;
    // StepProgress is known only in this source file. onModelChanged casts this member back to it
    // without a check, so nothing else may be stored here.
    m_progressBar = bar;
    m_progressBar->setObjectName(QStringLiteral("stepProgress"));
    headerLayout->addWidget(bar);
    layout->addWidget(header);

    // The step area: the pages above the footer they share.
    auto *area = new QWidget;
    // Pages and footer share this fixed height: a page without a footer gets all 450.
    area->setFixedSize(700, 450);
    auto *areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    m_pages = new QStackedWidget;
    areaLayout->addWidget(m_pages, 1);

    m_footer = new QWidget;
    m_footer->setObjectName(QStringLiteral("stepFooter"));
    auto *footerColumn = new QVBoxLayout(m_footer);
    footerColumn->setContentsMargins(0, 0, 0, 0);
    footerColumn->setSpacing(0);
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    footerColumn->addWidget(line);
    auto *footerBar = new QWidget;
    footerBar->setObjectName(QStringLiteral("footerBar"));
    footerBar->setAutoFillBackground(true);
    footerBar->setBackgroundRole(QPalette::Base);
    m_footerRow = new QHBoxLayout(footerBar);
    m_footerRow->setContentsMargins(32, 20, 32, 20);
    m_back = SetupWidgets::plainButton(tr("Zurück"), QStringLiteral("chevron.backward"));
    m_back->setObjectName(QStringLiteral("backButton"));
    connect(m_back, &QPushButton::clicked, this, [this] {
        if (m_vm)
            m_vm->goBack();
    });
    m_footerRow->addWidget(m_back);
    footerColumn->addWidget(footerBar);
    areaLayout->addWidget(m_footer);
    layout->addWidget(area, 0, Qt::AlignHCenter);

    if (m_vm)
        connect(model, &SetupViewModel::changed, this, &ConfigView::onModelChanged);
    // Brings up the page for the model's present step, which no signal has announced to this view.
    // Without a model the call returns and the stack stays empty.
    onModelChanged();
    // Quitting closes every window: a quit that this window holds up goes on after it closed.
    qApp->installEventFilter(this);
}

// Makes a view with its own store and model. The view's constructor needs both, so they start
// without a parent and are handed to the view afterwards; from then on they are destroyed with it.
ConfigView *ConfigView::create(JobList *jobs, QWidget *parent)
{
    auto *store = new FlashStore();
    auto *model = new SetupViewModel(store);
    model->setJobs(jobs);
    auto *view = new ConfigView(store, model, parent);
    store->setParent(view);
    model->setParent(view);
    return view;
}

QWidget *ConfigView::screen() const
{
    return m_current;
}

// Null before the first page is shown, and for a page that has no footer part.
QWidget *ConfigView::footerPart() const
{
    return m_current ? m_current->footerPart() : nullptr;
}

// Text for the header, such as "Step 2/5: Download" when the model's counter text is "2/5" in the
// download step. An empty counter gives an empty text, and onModelChanged then hides the label.
QString ConfigView::stepLabel(const SetupViewModel &model)
{
    const QString counter = model.stepCounterText();
    if (counter.isEmpty())
        return {};
    QString name;
    switch (model.currentStep().kind) {
    case Step::platformSelection:
        name = tr("Gerätetyp");
        break;
    case Step::download:
        name = tr("Download");
        break;
    case Step::scanDisk:
        name = tr("SD-Karte wählen");
        break;
    case Step::wifiConfig:
        name = tr("WLAN");
        break;
    case Step::preFlashInfo:
        name = tr("Vorbereitung");
        break;
    case Step::flashing:
        name = tr("Installation");
        break;
    case Step::usbDeviceSearch:
        name = tr("Gerät suchen");
        break;
    default:
        break;
    }
    return tr("Step") + QLatin1Char(' ') + counter + QStringLiteral(": ") + name;
}

// Uses decimal gigabytes: 31914983424 bytes on a disk with id "sdb" read "31.9 GB - sdb".
QString ConfigView::sizeLine(const FlashableDisk &disk)
{
    return QString::asprintf("%.1f GB", double(disk.sizeInBytes) / 1e9) + QStringLiteral(" - ") + disk.id;
}

QString ConfigView::percentText(double progress)
{
    // Written as a negation so that NaN, which fails every comparison, becomes 0 along with the
    // negative values.
    if (!(progress >= 0))
        progress = 0;
    // The conversion cuts off the fraction: 0.999 shows as 99%, and 100% appears only at 1.0 or
    // above.
    return QString::number(qint64(std::min(progress, 1.0) * 100)) + QLatin1Char('%');
}

// Counts characters as the user sees them, so a letter with a combining accent counts once. One to
// seven are too short, eight are enough, and an empty password is not reported as too short.
bool ConfigView::passwordTooShort(const QString &password)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, password);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count >= 1 && count <= 7;
}

// Watches for the program's quit without consuming it. While the flag is set, closeEvent knows
// that the close belongs to a quit and has to remember it.
bool ConfigView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::Quit && !m_inQuit) {
        m_inQuit = true;
        // The zero timer fires only when control is back in the event loop, after the closes made
        // directly by the quit have run. A later click on the close button is then not mistaken
        // for part of it.
        QTimer::singleShot(0, this, [this] { m_inQuit = false; });
    }
    return QWidget::eventFilter(watched, event);
}

// Holds the window open while a card is being written. For a quit during a write, the close is
// ignored and remembered in m_closeAfterCancel and m_quitAfterClose; a "yes" to the alert turns
// the first into m_closeWhenIdle; once the job has ended, closeWhenIdle closes again, and this
// time the close is accepted and the quit repeated.
void ConfigView::closeEvent(QCloseEvent *event)
{
    if (m_vm && m_vm->requestClose()) {
        event->ignore();
        // Either "Cancel Writing?" is asked now, or a cancelled write is winding down.
        if (m_vm->showCancelFlashConfirm())
            m_closeAfterCancel = true;
        else
            m_closeWhenIdle = true;
        // Kept once set: a second close by the button, outside any quit, must not drop the quit
        // that is already waiting.
        m_quitAfterClose = m_quitAfterClose || m_inQuit;
        return;
    }
    event->accept();
    m_closeAfterCancel = false;
    m_closeWhenIdle = false;
    // Ignoring the earlier close stopped that quit, so it has to be asked for again. It is queued
    // to run after this close has been dealt with.
    if (std::exchange(m_quitAfterClose, false))
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// Carries out a close that was put off. It is called after model changes and after the cancel
// answer, and does nothing until a close is waiting and the write job, configuration included, has
// ended.
void ConfigView::closeWhenIdle()
{
    if (!m_closeWhenIdle || !m_vm || m_vm->isWriting())
        return;
    // A card that holds the system but not its Wi-Fi settings is said, not closed over.
    if (m_vm->lastWriteEnding() == SetupWriteJob::Ending::cancelledWithoutConfig) {
        // Both wishes are dropped, so the window stays with the outcome on screen and the next
        // close is an ordinary one.
        m_closeWhenIdle = false;
        m_quitAfterClose = false;
        return;
    }
    // Not from inside the store's signal that said the write has ended.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked again because the call runs later. Several may be queued by then, and the
            // first accepted close clears the flag for the rest.
            if (m_closeWhenIdle)
                window()->close();
        },
        Qt::QueuedConnection);
}

// Return and Enter press the page's default button, as in a dialog, wherever the focus is.
void ConfigView::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        QPushButton *button = m_current ? m_current->defaultButton() : nullptr;
        // With the default button hidden or disabled, the key goes on to the base class.
        if (button && button->isVisible() && button->isEnabled()) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// Runs on each changed signal, whatever the cause, so its steps must bear repetition: showPage
// returns when the page is already current, the alerts are guarded by their pointers, and
// closeWhenIdle by its flag.
void ConfigView::onModelChanged()
{
    if (!m_vm)
        return;
    showPage(m_vm->currentStep().kind);
    const QString label = stepLabel(*m_vm);
    m_stepLabel->setText(label);
    m_stepLabel->setVisible(!label.isEmpty());
    static_cast<StepProgress *>(m_progressBar)->setFraction(m_vm->progressFraction());
    presentAlerts();
    closeWhenIdle();
}

// Returns the one page kept for a step, making it on first use. The switch covers every
// SetupStep::Case; a new step needs its own case, or `made` would still be null where it is used
// below.
SetupPage *ConfigView::page(Step step)
{
    if (SetupPage *made = m_made.value(step))
        return made;
    SetupPage *made = nullptr;
    switch (step) {
    case Step::modeSelection:
        made = new ModeSelectionPage(m_vm, m_store);
        break;
    case Step::platformSelection:
        made = new PlatformPage(m_vm, m_store);
        break;
    case Step::download:
        made = new DownloadPage(m_vm, m_store);
        break;
    case Step::scanDisk:
        made = new DiskPage(m_vm, m_store);
        break;
    case Step::wifiConfig:
        made = new WifiPage(m_vm, m_store);
        break;
    case Step::preFlashInfo:
        made = new ChecklistPage(m_vm, m_store);
        break;
    case Step::flashing:
        made = new FlashingPage(m_vm, m_store);
        break;
    case Step::success:
        made = new SuccessPage(m_vm, m_store);
        break;
    case Step::error:
        made = new ErrorPage(m_vm, m_store);
        break;
    case Step::usbDeviceSearch:
        made = new UsbSearchPage(m_vm, m_store);
        break;
    case Step::usbWifiResult:
        made = new UsbResultPage(m_vm, m_store);
        break;
    }
    m_pages->addWidget(made);
    // The part moves out of its page into the shared row beside the back button. It is hidden at
    // once, since the previous page's part may still be showing there; showPage reveals it.
    if (QWidget *part = made->footerPart()) {
        part->hide();
        m_footerRow->addWidget(part, 1);
    }
    m_made.insert(step, made);
    return made;
}

void ConfigView::showPage(Step step)
{
    SetupPage *next = page(step);
    // The model has a single signal for all its changes. Without this return, a change that leaves
    // the step alone would move the focus away from the field being edited.
    if (next == m_current)
        return;
    if (m_current && m_current->footerPart())
        m_current->footerPart()->hide();
    m_current = next;
    m_pages->setCurrentWidget(next);
    m_footer->setVisible(next->footerPart() != nullptr);
    m_back->setVisible(next->showsBackButton());
    if (next->footerPart())
        next->footerPart()->show();
    // Keyboard focus goes to the new step: its default button, else its first control.
    QWidget *focus = next->defaultButton();
    if (!focus)
        focus = firstFocusable(next);
    // The footer part no longer lies inside the page once page() has moved it, so it needs a
    // search of its own.
    if (!focus)
        focus = firstFocusable(next->footerPart());
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);
}

// Matches the open alerts to the model's two confirm flags. The pointer tests keep a repeated
// change from opening a second copy.
void ConfigView::presentAlerts()
{
    if (m_vm->showEraseConfirm() && !m_eraseAlert) {
        QString message = tr("All data on the selected SD card will be erased and cannot be recovered.");
        if (m_store && m_store->selectedDisk())
            message += QStringLiteral("\n\n") + m_store->selectedDisk()->description();
        m_eraseAlert =
            Alert::confirm(this, tr("Erase SD Card?"), message, tr("OK"), Alert::Destructive, [this](bool yes) {
                // A refusal has to clear the model's flag, or a later change could bring the same
                // question up again.
                if (yes)
                    m_vm->confirmErase();
                else
                    m_vm->setShowEraseConfirm(false);
            });
    }
    // The write ended while "Cancel Writing?" was open: the question goes, the outcome shows, and
    // a close or quit that waited for the answer stays undone.
    if (!m_vm->showCancelFlashConfirm() && m_cancelAlert) {
        // The pointer is cleared and the connections are cut before the close, so that closing the
        // alert from here does not count as the user's answer.
        QWidget *alert = std::exchange(m_cancelAlert, nullptr);
        disconnect(alert, nullptr, this, nullptr);
        if (auto *asked = qobject_cast<Alert *>(alert))
            disconnect(asked, &Alert::answered, nullptr, nullptr);
        alert->close();
        m_closeAfterCancel = false;
        m_quitAfterClose = false;
    }
    if (m_vm->showCancelFlashConfirm() && !m_cancelAlert) {
        m_cancelAlert = Alert::confirm(
            this, tr("Cancel Writing?"),
            tr("The SD card is being written. If you cancel now, the card may be unusable and you will need to "
               "start over."),
            tr("Cancel Writing Process"), Alert::Destructive,
            [this](bool yes) {
                // Cleared before the model is called. If that call emits changed with the confirm
                // flag off, presentAlerts would otherwise take the branch above and forget a
                // waiting quit.
                m_cancelAlert = nullptr; // answered: it closes by itself
                const bool close = std::exchange(m_closeAfterCancel, false);
                if (!yes) {
                    // "Continue Writing" also calls off the quit; the waiting close was already
                    // taken out of its flag.
                    m_quitAfterClose = false;
                    m_vm->setShowCancelFlashConfirm(false);
                    return;
                }
                // The write stops at its next step (the helper may take a while to answer):
                // the window closes when it has ended, not before.
                m_closeWhenIdle = m_closeWhenIdle || close;
                // m_closeWhenIdle is set before this call because a write that has not reached the
                // helper can end at once. The call after it covers an ending that has already
                // happened by then.
                m_vm->cancelWriting();
                closeWhenIdle();
            },
            tr("Continue Writing"));
    }
}

} // namespace loomcast
