#pragma once

// Pure view-model functions of the file browser screen: what the content shows, which item the
// side panel is about, the dialog titles and the upload panel's values. No widgets here.
//
//     auto shown = browser_model::displayedItems(store.items(), showAuxiliary);
//     auto panel = browser_model::previewItem(store.selection(), store.items(), isPreviewable);

#include "adapter_api/FileRecords.h"
#include "browser/FileBrowserStore.h"
#include "embroidery/EmbroideryMetadata.h"

#include <QDate>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace loomcast::browser_model {

// Lower-cased extension of a file name (text after the last dot; "" when none).
QString extensionOf(const QString &name);

// The symbol of a file by its extension (folders always show "folder.fill").
QString fileKindSymbol(const QString &name);

// The detail lines of a design's grid tile, each shown only when its figure is above zero:
// ("Size", "100 × 81 mm"), ("Colors", "3"), ("Stitches", "12,345" grouped by `locale`).
QList<std::pair<QString, QString>> gridDetailRows(const EmbroideryMetadata &metadata,
                                                  const QLocale &locale = QLocale());

// The items as the content shows them: companion files left out unless `showAuxiliaryFiles`.
QList<RemoteFileItem> displayedItems(const QList<RemoteFileItem> &items, bool showAuxiliaryFiles);

// The one selected item, when exactly one path is selected and it is listed (folders too).
std::optional<RemoteFileItem> selectedSingleItem(const QSet<QString> &selection, const QList<RemoteFileItem> &items);

// The item of the side panel: one selected file that is a previewable design (`isPreviewable`
// on its name), a picture or an ".inf" thread list.
std::optional<RemoteFileItem> previewItem(const QSet<QString> &selection, const QList<RemoteFileItem> &items,
                                          const std::function<bool(const QString &)> &isPreviewable);

// "Delete "rose.pes"?" for one listed item, else "Delete N items?".
QString deleteSelectionTitle(const QSet<QString> &selection, const QList<RemoteFileItem> &items);
QString deleteItemTitle(const std::optional<RemoteFileItem> &item);
QString unsafeNameMessage(const QString &name);
QString companionMessage(const QList<QUrl> &companionURLs);

// The tooltip of the download button.
QString downloadTooltip(const QSet<QString> &selection, const QList<RemoteFileItem> &items);

// Upload panel: mean progress (0 for no rows), the first row still running, "%1 / %2".
double overallUploadProgress(const QList<UploadItem> &uploads);
std::optional<QString> currentUploadPath(const QList<UploadItem> &uploads);
// "not done / all": failed rows count as not done.
QString uploadCounter(const QList<UploadItem> &uploads);
// What the panel says in place of the current row when none is running but some failed:
// "Failed: <first failed path>" (and how many more); nothing otherwise.
std::optional<QString> uploadFailureText(const QList<UploadItem> &uploads);

// Grid: as many columns of 130–170 as fit in `width` with 16 between them; the column width.
int gridColumnWidth(int width);

// Quote banner: 25 May; "de" for a German locale, else "en".
bool isTowelDay(const QDate &today);
QString quoteLanguage(const QLocale &locale);

// --- Drag and drop ---
// This program's own drag type: {"endpoint": …, "paths": […]} as JSON.
inline constexpr char remoteItemsMimeType[] = "application/x-loomcast-remote-items";

// The paths a drag of `item` carries: the whole selection when the item is selected, else the item.
QStringList dragPaths(const RemoteFileItem &item, const QSet<QString> &selection);
QByteArray encodeRemoteItems(const QString &endpoint, const QStringList &paths);

struct DropPlan
{
    enum Kind { Refuse, Move, Upload } kind = Refuse;
    QStringList paths; // Move: remote paths to move into the target
    QList<QUrl> urls;  // Upload: local files
};
// What a drop does: on a folder (`targetFolder` set), remote items of this adapter (`endpoint`)
// move into it, except the folder itself and its ancestors; otherwise local files upload. Remote
// items of another endpoint and plain text never move.
DropPlan planDrop(const QString &endpoint, const QByteArray &remoteItems, const QList<QUrl> &urls,
                  const std::optional<QString> &targetFolder);

} // namespace loomcast::browser_model
