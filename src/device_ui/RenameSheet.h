#pragma once

// The "Edit device name" sheet and the two operations that run when it closes:
//
//     view->setSheetFactory(DevicesView::Sheet::Rename, makeRenameSheet);
//
// The sheet edits the view's `renameText`; "Save" runs saveRename, "Reset" resetRename. Both
// run on the device store (they finish even when the sheet and the view are gone). The sheet
// stays open while the adapter is asked: a success closes it, a refusal keeps it open with the
// typed name and the reason. Once the sheet is closed, the outcome goes to the store's status
// line or the view's information alert.

#include "common/Result.h"
#include "devices/DiscoveredDevice.h"

#include <QString>

#include <functional>

class QDialog;

namespace loomcast {

class DevicesView;

struct RenameErrorTexts
{
    QString title;
    QString message;
    bool operator==(const RenameErrorTexts &) const = default;
};

// From an adapter's error code ("display_name_too_long", …; blanks around it are ignored).
RenameErrorTexts deviceNameErrorTexts(const QString &code);
// From a failed connection (time-out, host not found, cannot connect, others).
QString networkErrorMessage(const Error &error);
// From any failure of DeviceStore::setDisplayName.
RenameErrorTexts renameErrorTexts(const Error &error);

// The sentence the sheet shows under its field for a failure ("Name is too long. Please use …").
QString renameRefusalText(const Error &error);

QDialog *makeRenameSheet(const DiscoveredDevice &device, DevicesView *view);

// The open sheet's part in an outcome: true when it took it (it was still open).
using RenameOutcome = std::function<bool(const VoidResult &)>;
// Saves the view's trimmed `renameText` for `host` (blank: resets the name).
void saveRename(DevicesView *view, const QString &host, RenameOutcome sheet = {});
// Asks the adapter to drop its custom name.
void resetRename(DevicesView *view, const QString &host, RenameOutcome sheet = {});

} // namespace loomcast
