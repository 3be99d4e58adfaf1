/*
 * Computes the texts, symbols, widths and drop decisions of the browser screen from the listing,
 * selection and upload rows handed in, and keeps no state between calls. selectedSingleItem is the
 * shared test for "one listed item": the side panel, the delete title and the download tooltip
 * build on it. currentUploadPath decides in the same way whether uploadFailureText may speak.
 * encodeRemoteItems writes the drag payload that planDrop reads back, so the two must agree on its
 * JSON keys.
 */
#include "browser_ui/FileBrowserModel.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "common/VisibleName.h"
#include "ui_kit/Formatters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace loomcast::browser_model {

namespace {
QString tr(const char *text)
{
    // Free functions have no tr() of their own, so the context is named by hand; a text filed
    // under another context in the translation files stays untranslated.
    return QCoreApplication::translate("FileBrowserView", text);
}
} // namespace

QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // No dot, a leading dot and a trailing dot all count as no extension: "rose", ".pes" and
    // "rose." give "", while "Rose.PES" gives "pes" and "a.tar.gz" gives "gz".
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1).toLower();
}

QString fileKindSymbol(const QString &name)
{
    // A leading dot does start an extension here, unlike in extensionOf: ".pdf" gets the PDF
    // symbol.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    // Entries must be lower case, because the extension is lowered before the lookup.
    static const QSet<QString> designs{"pes", "dst", "exp", "jef", "vp3", "vp4", "hus", "xxx", "sew", "vip"};
    static const QSet<QString> pictures{"jpg", "jpeg", "png", "gif", "tiff", "bmp", "heic"};
    static const QSet<QString> archives{"zip", "tar", "gz", "7z"};
    if (designs.contains(ext))
        return QStringLiteral("wand.and.stars");
    if (pictures.contains(ext))
        return QStringLiteral("photo");
    if (ext == u"pdf")
        return QStringLiteral("doc.richtext");
    if (archives.contains(ext))
        return QStringLiteral("archivebox");
    return QStringLiteral("doc");
}

QList<RemoteFileItem> displayedItems(const QList<RemoteFileItem> &items, bool showAuxiliaryFiles)
{
    if (showAuxiliaryFiles)
        return items;
    QList<RemoteFileItem> shown;
    const auto &companions = FileBrowserStore::companionExtensions();
    for (const RemoteFileItem &item : items) {
        // Folders stay even when their name ends in a companion extension, since their contents
        // would otherwise be out of reach.
        if (!item.isDirectory && companions.contains(extensionOf(item.name)))
            continue;
        shown.append(item);
    }
    return shown;
}

std::optional<RemoteFileItem> selectedSingleItem(const QSet<QString> &selection, const QList<RemoteFileItem> &items)
{
    if (selection.size() != 1)
        return std::nullopt;
    const QString path = *selection.cbegin();
    for (const RemoteFileItem &item : items) {
        if (item.path == path)
            return item;
    }
    return std::nullopt;
}

std::optional<RemoteFileItem> previewItem(const QSet<QString> &selection, const QList<RemoteFileItem> &items,
                                          const std::function<bool(const QString &)> &isPreviewable)
{
    const auto item = selectedSingleItem(selection, items);
    if (!item || item->isDirectory)
        return std::nullopt;
    const QString ext = extensionOf(item->name);
    // An empty isPreviewable is allowed and must be tested first, because calling an empty
    // std::function throws; pictures and "inf" files still qualify without it.
    if ((isPreviewable && isPreviewable(item->name)) || FileBrowserStore::previewImageExtensions().contains(ext) ||
        ext == u"inf")
        return item;
    return std::nullopt;
}

QString deleteSelectionTitle(const QSet<QString> &selection, const QList<RemoteFileItem> &items)
{
    // Several selected paths, or a single one that is not in items, fall through to the count.
    if (const auto item = selectedSingleItem(selection, items))
        return deleteItemTitle(item);
    return tr("Delete %1 items?").arg(selection.size());
}

QString deleteItemTitle(const std::optional<RemoteFileItem> &item)
{
    if (!item)
        return {};
    return tr("Delete \"%1\"?").arg(visibleName(item->name));
}

QString unsafeNameMessage(const QString &name)
{
    return tr("The filename \"%1\" contains special characters (such as umlauts) that may not be supported by all "
              "embroidery machines. Consider renaming it using only letters, numbers, hyphens and underscores.")
        .arg(visibleName(name));
}

QString companionMessage(const QList<QUrl> &companionURLs)
{
    QStringList names;
    // Only the last path component is shown, so "/a/rose.inf" reads "rose.inf".
    for (const QUrl &url : companionURLs)
        names.append(QFileInfo(url.path()).fileName());
    return tr("The following companion files were found that your embroidery machine may need:\n\n%1\n\nWould you "
              "like to upload them as well?")
        .arg(names.join(QStringLiteral(", ")));
}

QString downloadTooltip(const QSet<QString> &selection, const QList<RemoteFileItem> &items)
{
    const auto item = selectedSingleItem(selection, items);
    // Several selected items keep the plain "Download", even with folders among them.
    return item && item->isDirectory ? tr("Download as ZIP") : tr("Download");
}

double overallUploadProgress(const QList<UploadItem> &uploads)
{
    // Also keeps the division below away from zero.
    if (uploads.isEmpty())
        return 0.0;
    double sum = 0.0;
    for (const UploadItem &row : uploads)
        sum += row.progress;
    // Each row weighs the same whatever its file size: rows at 1.0 and 0.5 give 0.75.
    return sum / double(uploads.size());
}

std::optional<QString> currentUploadPath(const QList<UploadItem> &uploads)
{
    for (const UploadItem &row : uploads) {
        if (!row.done && !row.failed)
            return row.displayPath;
    }
    return std::nullopt;
}

QString uploadCounter(const QList<UploadItem> &uploads)
{
    // Rows not done, failed ones included: a failed file was not delivered.
    qsizetype open = 0;
    for (const UploadItem &row : uploads)
        open += row.done ? 0 : 1;
    // With one row done, one failed and one running this reads "2 / 3".
    return tr("%1 / %2").arg(open).arg(uploads.size());
}

std::optional<QString> uploadFailureText(const QList<UploadItem> &uploads)
{
    // A row still open takes precedence, so failures are reported only after the rest has ended.
    if (currentUploadPath(uploads))
        return std::nullopt;
    QStringList failed;
    for (const UploadItem &row : uploads) {
        // A row flagged both failed and done counts as done, as in uploadCounter.
        if (row.failed && !row.done)
            failed.append(row.displayPath);
    }
    if (failed.isEmpty())
        return std::nullopt;
    if (failed.size() == 1)
        return tr("Failed: %1").arg(failed.first());
    // translate() fills %n and picks the plural form, then arg() puts in the path: three failures
    // give the first path and "2 more".
    return QCoreApplication::translate("FileBrowserView", "Failed: %1 and %n more", nullptr, int(failed.size() - 1))
        .arg(failed.first());
}

QList<std::pair<QString, QString>> gridDetailRows(const EmbroideryMetadata &metadata, const QLocale &locale)
{
    QList<std::pair<QString, QString>> rows;
    // A width without a height, or the reverse, gives no size row; both figures are rounded to
    // whole millimetres.
    if (metadata.widthMM > 0 && metadata.heightMM > 0)
        rows.append({QCoreApplication::translate("FileGridCell", "Size"),
                     QString::asprintf("%.0f × %.0f mm", double(metadata.widthMM), double(metadata.heightMM))});
    if (metadata.colorCount > 0)
        rows.append({QCoreApplication::translate("FileGridCell", "Colors"), QString::number(metadata.colorCount)});
    if (metadata.stitchCount > 0)
        rows.append({QCoreApplication::translate("FileGridCell", "Stitches"),
                     Formatters::grouped(metadata.stitchCount, locale)});
    return rows;
}

int gridColumnWidth(int width)
{
    constexpr int minimum = 130, maximum = 170, spacing = 16;
    // n columns need only n - 1 gaps, so one spacing is added before dividing. A width of 600
    // gives 616 / 146 = 4 columns of (600 - 48) / 4 = 138.
    const int columns = std::max(1, (width + spacing) / (minimum + spacing));
    // The clamp wins over the fit: a width of 100 still gives one column of 130, and 250 gives one
    // of 170.
    return std::clamp((width - spacing * (columns - 1)) / columns, minimum, maximum);
}

bool isTowelDay(const QDate &today)
{
    return today.isValid() && today.month() == 5 && today.day() == 25;
}

QString quoteLanguage(const QLocale &locale)
{
    // Only the language is compared, so Austrian and Swiss German locales also give "de".
    return locale.language() == QLocale::German ? QStringLiteral("de") : QStringLiteral("en");
}

QStringList dragPaths(const RemoteFileItem &item, const QSet<QString> &selection)
{
    if (!selection.contains(item.path))
        return {item.path};
    QStringList paths(selection.begin(), selection.end());
    // A QSet has no fixed order; sorting gives the same selection the same payload each time.
    paths.sort();
    return paths;
}

QByteArray encodeRemoteItems(const QString &endpoint, const QStringList &paths)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("endpoint"), endpoint},
                                     {QStringLiteral("paths"), QJsonArray::fromStringList(paths)}})
        .toJson(QJsonDocument::Compact);
}

DropPlan planDrop(const QString &endpoint, const QByteArray &remoteItems, const QList<QUrl> &urls,
                  const std::optional<QString> &targetFolder)
{
    DropPlan plan;
    // Remote items dropped outside a folder skip this branch and are judged by their URLs alone.
    if (targetFolder && !remoteItems.isEmpty()) {
        // Malformed JSON yields an empty object whose endpoint reads as "". That would equal an
        // empty endpoint, hence the extra test for one; in both cases the plan keeps its default,
        // Refuse, and local URLs in the same drop are not considered.
        const QJsonObject object = QJsonDocument::fromJson(remoteItems).object();
        // Only drags of this browser's adapter become moves.
        if (object.value(QStringLiteral("endpoint")).toString() != endpoint || endpoint.isEmpty())
            return plan;
        for (const QJsonValue &value : object.value(QStringLiteral("paths")).toArray()) {
            const QString path = value.toString();
            // The added slash limits the test to real ancestors: "/a" cannot move into "/a/b", but
            // "/a/b" can move into "/a/bc". Values that are not strings read as "" and are
            // skipped.
            if (path.isEmpty() || path == *targetFolder || targetFolder->startsWith(path + u'/'))
                continue;
            plan.paths.append(path);
        }
        // A drop whose paths were all skipped is refused instead of becoming an empty move.
        plan.kind = plan.paths.isEmpty() ? DropPlan::Refuse : DropPlan::Move;
        return plan;
    }
    for (const QUrl &url : urls) {
        // Web links and other URLs that are not local are dropped from the plan.
        if (url.isLocalFile())
            plan.urls.append(url);
    }
    plan.kind = plan.urls.isEmpty() ? DropPlan::Refuse : DropPlan::Upload;
    return plan;
}

} // namespace loomcast::browser_model
