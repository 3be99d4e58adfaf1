/*
 * Lets the user change or drop an adapter's display name and turns failures into readable
 * sentences. The sheet writes each edit into the view's rename text; Save and Reset both end in
 * one helper that starts the store's request and reports its result. That result is offered to the
 * sheet through a callback that tells whether it was still open, and a failure the sheet did not
 * take goes to the view's alert. The request can outlast both sheet and view, so the callbacks
 * hold guarded pointers and test them before use.
 */
#include "RenameSheet.h"

#include "DevicesView.h"
#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/LoomAPIClientError.h"
#include "common/Async.h"
#include "common/VisibleName.h"
#include "devices/DeviceStore.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/Theme.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace loomcast {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("RenameSheet", text);
}

QString couldNotRename()
{
    return tr("Could not rename device");
}

// Runs setDisplayName on the store and reports: into the open sheet when it takes the outcome,
// else into the view (if it still exists). A success is said on the status line in any case.
void runRename(DevicesView *view, const QString &host, std::optional<QString> name, RenameOutcome sheet)
{
    QPointer<DeviceStore> store = view->store();
    if (!store)
        return;
    QPointer<DevicesView> guard = view;
    // Read before the next statement moves `name` away; the callback needs it to choose its
    // wording.
    const bool reset = !name.has_value();
    launch(store, store->setDisplayName(std::move(name), host),
           [store, guard, reset, sheet = std::move(sheet)](VoidResult result) {
               if (result) {
                   // Only a successful reset clears the view's text; after a failed one the typed
                   // name stays.
                   if (reset && guard)
                       guard->setRenameText(QString());
                   if (store)
                       store->setStatus(reset ? tr("Device name reset.") : tr("Saved device name."),
                                        StatusType::success, StatusKind::rename);
               }
               // Comes after the status line, so a success is said there whether or not the sheet
               // is open. An empty callback, the default of saveRename and resetRename, counts as
               // not taken.
               if (sheet && sheet(result))
                   return;
               if (!result && guard) {
                   const RenameErrorTexts texts = renameErrorTexts(result.error());
                   guard->showInfo(texts.title, texts.message);
               }
           });
}

} // namespace

// Codes are matched exactly after trimming, case included. A code without an entry becomes the
// message itself: "disk_full" gives "Could not rename device" with "disk_full" as its message.
RenameErrorTexts deviceNameErrorTexts(const QString &code)
{
    const QString c = code.trimmed();
    if (c == u"invalid_name_chars")
        return {tr("Invalid name"), tr("Only letters (A\u2013Z), numbers (0\u20139), spaces, hyphens (-) and "
                                       "underscores (_) are allowed.")};
    if (c == u"display_name_too_long")
        return {tr("Name is too long"), tr("Please use at most 18 characters.")};
    if (c == u"empty_display_name")
        return {tr("Invalid name"), tr("Please enter a name or use Reset.")};
    if (c == u"invalid_json")
        return {couldNotRename(), tr("The request was invalid. Please try again.")};
    if (c == u"state_dir_error")
        return {couldNotRename(), tr("The device could not prepare its storage.")};
    if (c == u"write_devicename_failed")
        return {couldNotRename(), tr("The device could not save the name. Please try again.")};
    if (c == u"read_devicename_failed")
        return {tr("Could not load device name"), tr("The device could not read its saved name.")};
    if (c.isEmpty())
        return {couldNotRename(), tr("An unknown error occurred.")};
    return {couldNotRename(), c};
}

// Three failures have a sentence of their own; any other passes on the error's message unchanged.
QString networkErrorMessage(const Error &error)
{
    if (error.isTimedOut())
        return tr("The device did not respond in time. Please try again.");
    if (error.is(Error::Domain::Transport, LoomAPIClientError::hostNotFound))
        return tr("Could not find the device on the network.");
    if (error.is(Error::Domain::Transport, LoomAPIClientError::cannotConnect))
        return tr("Could not connect to the device. Make sure it is online and in the same Wi-Fi.");
    return error.message;
}

// The adapter's own errors are sorted out before the network test. For an Http failure the message
// holds the adapter's code, which deviceNameErrorTexts translates; kinds without a case leave the
// switch and reach the two general returns at the end.
RenameErrorTexts renameErrorTexts(const Error &error)
{
    if (error.domain == Error::Domain::AdapterHttp) {
        switch (error.kind) {
        case Error::Kind::Http:
            return deviceNameErrorTexts(error.message);
        case Error::Kind::InvalidAddress:
            return {couldNotRename(), tr("The device address is invalid.")};
        case Error::Kind::InvalidResponse:
            return {couldNotRename(), tr("The device returned an invalid response.")};
        case Error::Kind::Decoding:
            return {couldNotRename(), tr("Could not read the device response.")};
        default:
            break;
        }
    }
    if (LoomAPIClientError::isNetwork(error))
        return {couldNotRename(), networkErrorMessage(error)};
    return {couldNotRename(), error.message};
}

QString renameRefusalText(const Error &error)
{
    const RenameErrorTexts texts = renameErrorTexts(error);
    // Both texts go in with one call, so a "%1" inside an adapter's message is not taken for a
    // placeholder. "display_name_too_long" gives "Name is too long. Please use at most 18
    // characters."
    return tr("%1. %2").arg(texts.title, texts.message);
}

void saveRename(DevicesView *view, const QString &host, RenameOutcome sheet)
{
    // The field shows the name's invisible characters as marks: those left in it are the
    // characters again, so an unchanged field saves the adapter's own name.
    const QString trimmed = nameFromEdited(view->renameText()).trimmed();
    // A name made of blanks trims to nothing and becomes a reset, so the adapter is not sent an
    // empty name from here.
    if (trimmed.isEmpty()) {
        resetRename(view, host, std::move(sheet));
        return;
    }
    runRename(view, host, trimmed, std::move(sheet));
}

void resetRename(DevicesView *view, const QString &host, RenameOutcome sheet)
{
    // A missing value, not an empty string, is what runRename takes for a reset; it also selects
    // the status text.
    runRename(view, host, std::nullopt, std::move(sheet));
}

// The field starts from the view's rename text and not from `device`, so that text has to be set
// before the sheet is made. Only the host is taken from `device`.
QDialog *makeRenameSheet(const DiscoveredDevice &device, DevicesView *view)
{
    auto *sheet = new QDialog(view);
    sheet->setObjectName(QStringLiteral("renameSheet"));
    sheet->setWindowTitle(tr("Edit device name"));
    sheet->setFixedWidth(400);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto *title = new QLabel(tr("Edit device name"), sheet);
    title->setFont(Theme::font(TextStyle::Headline));
    layout->addWidget(title);

    auto *fieldBox = new QVBoxLayout;
    fieldBox->setSpacing(6);
    QLabel *host = PlainText::label(device.host, sheet);
    host->setObjectName(QStringLiteral("renameHost"));
    host->setFont(Theme::font(TextStyle::Caption));
    Theme::setForeground(host, ColorRole::Secondary);
    fieldBox->addWidget(host);
    auto *field = new QLineEdit(view->renameText(), sheet);
    field->setObjectName(QStringLiteral("renameField"));
    field->setPlaceholderText(tr("Display name (optional)"));
    field->setAccessibleName(tr("Device name"));
    fieldBox->addWidget(field);
    // Why the adapter refused the name; the sheet stays open with the typed text above it.
    QLabel *refusal = PlainText::label(QString(), sheet);
    refusal->setObjectName(QStringLiteral("renameRefusal"));
    refusal->setWordWrap(true);
    refusal->setFont(Theme::font(TextStyle::Caption));
    Theme::setForeground(refusal, ColorRole::Red);
    refusal->hide();
    fieldBox->addWidget(refusal);
    layout->addLayout(fieldBox);

    auto *hint =
        new QLabel(tr("The display name is only used inside Loomcast. The actual hostname stays unchanged."), sheet);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setFont(Theme::font(TextStyle::Caption));
    Theme::setForeground(hint, ColorRole::Secondary);
    layout->addWidget(hint);

    auto *buttons = new QHBoxLayout;
    auto *reset = new QPushButton(tr("Reset"), sheet);
    reset->setFlat(true);
    Theme::setForeground(reset, ColorRole::Red);
    auto *cancel = new QPushButton(tr("Cancel"), sheet);
    auto *save = new QPushButton(tr("Save"), sheet);
    // Push buttons in a dialog are auto-default: with the focus on one of these, Return would
    // press it instead of Save.
    for (QPushButton *b : {reset, cancel})
        b->setAutoDefault(false);
    save->setDefault(true); // Return in the field saves
    buttons->addWidget(reset);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);

    // saveRename reads the view's text and not the field, so each edit has to be carried over.
    QObject::connect(field, &QLineEdit::textChanged, view, [view](const QString &t) { view->setRenameText(t); });
    QPointer<DevicesView> guard = view;
    const QString hostName = device.host;
    // While the adapter is asked, "Save" and "Reset" wait; "Cancel" closes the sheet, and the
    // outcome is then said where the sheet would have said it (status line or alert).
    auto busy = [save, reset](bool on) {
        save->setEnabled(!on);
        reset->setEnabled(!on);
    };
    QPointer<QDialog> open = sheet;
    // runRename calls this when the result is in. False means that the sheet is closed or deleted
    // and the result has to be told elsewhere. `refusal` and `field` are plain pointers to
    // children of the sheet, so they may be touched only after the test of `open`.
    RenameOutcome outcome = [open, refusal, field, busy](const VoidResult &result) {
        if (!open || !open->isVisible())
            return false;
        busy(false);
        if (result) {
            open->accept();
            return true;
        }
        refusal->setText(renameRefusalText(result.error()));
        refusal->show();
        // The hidden label took no room; the sheet has to grow for the wrapped refusal.
        open->adjustSize();
        field->setFocus(Qt::OtherFocusReason);
        return true;
    };
    // Save and Reset both ask the adapter: the sheet waits, without an earlier refusal.
    for (const auto &[button, ask] : {std::pair{save, &saveRename}, std::pair{reset, &resetRename}}) {
        // The request gets its own copy of `outcome`, which therefore stays valid when the sheet
        // and this connection are gone.
        QObject::connect(button, &QPushButton::clicked, sheet, [guard, hostName, busy, outcome, refusal, ask] {
            if (!guard)
                return;
            busy(true);
            refusal->hide();
            ask(guard, hostName, outcome);
        });
    }
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    // Typing goes into the field at once.
    QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
    return sheet;
}

} // namespace loomcast
