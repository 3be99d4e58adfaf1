// Downloads from the adapter to local files: single files, designs with their companions,
// folders as ZIP archives, selections, and VP4 designs converted on the way.
//
// Every fetch streams into a private temporary folder first; a file is put in place only after
// the user chose where, through SafeSave: renamed there when the folder is on the same file
// system (a download then costs what writing it once costs), copied otherwise; a failed save
// leaves an old file as it was. Nothing local is replaced unless the user said so. A file whose
// body passes its listed size is listed again once (another computer may have replaced it).
#include "FileBrowserStore.h"

#include "FileChooser.h"
#include "RemoteNames.h"
#include "adapter_api/ListedDownload.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/SafeSave.h"
#include "devices/DeviceText.h"
#include "embroidery/Vp4Conversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace loomcast {

namespace {

QString saveFailure(const QString &path, const QString &reason)
{
    return QCoreApplication::translate("FileBrowserStore", "\"%1\" could not be saved: %2")
        .arg(QFileInfo(path).fileName(), reason);
}

// Puts the fetched file `source` in place of `destination`, which stays as it was on any
// failure; the text of the failure, if any.
std::optional<QString> saveFetched(const QString &source, const QString &destination)
{
    if (VoidResult saved = SafeSave::place(source, destination); !saved)
        return saveFailure(destination, saved.error().message);
    return std::nullopt;
}

std::optional<QString> saveBytes(const QByteArray &bytes, const QString &destination)
{
    if (VoidResult saved = SafeSave::write(destination, bytes); !saved)
        return saveFailure(destination, saved.error().message);
    return std::nullopt;
}

// A name the save dialog can offer: the listed name reduced to one path component.
QString offeredName(const QString &name)
{
    return RemoteNames::localFileName(name).value_or(QStringLiteral("download"));
}

// The size the listing gave for a file, which its download may not pass; none for a folder (it
// comes as a ZIP archive).
std::optional<qint64> listedSize(const RemoteFileItem &item)
{
    if (item.isDirectory || !item.size || *item.size < 0)
        return std::nullopt;
    return item.size;
}

QByteArray toByteArray(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// Streams `item` of the listing of `folder` into `file`, within its listed size.
QCoro::Task<Result<qint64>> fetchToFile(LoomAPIClient *api, QString host, QString folder, RemoteFileItem item,
                                        QString file)
{
    const std::optional<qint64> listed = listedSize(item);
    ListedDownload::Fetch<qint64> fetch = [api, host, path = item.path, file](std::optional<qint64> bound) {
        return api->downloadToFile(host, path, file, {}, bound);
    };
    ListedDownload::Relist relist;
    if (listed)
        relist = ListedDownload::relistFolder(api, host, folder, item.path);
    auto fetching = ListedDownload::fetch<qint64>(listed, std::move(fetch), std::move(relist));
    Result<qint64> got = co_await std::move(fetching);
    co_return got;
}

} // namespace

QCoro::Task<> FileBrowserStore::downloadSingleFile(RemoteFileItem item, QString suggestedName)
{
    const QPointer<FileBrowserStore> self(this);
    const Operation running = beginOperation(); // finishes when its window closes meanwhile
    QTemporaryDir work;
    if (!work.isValid()) {
        reportFailure(work.errorString());
        co_return;
    }
    const QString fetched = work.filePath(QStringLiteral("download"));
    auto fetching = fetchToFile(m_api, m_endpoint, m_currentPath, item, fetched);
    Result<qint64> got = co_await std::move(fetching);
    if (!self)
        co_return;
    if (!got) {
        reportFailure(got.error().message);
        co_return;
    }
    if (!m_chooser)
        co_return;
    auto asking = m_chooser->chooseSaveFile({tr("Save File"), tr("Save"), offeredName(suggestedName)});
    std::optional<QString> destination = co_await std::move(asking);
    if (!self || !destination)
        co_return;
    auto saving = runOffThread([fetched, target = *destination] { return saveFetched(fetched, target); });
    std::optional<QString> failure = co_await std::move(saving);
    if (self && failure)
        reportFailure(std::move(*failure));
}

QCoro::Task<> FileBrowserStore::downloadItem(RemoteFileItem item)
{
    if (item.isDirectory) {
        auto single = downloadSingleFile(item, item.name + QStringLiteral(".zip"));
        co_await std::move(single);
        co_return;
    }
    QList<RemoteFileItem> files = withCompanions({item.path}, m_items);
    if (files.size() < 2) {
        auto single = downloadSingleFile(item, item.name);
        co_await std::move(single);
        co_return;
    }
    auto several = downloadFiles(std::move(files));
    co_await std::move(several);
}

QCoro::Task<> FileBrowserStore::downloadSelection()
{
    QList<RemoteFileItem> files = withCompanions(m_selection, m_items);
    if (files.isEmpty())
        co_return;
    if (files.size() == 1) {
        const RemoteFileItem file = files.constFirst();
        auto single = downloadSingleFile(file, file.name);
        co_await std::move(single);
        co_return;
    }
    auto several = downloadFiles(std::move(files));
    co_await std::move(several);
}

QCoro::Task<> FileBrowserStore::downloadFiles(QList<RemoteFileItem> files)
{
    const QPointer<FileBrowserStore> self(this);
    const Operation running = beginOperation(); // finishes when its window closes meanwhile
    if (!m_chooser)
        co_return;
    const int total = int(files.size());
    auto choosing = m_chooser->chooseFolder(
        {tr("Save Files"), tr("Save"), tr("%1 files will be downloaded (including companion files).").arg(total)});
    std::optional<QString> folder = co_await std::move(choosing);
    if (!self || !folder)
        co_return;

    // Local names: one path component each; names that collide within this download are made
    // unique, names of files already in the folder are asked about once.
    struct Planned
    {
        RemoteFileItem item;
        QString target;
        bool exists = false;
    };
    QList<Planned> planned;
    QStringList used;
    QStringList existing;
    int failures = 0;
    const QDir dir(*folder);
    for (const RemoteFileItem &file : files) {
        const std::optional<QString> name = RemoteNames::localFileName(file.name);
        if (!name) {
            ++failures;
            continue;
        }
        const QString unique = uniqueFileName(*name, used);
        used.append(unique);
        const QString target = dir.filePath(unique);
        const bool exists = QFileInfo::exists(target);
        if (exists)
            existing.append(unique);
        planned.append({file, target, exists});
    }
    bool replaceExisting = false;
    if (!existing.isEmpty()) {
        auto confirming = m_chooser->confirmReplace(*folder, existing);
        const FileChooser::ReplaceChoice choice = co_await std::move(confirming);
        if (!self || choice == FileChooser::ReplaceChoice::Cancel)
            co_return;
        replaceExisting = choice == FileChooser::ReplaceChoice::Replace;
    }

    QTemporaryDir work;
    if (!work.isValid()) {
        reportFailure(work.errorString());
        co_return;
    }
    const QString fetched = work.filePath(QStringLiteral("download"));
    std::optional<QString> saveFailed; // the text of the last file that could not be written
    for (const Planned &p : planned) {
        if (p.exists && !replaceExisting)
            continue;
        auto fetching = fetchToFile(m_api, m_endpoint, m_currentPath, p.item, fetched);
        Result<qint64> got = co_await std::move(fetching);
        if (!self)
            co_return;
        std::optional<QString> failure;
        if (got) {
            auto saving = runOffThread([fetched, target = p.target] { return saveFetched(fetched, target); });
            failure = co_await std::move(saving);
            if (!self)
                co_return;
        }
        if (!got || failure)
            ++failures;
        if (failure)
            saveFailed = std::move(failure);
        QFile::remove(fetched);
    }
    if (failures > 0) {
        QString message = tr("%1 of %2 files could not be downloaded.").arg(failures).arg(total);
        if (saveFailed)
            message += QLatin1Char(' ') + *saveFailed;
        reportFailure(std::move(message));
    }
}

QCoro::Task<> FileBrowserStore::downloadConverted(RemoteFileItem item, QString format)
{
    const QPointer<FileBrowserStore> self(this);
    const Operation running = beginOperation(); // finishes when its window closes meanwhile
    // Kept in memory for the conversion: a reply past the listed size (after one fresh listing)
    // or the client's limit is refused.
    std::optional<qint64> listed = listedSize(item);
    if (listed && *listed >= LoomAPIClient::maxReplyBytes)
        listed.reset();
    ListedDownload::Fetch<QByteArray> fetch = [api = m_api, host = m_endpoint,
                                               path = item.path](std::optional<qint64> bound) {
        return api->downloadFile(host, path, {},
                                 std::min(bound.value_or(LoomAPIClient::maxReplyBytes), LoomAPIClient::maxReplyBytes));
    };
    ListedDownload::Relist relist;
    if (listed)
        relist = ListedDownload::relistFolder(m_api, m_endpoint, m_currentPath, item.path);
    auto fetching = ListedDownload::fetch<QByteArray>(listed, std::move(fetch), std::move(relist));
    Result<QByteArray> data = co_await std::move(fetching);
    if (!self)
        co_return;
    if (!data) {
        reportFailure(data.error().message);
        co_return;
    }
    if (format != QLatin1String("pes") && format != QLatin1String("exp"))
        co_return;
    const Vp4Conversion::TargetFormat target =
        format == QLatin1String("pes") ? Vp4Conversion::TargetFormat::Pes : Vp4Conversion::TargetFormat::Exp;
    auto converting = runOffThread([bytes = std::move(*data), target] {
        const ByteView view(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
        return Vp4Conversion::convert(view, target);
    });
    Outcome<Vp4Conversion::ConvertedDesign, Vp4Conversion::ConversionError> converted = co_await std::move(converting);
    if (!self)
        co_return;
    if (!converted) {
        if (converted.error() == Vp4Conversion::ConversionError::NoDesign)
            reportFailure(tr("Could not parse the VP4 file."));
        else
            reportFailure(tr("Could not convert the design: %1")
                              .arg(QString::fromUtf8(Vp4Conversion::describe(converted.error()))));
        co_return;
    }
    if (!m_chooser)
        co_return;
    const QString name = RemoteNames::split(offeredName(item.name)).base + QLatin1Char('.') + format;
    auto asking = m_chooser->chooseSaveFile({tr("Save File"), tr("Save"), name});
    std::optional<QString> destination = co_await std::move(asking);
    if (!self || !destination)
        co_return;
    if (std::optional<QString> failure = saveBytes(toByteArray(converted->design), *destination)) {
        reportFailure(std::move(*failure));
        co_return;
    }
    if (!converted->inf)
        co_return;

    // An EXP design carries no colours: its thread list goes beside it, under the same base name.
    const QFileInfo saved(*destination);
    const QString infName = RemoteNames::split(saved.fileName()).base + QStringLiteral(".inf");
    const QString infPath = saved.dir().filePath(infName);
    if (infPath == saved.filePath())
        co_return;
    if (QFileInfo::exists(infPath)) {
        auto confirming = m_chooser->confirmReplace(saved.path(), {infName});
        const FileChooser::ReplaceChoice choice = co_await std::move(confirming);
        if (!self || choice != FileChooser::ReplaceChoice::Replace)
            co_return;
    }
    if (std::optional<QString> failure = saveBytes(toByteArray(*converted->inf), infPath))
        reportFailure(std::move(*failure));
}

} // namespace loomcast
