/*
 * Shows a firmware update as a sheet whose content is derived entirely from an UpdateStore. The
 * store's phase selects the check, confirm, running or done screen; a change of phase, response,
 * error, target version, state or outcome makes render() build header and screen anew, while a log
 * change makes renderLog() refill only the log rows. Buttons mostly act on the store, and its
 * signals bring the result back to the sheet. The first showing starts the check. While the phase
 * is Running, Escape, closing and done() are all refused. The pointers to the close button and the
 * log belong to the current screen and are null when it has none.
 */
#include "UpdateSheet.h"

#include "HelpLink.h"
#include "common/Async.h"
#include "common/VisibleName.h"
#include "devices/DeviceStore.h"
#include "ui_kit/Alert.h"
#include "ui_kit/ElidedLabel.h"
#include "ui_kit/Formatters.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/RoundedPanel.h"
#include "ui_kit/SheetFrame.h"
#include "ui_kit/Spinner.h"
#include "ui_kit/SymbolLabel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/TextColor.h"
#include "ui_kit/TextFileSaver.h"
#include "ui_kit/Theme.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace loomcast {

namespace {

QLabel *textLabel(const QString &text, TextStyle style, ColorRole role, QWidget *parent)
{
    QLabel *label = PlainText::label(text, parent);
    label->setFont(Theme::font(style));
    Theme::setForeground(label, role);
    return label;
}

// A one-line text the adapter sends (a version, a file name), shortened with "…" to the room the
// sheet's fixed width leaves it.
PlainText::ElidedLabel *lineLabel(const QString &text, QWidget *parent, Qt::Alignment alignment = Qt::AlignLeft)
{
    auto *label = new PlainText::ElidedLabel(text, parent);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

// A one-line text centred across the screen, shortened when it is wider.
PlainText::ElidedLabel *centredLine(const QString &text, QWidget *parent)
{
    PlainText::ElidedLabel *label = lineLabel(text, parent, Qt::AlignHCenter);
    label->setFont(Theme::font(TextStyle::Body));
    Theme::setForeground(label, ColorRole::Secondary);
    return label;
}

// The widest a button's text may be beside "Help" and "Cancel" in the 440-point sheet.
constexpr int kMaxButtonTextWidth = 180;

// Shows `text` (which may hold the adapter's words) on `button`, shortened to `width` with "…"
// (the whole text then shows as its tooltip).
void fitButtonText(QPushButton *button, const QString &text, int width)
{
    // Measured with the button's current font, so set the font before calling this. Text that fits
    // comes back unchanged and gets no tooltip.
    const QString shown = button->fontMetrics().elidedText(text, Qt::ElideRight, width);
    button->setText(PlainText::buttonText(shown));
    if (shown != text)
        button->setToolTip(PlainText::toolTip(text));
}

QPushButton *prominentButton(const QString &text, const QString &symbol, QWidget *parent, bool tinted = true)
{
    auto *button = new QPushButton(PlainText::buttonText(text), parent);
    // Enter presses the default button, and render() also uses this mark to find the control that
    // gets the focus.
    button->setDefault(true);
    button->setAutoDefault(true);
    if (!symbol.isEmpty())
        button->setIcon(Symbols::tintedIcon(symbol, Qt::white));
    // In the application's colours, made again when they change; with the keyboard on it, a white
    // ring inside its edge (the fill hides the style's focus mark).
    Theme::bindStyleSheet(button, [tinted](const QPalette &) {
        // Read inside the lambda, not captured, so that each rebuild of the style sheet picks up
        // the current theme colour. Orange marks the update steps, the accent colour the plain
        // "Done".
        const QColor fill = tinted ? Theme::color(ColorRole::Orange) : Theme::color(ColorRole::Accent);
        // The transparent 2px border reserves the room of the focus ring, so the button does not
        // change size when it gains focus. darker(120) divides the brightness by 1.2, for example
        // 240 becomes 200.
        return QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; "
                              "border: 2px solid transparent; padding: 2px 10px; } "
                              "QPushButton:focus { border-color: rgba(255, 255, 255, 230); } "
                              "QPushButton:pressed { background: %2; }")
            .arg(fill.name(), fill.darker(120).name());
    });
    return button;
}

} // namespace

// The order of the tests decides. A response wins over an error message, and an update reported
// without a version counts as UpToDate because there is nothing to name in the offer. With neither
// a response nor an error the check is still under way.
UpdateCheckContent updateCheckContent(const std::optional<LoomUpdateCheckResponse> &response,
                                      const std::optional<QString> &errorMessage)
{
    if (response && response->updateAvailable && response->availableVersion)
        return UpdateCheckContent::Offer;
    if (response)
        return UpdateCheckContent::UpToDate;
    if (errorMessage)
        return UpdateCheckContent::Failed;
    return UpdateCheckContent::Checking;
}

// The width stays at 440 in each phase, which kMaxButtonTextWidth relies on; only the height
// changes. The last return serves a value outside the listed phases.
QSize updateSheetSize(UpdatePhase phase)
{
    switch (phase) {
    case UpdatePhase::Check:
        return {440, 360};
    case UpdatePhase::Confirm:
        return {440, 460};
    case UpdatePhase::Running:
        return {440, 380};
    case UpdatePhase::Done:
        return {440, 460};
    }
    return {440, 360};
}

// While the version is still empty the title reads "Updating to …".
QString updateRunningTitle(const QString &targetVersion)
{
    return UpdateSheet::tr("Updating to ") + (targetVersion.isEmpty() ? QStringLiteral("…") : targetVersion);
}

// Gives nothing when the time is absent or does not parse, and the caller then leaves the line
// out. The date is the user's local one: 23:30 UTC on the 1st shows as the 2nd for a user two
// hours ahead.
std::optional<QString> updateReleasedText(const std::optional<QString> &releasedAtUtc, const QLocale &locale)
{
    if (!releasedAtUtc)
        return std::nullopt;
    const std::optional<QDateTime> when = Formatters::parseIsoStrict(*releasedAtUtc);
    if (!when)
        return std::nullopt;
    return UpdateSheet::tr("Released ") + locale.toString(when->toLocalTime().date(), QLocale::LongFormat);
}

// `store` must not be null: it is dereferenced at once, and the sheet takes ownership of it.
UpdateSheet::UpdateSheet(UpdateStore *store, QWidget *parent) : QDialog(parent), m_store(store)
{
    setWindowTitle(tr("Firmware Update"));
    setWindowModality(Qt::WindowModal);
    m_store->setParent(this);
    m_openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The list deduces a single pointer type, so a signal added here must have the same signature
    // as the others; one with different arguments needs its own connect().
    for (auto signal : {&UpdateStore::phaseChanged, &UpdateStore::checkResponseChanged,
                        &UpdateStore::errorMessageChanged, &UpdateStore::targetVersionChanged,
                        &UpdateStore::currentStateChanged, &UpdateStore::finishedSuccessfullyChanged})
        connect(m_store, signal, this, &UpdateSheet::render);
    // Kept apart from render() so that a new log entry does not rebuild the screen, which would
    // restart the progress bar and move the focus.
    connect(m_store, &UpdateStore::logChanged, this, &UpdateSheet::renderLog);
    // Gives the sheet its size and first screen before it is shown; the check itself waits for
    // showEvent().
    render();
}

// The store goes with the sheet; an update it started runs on as a job of its own.
UpdateSheet::~UpdateSheet() = default;

// Works without a device store too: the endpoint then comes from the device itself, the host
// serves as the name, and the update store gets no client and default job services.
UpdateSheet *UpdateSheet::forDevice(const DiscoveredDevice &device, DeviceStore *devices, QWidget *parent)
{
    const QString host = device.host;
    const QString endpoint = devices ? devices->endpoint(host) : device.endpoint();
    const QString name = devices ? devices->displayName(host) : host;
    auto *store = new UpdateStore(endpoint, device.id(), name, devices ? &devices->client() : nullptr,
                                  devices ? devices->jobServices() : JobServices{});
    // The update can finish after the device store is gone. The callback therefore holds a guarded
    // pointer, which turns null, and skips the refresh in that case.
    QPointer<DeviceStore> guard(devices);
    store->setOnUpdateFinished([guard, host] {
        if (guard)
            launch(guard, guard->refreshDevice(host));
    });
    // The store was created without a parent; the constructor makes the sheet its owner.
    return new UpdateSheet(store, parent);
}

void UpdateSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_store->setShown(true);
    // A show event comes again whenever the sheet is hidden and shown, but the check must start
    // only once.
    if (m_checkStarted)
        return;
    m_checkStarted = true;
    launch(m_store, m_store->check());
}

void UpdateSheet::hideEvent(QHideEvent *event)
{
    // An outcome that comes now is said in the status line.
    m_store->setShown(false);
    QDialog::hideEvent(event);
}

void UpdateSheet::keyPressEvent(QKeyEvent *event)
{
    // While the update runs the sheet offers no way out.
    if (event->key() == Qt::Key_Escape && m_store->phase() == UpdatePhase::Running)
        return;
    // For Escape QDialog calls reject(), so outside the running phase the key closes the sheet.
    QDialog::keyPressEvent(event);
}

void UpdateSheet::closeEvent(QCloseEvent *event)
{
    if (m_store->phase() == UpdatePhase::Running) {
        // An ignored close event tells Qt to leave the window open.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// accept() and reject() both end in done(), so this one test covers the buttons and calls from
// code as well. A caller that wants to close the sheet during the running phase gets no effect.
void UpdateSheet::done(int result)
{
    if (m_store->phase() == UpdatePhase::Running)
        return;
    QDialog::done(result);
}

// Replaces the whole content with widgets made from the store's present state. Nothing in the old
// widgets survives, so whatever must outlast a rebuild has to live in the store or in a member.
void UpdateSheet::render()
{
    setFixedSize(updateSheetSize(m_store->phase()));
    // These point into the screen that is about to be deleted. The make functions below set them
    // again where the new screen has such a part; otherwise they stay null, which renderLog() and
    // the focus choice test for.
    m_close = nullptr;
    m_logArea = nullptr;
    m_logRows = nullptr;
    if (m_screen) {
        // render() may be running inside the click handler of a button on this very screen, so the
        // screen must not be deleted at once. Hiding it keeps it from showing beside its successor
        // until the event loop deletes it.
        m_screen->hide();
        m_screen->deleteLater();
    }
    // takeAt() hands over the layout item but leaves its widget alive, so the header and divider
    // are released here separately. The old screen is skipped because its deletion is already
    // scheduled.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (item->widget() && item->widget() != m_screen)
            item->widget()->deleteLater();
        delete item;
    }
    m_layout->addWidget(makeHeader());
    m_layout->addWidget(makeDivider(this));
    switch (m_store->phase()) {
    case UpdatePhase::Check:
        m_screen = makeCheckScreen();
        break;
    case UpdatePhase::Confirm:
        m_screen = makeConfirmScreen();
        break;
    case UpdatePhase::Running:
        m_screen = makeRunningScreen();
        break;
    case UpdatePhase::Done:
        m_screen = makeDoneScreen();
        break;
    }
    m_layout->addWidget(m_screen, 1);
    // Taking over the count first makes renderLog() see no change, so the rebuilt list is filled
    // without a scroll to its end; only entries that arrive later cause one.
    m_logCount = m_store->log().size();
    renderLog();
    // Each screen starts with the keyboard on its main button, else on Close, else on the log
    // (the running screen has no button); the screen before went with its focused control.
    QWidget *focus = nullptr;
    // Only prominentButton() makes a default button, and a screen has at most one. The result
    // stays null while checking, when up to date, after a failed check and while running.
    for (QPushButton *button : m_screen->findChildren<QPushButton *>())
        if (button->isDefault())
            focus = button;
    if (!focus)
        focus = m_close;
    if (!focus)
        focus = m_logArea;
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);
}

QWidget *UpdateSheet::makeHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    auto *icon = new SymbolLabel(QStringLiteral("arrow.triangle.2.circlepath.circle.fill"),
                                 Symbols::pixelSize(TextStyle::Headline), ColorRole::Primary, header);
    row->addWidget(icon);
    row->addWidget(textLabel(tr("Firmware Update"), TextStyle::Headline, ColorRole::Primary, header));
    row->addStretch(1);
    const UpdatePhase phase = m_store->phase();
    // The confirm screen has its own Cancel button, and the running screen must offer no way to
    // close the sheet.
    if (phase == UpdatePhase::Check || phase == UpdatePhase::Done) {
        auto *close = new QToolButton(header);
        close->setObjectName(QStringLiteral("closeButton"));
        close->setAutoRaise(true);
        Symbols::setIcon(close, QStringLiteral("xmark.circle.fill"), ColorRole::Secondary);
        close->setIconSize(QSize(Symbols::pixelSizeForPoints(Theme::pointSize(TextStyle::Title2)),
                                 Symbols::pixelSizeForPoints(Theme::pointSize(TextStyle::Title2))));
        close->setToolTip(tr("Close"));
        close->setAccessibleName(tr("Close"));
        connect(close, &QToolButton::clicked, this, &QDialog::reject);
        row->addWidget(close);
        m_close = close;
    }
    return header;
}

QWidget *UpdateSheet::makeCheckScreen()
{
    auto *screen = new QWidget(this);
    auto *column = new QVBoxLayout(screen);
    column->setSpacing(16);
    const auto &response = m_store->checkResponse();
    // The cases below dereference optionals without testing them again. They rely on this result:
    // Offer means that a response and its available version exist, UpToDate that a response
    // exists, Failed that an error message exists. Keep them in step with updateCheckContent().
    switch (updateCheckContent(response, m_store->errorMessage())) {
    case UpdateCheckContent::Offer: {
        auto *versions = new RoundedPanel(ColorRole::ControlBackground, 1.0, 10, screen);
        auto *panel = new QVBoxLayout(versions);
        panel->setSpacing(12);
        auto *row = new QHBoxLayout;
        auto *current = new QVBoxLayout;
        current->setSpacing(4);
        current->addWidget(textLabel(tr("Current version"), TextStyle::Caption, ColorRole::Secondary, versions));
        QLabel *currentText = lineLabel(QStringLiteral("v") + response->currentVersion, versions);
        currentText->setObjectName(QStringLiteral("currentVersion"));
        currentText->setFont(Theme::monospaced(TextStyle::Title3, QFont::Medium));
        current->addWidget(currentText);
        row->addLayout(current);
        row->addStretch(1);
        row->addWidget(new SymbolLabel(QStringLiteral("arrow.right"), 16, ColorRole::Secondary, versions));
        row->addStretch(1);
        auto *available = new QVBoxLayout;
        available->setSpacing(4);
        QLabel *availableCaption =
            textLabel(tr("Available version"), TextStyle::Caption, ColorRole::Secondary, versions);
        availableCaption->setAlignment(Qt::AlignRight);
        available->addWidget(availableCaption);
        QLabel *availableText = lineLabel(QStringLiteral("v") + *response->availableVersion, versions, Qt::AlignRight);
        availableText->setObjectName(QStringLiteral("availableVersion"));
        availableText->setFont(Theme::monospaced(TextStyle::Title3, QFont::Bold));
        Theme::setForeground(availableText, ColorRole::Orange);
        available->addWidget(availableText);
        row->addLayout(available);
        panel->addLayout(row);
        // Empty for a missing or unreadable release time; the panel then ends with the two
        // versions.
        if (const auto released = updateReleasedText(response->releasedAtUtc, QLocale())) {
            QLabel *label = textLabel(*released, TextStyle::Caption, ColorRole::Secondary, versions);
            label->setObjectName(QStringLiteral("released"));
            label->setAlignment(Qt::AlignRight);
            panel->addWidget(label);
        }
        column->addWidget(versions);
        // A missing list and an empty one are treated alike, so the heading never stands without
        // files below it.
        if (response->changedFiles && !response->changedFiles->isEmpty()) {
            auto *files = new RoundedPanel(ColorRole::ControlBackground, 1.0, 8, screen);
            files->setObjectName(QStringLiteral("changedFiles"));
            auto *list = new QVBoxLayout(files);
            list->setContentsMargins(10, 10, 10, 10);
            list->setSpacing(6);
            list->addWidget(textLabel(tr("Changed files:"), TextStyle::Caption, ColorRole::Secondary, files));
            for (const auto &file : *response->changedFiles) {
                auto *line = new QHBoxLayout;
                QLabel *name = lineLabel(visibleName(file.name), files);
                // Cutting in the middle keeps both the start of a file name and its extension
                // readable. The cast holds because lineLabel() creates an ElidedLabel.
                static_cast<PlainText::ElidedLabel *>(name)->setElideMode(Qt::ElideMiddle);
                name->setFont(Theme::monospaced(TextStyle::Caption));
                line->addWidget(name);
                line->addStretch(1);
                line->addWidget(
                    textLabel(Formatters::byteCount(file.size), TextStyle::Caption, ColorRole::Secondary, files));
                list->addLayout(line);
            }
            column->addWidget(files);
        }
        column->addStretch(1);
        QHBoxLayout *buttons = makeHelpCancelRow(screen);
        const QString updateText = tr("Update to ") + visibleName(*response->availableVersion);
        QPushButton *update = prominentButton(updateText, QStringLiteral("bolt.badge.arrow.down.fill"), screen);
        // The version comes from the adapter and can be of any length. Without the limit a long
        // one would make the button too wide for the row it shares with Help and Cancel.
        fitButtonText(update, updateText, kMaxButtonTextWidth);
        // Only moves on to the safety notice; the installation starts from the button on that
        // screen.
        connect(update, &QPushButton::clicked, this, [this] { m_store->setPhase(UpdatePhase::Confirm); });
        buttons->addWidget(update);
        column->addLayout(buttons);
        break;
    }
    case UpdateCheckContent::UpToDate:
        column->addStretch(1);
        column->addWidget(new SymbolLabel(QStringLiteral("checkmark.circle.fill"), Symbols::pixelSizeForPoints(40),
                                          ColorRole::Green, screen),
                          0, Qt::AlignHCenter);
        column->addWidget(textLabel(tr("Your firmware is up to date"), TextStyle::Headline, ColorRole::Primary, screen),
                          0, Qt::AlignHCenter);
        // Added without a layout alignment, so the label spans the column and can shorten its text
        // to that width; the label centres the text itself.
        column->addWidget(centredLine(QStringLiteral("v") + response->currentVersion, screen));
        column->addStretch(1);
        break;
    case UpdateCheckContent::Failed: {
        column->addStretch(1);
        column->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                          Symbols::pixelSizeForPoints(40), ColorRole::Orange, screen),
                          0, Qt::AlignHCenter);
        QLabel *error = textLabel(*m_store->errorMessage(), TextStyle::Body, ColorRole::Secondary, screen);
        error->setAlignment(Qt::AlignHCenter);
        // The message can be longer than the sheet is wide; wrapping shows all of it where a
        // one-line label would cut it off.
        error->setWordWrap(true);
        column->addWidget(error);
        column->addStretch(1);
        break;
    }
    case UpdateCheckContent::Checking:
        column->addStretch(1);
        column->addWidget(new Spinner(Spinner::Regular, screen), 0, Qt::AlignHCenter);
        column->addWidget(textLabel(tr("Checking for updates…"), TextStyle::Body, ColorRole::Secondary, screen), 0,
                          Qt::AlignHCenter);
        column->addStretch(1);
        break;
    }
    return screen;
}

// "Help", space, "Cancel": the start of the offer's and the confirmation's button rows.
QHBoxLayout *UpdateSheet::makeHelpCancelRow(QWidget *screen)
{
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *help = new QPushButton(tr("Help"), screen);
    // An auto-default button becomes the default one when it gets the focus. Switching this off
    // for Help and Cancel leaves the prominent button as the only default, for Enter and for the
    // search in render().
    help->setAutoDefault(false);
    connect(help, &QPushButton::clicked, this, &UpdateSheet::openHelp);
    buttons->addWidget(help);
    buttons->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), screen);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    // The stretch lies between Help and Cancel, so the main button that the caller appends lands
    // at the right edge, after Cancel.
    return buttons;
}

QWidget *UpdateSheet::makeConfirmScreen()
{
    auto *screen = new QWidget(this);
    auto *column = new QVBoxLayout(screen);
    column->setSpacing(20);
    column->addStretch(1);
    column->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.shield.fill"), Symbols::pixelSizeForPoints(48),
                                      ColorRole::Orange, screen),
                      0, Qt::AlignHCenter);
    column->addWidget(textLabel(tr("Important Safety Notice"), TextStyle::Headline, ColorRole::Primary, screen), 0,
                      Qt::AlignHCenter);
    auto *notice = new RoundedPanel(ColorRole::Orange, 0.08, 12, screen);
    auto *rows = new QVBoxLayout(notice);
    rows->setSpacing(12);
    // QT_TR_NOOP only marks the texts for the translation tools, and the array keeps the
    // untranslated literals. The tr(text) call in the loop looks up the translation, so a new row
    // needs both.
    const std::pair<const char *, const char *> items[] = {
        {"bolt.slash.fill", QT_TR_NOOP("Do not turn off or disconnect the device during the update.")},
        {"network.slash", QT_TR_NOOP("The device will be briefly unreachable during the install phase.")},
        {"hand.raised.fill", QT_TR_NOOP("Do not transfer files during the update.")},
    };
    for (const auto &[symbol, text] : items) {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        QLabel *icon = new SymbolLabel(QLatin1String(symbol), 16, ColorRole::Orange, notice);
        // The symbols differ in width; a fixed column makes the texts start at the same place.
        icon->setFixedWidth(20);
        row->addWidget(icon, 0, Qt::AlignTop);
        QLabel *label = textLabel(tr(text), TextStyle::Callout, ColorRole::Primary, notice);
        label->setWordWrap(true);
        row->addWidget(label, 1, Qt::AlignTop);
        rows->addLayout(row);
    }
    column->addWidget(notice);
    column->addStretch(1);
    QHBoxLayout *buttons = makeHelpCancelRow(screen);
    QPushButton *install = prominentButton(tr("Install Update"), QStringLiteral("bolt.badge.arrow.down.fill"), screen);
    // The update runs on as a job of its own if the sheet closes.
    connect(install, &QPushButton::clicked, this, [this] { launch(m_store, m_store->start()); });
    buttons->addWidget(install);
    column->addLayout(buttons);
    return screen;
}

// Built again whenever the store's state or target version changes, which is how the title gets
// its version and the install note appears and goes.
QWidget *UpdateSheet::makeRunningScreen()
{
    auto *screen = new QWidget(this);
    auto *column = new QVBoxLayout(screen);
    column->setSpacing(16);
    QLabel *title = lineLabel(updateRunningTitle(m_store->targetVersion()), screen);
    title->setFont(Theme::font(TextStyle::Headline));
    title->setObjectName(QStringLiteral("runningTitle"));
    column->addWidget(title);
    auto *bar = new QProgressBar(screen);
    // A range from 0 to 0 puts the bar in its busy mode, which shows activity without claiming a
    // percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(8);
    // Highlight is the colour of the moving part. Only that role is replaced; the rest of the
    // palette stays inherited, and the binding takes the colour from the inherited palette it is
    // given.
    Theme::bindPalette(bar, [](QPalette &own, const QPalette &inherited) {
        own.setColor(QPalette::Highlight, Theme::color(ColorRole::Orange, inherited));
    });
    column->addWidget(bar);
    column->addWidget(makeLogList(), 1);
    if (m_store->currentState() == QLatin1String("installing")) {
        auto *note = new QWidget(screen);
        note->setObjectName(QStringLiteral("installNote"));
        auto *row = new QHBoxLayout(note);
        row->setContentsMargins(8, 0, 8, 0);
        row->setSpacing(6);
        row->addWidget(new SymbolLabel(QStringLiteral("info.circle.fill"), 14, ColorRole::Orange, note));
        row->addWidget(textLabel(tr("The device may be briefly unreachable — this is normal."), TextStyle::Caption,
                                 ColorRole::Secondary, note),
                       1);
        column->addWidget(note);
    } else {
        // A stretch of 0 claims no space, so the log, added with stretch 1, gets the height that
        // is left.
        column->addStretch(0);
    }
    return screen;
}

QWidget *UpdateSheet::makeDoneScreen()
{
    auto *screen = new QWidget(this);
    auto *column = new QVBoxLayout(screen);
    column->setSpacing(16);
    column->addStretch(1);
    if (m_store->isFinishedSuccessfully()) {
        column->addWidget(new SymbolLabel(QStringLiteral("checkmark.circle.fill"), Symbols::pixelSizeForPoints(48),
                                          ColorRole::Green, screen),
                          0, Qt::AlignHCenter);
        column->addWidget(textLabel(tr("Update successful"), TextStyle::Headline, ColorRole::Primary, screen), 0,
                          Qt::AlignHCenter);
        // Without a known target version the heading stands alone, since the sentence would have a
        // gap in it.
        if (!m_store->targetVersion().isEmpty()) {
            QLabel *version =
                centredLine(tr("Version ") + m_store->targetVersion() + tr(" has been installed."), screen);
            version->setObjectName(QStringLiteral("installedVersion"));
            column->addWidget(version);
        }
    } else {
        column->addWidget(new SymbolLabel(QStringLiteral("xmark.circle.fill"), Symbols::pixelSizeForPoints(48),
                                          ColorRole::Red, screen),
                          0, Qt::AlignHCenter);
        column->addWidget(textLabel(tr("Update failed"), TextStyle::Headline, ColorRole::Primary, screen), 0,
                          Qt::AlignHCenter);
        // A failure may come without a message; the heading and the log then have to explain it.
        if (m_store->errorMessage()) {
            QLabel *error = textLabel(*m_store->errorMessage(), TextStyle::Body, ColorRole::Secondary, screen);
            error->setObjectName(QStringLiteral("doneError"));
            error->setAlignment(Qt::AlignHCenter);
            error->setWordWrap(true);
            column->addWidget(error);
        }
    }
    column->addWidget(makeLogList());
    column->addStretch(1);
    auto *buttons = new QHBoxLayout;
    auto *save = new QPushButton(tr("Save Log…"), screen);
    save->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, &UpdateSheet::saveLog);
    buttons->addWidget(save);
    buttons->addStretch(1);
    QPushButton *doneButton = prominentButton(tr("Done"), QString(), screen, false);
    // accept() ends in done(), which lets the sheet close because the phase is no longer Running.
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(doneButton);
    column->addLayout(buttons);
    return screen;
}

// Creates an empty list and stores it in m_logArea and m_logRows; render() fills it through
// renderLog() once the screen is in place. As the members hold one list, a screen may call this
// only once.
QWidget *UpdateSheet::makeLogList()
{
    // The sheet is only the first parent. Adding the area to the screen's layout makes it a child
    // of the screen, and it is deleted along with it.
    m_logArea = new QScrollArea(this);
    m_logArea->setObjectName(QStringLiteral("updateLog"));
    m_logArea->setAccessibleName(tr("Update log"));
    m_logArea->setMaximumHeight(160);
    m_logArea->setWidgetResizable(true);
    m_logArea->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the width for the messages constant, so their line breaks
    // do not move when the list grows past 160 pixels.
    m_logArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new RoundedPanel(ColorRole::TextBackground, 0.5, 8, m_logArea);
    m_logRows = new QVBoxLayout(content);
    m_logRows->setContentsMargins(10, 10, 10, 10);
    m_logRows->setSpacing(4);
    m_logArea->setWidget(content);
    return m_logArea;
}

void UpdateSheet::renderLog()
{
    // The check and confirm screens have no log list, yet the store may still report log changes
    // while they show.
    if (!m_logRows)
        return;
    // The rows are all made anew, not just appended, because an existing entry can change too, for
    // example from Active to Done. The closing stretch is an item without a widget, hence the
    // test.
    while (QLayoutItem *item = m_logRows->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    QWidget *content = m_logArea->widget();
    for (const UpdateLogEntry &entry : m_store->log()) {
        auto *row = new QWidget(content);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        QLabel *time = PlainText::label(m_store->timeLabel(entry), row);
        time->setFont(Theme::monospaced(TextStyle::Caption));
        Theme::setForeground(time, ColorRole::Tertiary);
        // A fixed width and right alignment keep the times in one column, whatever their number of
        // digits.
        time->setFixedWidth(36);
        time->setAlignment(Qt::AlignRight | Qt::AlignTop);
        line->addWidget(time, 0, Qt::AlignTop);
        QWidget *mark = nullptr;
        if (entry.state == UpdateLogEntry::State::Active) {
            auto *spinner = new Spinner(Spinner::Mini, row);
            spinner->setFixedSize(14, 14);
            mark = spinner;
        } else {
            const bool ok = entry.state == UpdateLogEntry::State::Done;
            mark = new SymbolLabel(ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
                                   12, ok ? ColorRole::Green : ColorRole::Red, row);
        }
        // The 14-pixel spinner and the 12-pixel symbol share a 16-pixel column, so a message does
        // not shift when its entry is finished.
        mark->setFixedWidth(16);
        line->addWidget(mark, 0, Qt::AlignTop);
        QLabel *message =
            textLabel(entry.message, TextStyle::Caption,
                      entry.state == UpdateLogEntry::State::Error ? ColorRole::Red : ColorRole::Primary, row);
        message->setWordWrap(true);
        line->addWidget(message, 1);
        m_logRows->addWidget(row);
    }
    // Takes up the spare height, so a few rows sit at the top instead of spreading over the area.
    m_logRows->addStretch(1);
    // Scroll to the newest entry only when the number of entries changed.
    const qsizetype count = m_store->log().size();
    // An entry that merely changes state, say with 3 entries before and after, leaves the user's
    // scroll position alone; going from 3 to 4 scrolls to the end.
    if (count != m_logCount && count > 0) {
        QPointer<QScrollArea> area(m_logArea);
        // The new rows are not laid out yet, so the scroll bar still has its old maximum; the zero
        // timer waits for the event loop to catch up. A render() in between can replace the area,
        // which the guarded pointer detects, and the timer is dropped if the sheet is destroyed.
        QTimer::singleShot(0, this, [area] {
            if (area)
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        });
    }
    m_logCount = count;
}

void UpdateSheet::openHelp()
{
    // An address set on the sheet takes precedence over the configured one. If no page URL can be
    // made from it, the user gets an explanation instead of a button that does nothing.
    const std::optional<QUrl> url = helpPageUrl(m_helpAddress.value_or(configuredHelpAddress()), QStringLiteral("ota"));
    if (!url)
        Alert::message(this, helpNotConfiguredTitle(), helpNotConfiguredText());
    else if (m_openUrl)
        m_openUrl(*url);
}

void UpdateSheet::saveLog()
{
    // The saver reports through a callback, and the sheet may be gone by then; the guarded pointer
    // makes the callback do nothing in that case.
    QPointer<UpdateSheet> self(this);
    TextFileSaver::save(this, tr("Save Log"), UpdateStore::suggestedLogFileName(), m_store->buildLogText(),
                        [self](std::optional<VoidResult> result) {
                            // Only a result that holds an error raises an alert; an empty optional
                            // and a successful save both pass silently.
                            if (self && result && !*result)
                                Alert::message(self, tr("The log could not be saved"), result->error().message);
                        });
}

} // namespace loomcast
