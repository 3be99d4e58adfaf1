/*
 * Runs one download as a coroutine that run() starts and steers into one of three paths by mode.
 * The single and several modes fetch into one file in a private temporary folder and then place it
 * at its destination, while the converted mode keeps the reply in memory and writes what the
 * conversion yields. Single and converted fetch before they ask where to save; several asks first,
 * so it can plan every local name before the first request. Paths that stop without saving, such
 * as a closed dialog, end with a default outcome, and the temporary folder is removed whichever
 * path was taken.
 */
#include "DownloadJob.h"

#include "FileChooser.h"
#include "RemoteNames.h"
#include "adapter_api/ListedDownload.h"
#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/LoomAPIClientError.h"
#include "common/Async.h"
#include "common/SafeSave.h"
#include "devices/DeviceText.h"
#include "embroidery/Vp4Conversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace loomcast {

namespace {

// The translation context is given by hand, so that the free functions below look their texts up
// under FileBrowserStore.
QString tr(const char *text)
{
    return QCoreApplication::translate("FileBrowserStore", text);
}

// Shows only the file name, so "/home/a/rose.pes" is reported as "rose.pes". Both values go in
// with one arg() call, so a "%2" inside a file name is not taken for a placeholder.
QString saveFailure(const QString &path, const QString &reason)
{
    return tr("\"%1\" could not be saved: %2").arg(QFileInfo(path).fileName(), reason);
}

// Why the fetched `source` could not be put at `destination` (which then stays as it was), if it
// could not. On the destination's file system it is renamed into place, elsewhere copied.
std::optional<QString> saveFetched(const QString &source, const QString &destination)
{
    // Returns the bare reason without the file name: runSingle() wraps it with saveFailure(),
    // while runSeveral() stores it beside the name in the file's result.
    if (VoidResult saved = SafeSave::place(source, destination); !saved)
        return saved.error().message;
    return std::nullopt;
}

// Unlike saveFetched(), this returns the finished sentence with the file name, which
// runConverted() passes on unchanged.
std::optional<QString> saveBytes(const QByteArray &bytes, const QString &destination)
{
    if (VoidResult saved = SafeSave::write(destination, bytes); !saved)
        return saveFailure(destination, saved.error().message);
    return std::nullopt;
}

// A name the save dialog can offer: the listed name reduced to one path component.
QString offeredName(const QString &name)
{
    // A name with no usable local form still gets a proposal here, since the user can edit it in
    // the dialog. runSeveral() has no such dialog for each file and reports those names as
    // failures instead.
    return RemoteNames::localFileName(name).value_or(QStringLiteral("download"));
}

// Whether the local name for `name` is not the name itself, beyond being reduced to one path
// component (invisible and control characters were replaced).
bool nameChanged(const QString &name)
{
    // Compared with the last component, not the whole name, so that dropping leading folders does
    // not count as a change.
    return offeredName(name) != RemoteNames::lastComponent(name);
}

// A listed name and the local name it was saved under.
struct Renamed
{
    // The name before any replacement; for a single download this is the suggested name, which for
    // a folder ends in ".zip".
    QString listed;
    // Taken from the path that was written, so it shows what the user typed in the dialog or a
    // name that was made unique.
    QString local;
};

// Says which files were saved under a changed name: "2 files were saved under changed names,
// with “_” for invisible and control characters: “a⟨U+202E⟩.pes” as “a_.pes”; …". Empty for none.
QString renamedSentence(const QList<Renamed> &renamed)
{
    // An empty sentence leaves a successful outcome without a message, and runSeveral() tests for
    // exactly that when it joins its texts.
    if (renamed.isEmpty())
        return {};
    QStringList named;
    // mid() clamps to the list, so fewer entries than the limit are all named. With a limit of 3,
    // five entries would give three names and "and 2 more".
    for (const Renamed &r : renamed.mid(0, OutcomeText::namedFailures))
        named.append(tr("%1 as %2").arg(OutcomeText::quotedName(r.listed), OutcomeText::quotedName(r.local)));
    QString list = named.join(QStringLiteral("; "));
    if (renamed.size() > OutcomeText::namedFailures)
        list += QCoreApplication::translate("TransferOutcome", " and %1 more")
                    .arg(renamed.size() - OutcomeText::namedFailures);
    // The count selects the plural form during translation; the list is put in afterwards, so its
    // text plays no part in that lookup.
    return QCoreApplication::translate("FileBrowserStore",
                                       "%n files were saved under changed names, with “_” for invisible and control "
                                       "characters: %1.",
                                       nullptr, int(renamed.size()))
        .arg(list);
}

// A download that saved everything, saying the names it changed.
TransferOutcome savedOutcome(const QList<FileResult> &files, const QList<Renamed> &renamed)
{
    // The kind is success whatever the results say. runSeveral() corrects it afterwards when some
    // of its files failed.
    return TransferOutcome{TransferOutcome::Kind::success, renamedSentence(renamed), files};
}

// The size the listing gave for a file, which its download may not pass; none for a folder (it
// comes as a ZIP archive).
std::optional<qint64> listedSize(const RemoteFileItem &item)
{
    // A negative size is treated as unknown, while 0 is kept as a real bound for an empty file.
    if (item.isDirectory || !item.size || *item.size < 0)
        return std::nullopt;
    return item.size;
}

// Copies the bytes, so the array stays valid after the source is gone.
QByteArray toByteArray(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

// Takes its arguments by value, because the coroutine outlives the call that starts it and
// references could dangle while it is suspended.
QCoro::Task<Result<qint64>> DownloadJob::fetchToFile(RemoteFileItem item, QString file)
{
    const std::optional<qint64> listed = listedSize(item);
    // Wrapped as a callback so that the bound can be supplied with each call. It captures its own
    // copies, and a repeated call writes to the same file path.
    ListedDownload::Fetch<qint64> fetch = [api = m_api, host = endpoint(), path = item.path, file,
                                           token = cancelToken()](std::optional<qint64> bound) {
        return api->downloadToFile(host, path, file, token, bound);
    };
    ListedDownload::Relist relist;
    // Without a listed size there is no bound that a fresh listing could correct, so the callback
    // stays empty.
    if (listed)
        relist = ListedDownload::relistFolder(m_api, endpoint(), m_in.folder, item.path, cancelToken());
    auto fetching = ListedDownload::fetch<qint64>(listed, std::move(fetch), std::move(relist));
    Result<qint64> got = co_await std::move(fetching);
    co_return got;
}

// The base class reads host and endpoint before the inputs are moved away, because bases are
// initialised first. m_api reads from m_in, so m_in must stay declared before it.
DownloadJob::DownloadJob(Inputs inputs)
    : TransferJob(Kind::download, inputs.host, inputs.endpoint), m_in(std::move(inputs)), m_api(m_in.api)
{
}

DownloadJob::~DownloadJob() = default;

// Placing may mean copying a large file to another file system, so it runs off the thread. The
// lambda holds copies of both paths and never touches the job.
QCoro::Task<std::optional<QString>> DownloadJob::putInPlace(QString fetched, QString target)
{
    auto saving = runOffThread([fetched, target] { return saveFetched(fetched, target); });
    std::optional<QString> failure = co_await std::move(saving);
    co_return failure;
}

QCoro::Task<TransferOutcome> DownloadJob::run()
{
    // Checked before anything else, since the fetches write into this folder.
    if (!m_work.isValid())
        co_return TransferOutcome::failure(m_work.errorString());
    // The client pointer turns null when the client is destroyed, and the single and converted
    // paths take the first item without checking for one.
    if (!m_api || m_in.items.isEmpty())
        co_return TransferOutcome{};
    // The private folder goes as soon as the run ends, not later with the job.
    struct RemoveAtEnd
    {
        QTemporaryDir &dir;
        // Runs when the coroutine's locals are destroyed, so it also covers failures and cancelled
        // dialogs.
        ~RemoveAtEnd() { dir.remove(); }
    } removeAtEnd{m_work};
    // The chosen path is awaited here, which keeps the temporary folder alive until that path has
    // finished with it.
    switch (m_in.mode) {
    case Mode::single: {
        auto single = runSingle();
        TransferOutcome outcome = co_await std::move(single);
        co_return outcome;
    }
    case Mode::several: {
        auto several = runSeveral();
        TransferOutcome outcome = co_await std::move(several);
        co_return outcome;
    }
    case Mode::converted: {
        auto converted = runConverted();
        TransferOutcome outcome = co_await std::move(converted);
        co_return outcome;
    }
    }
    co_return TransferOutcome{};
}

QCoro::Task<TransferOutcome> DownloadJob::runSingle()
{
    const RemoteFileItem item = m_in.items.constFirst();
    // A fixed name: the remote name plays no part in where the temporary file goes. It only
    // matters later, for the name offered to the user.
    const QString fetched = m_work.filePath(QStringLiteral("download"));
    auto fetching = fetchToFile(item, fetched);
    Result<qint64> got = co_await std::move(fetching);
    // The download comes before the dialog, so a failed fetch ends here without asking the user
    // for a destination.
    if (!got)
        co_return TransferOutcome{
            TransferOutcome::Kind::failure, got.error().message, {{item.name, false, got.error().message}}};
    if (!m_in.chooser)
        co_return TransferOutcome{};
    auto asking = m_in.chooser->chooseSaveFile({tr("Save File"), tr("Save"), offeredName(m_in.suggestedName)});
    std::optional<QString> destination = co_await std::move(asking);
    // The job can be cancelled while the dialog is open; the chosen destination is then left
    // untouched.
    if (!destination || cancelToken().isCancelled())
        co_return TransferOutcome{};
    auto saving = putInPlace(fetched, *destination);
    std::optional<QString> failure = co_await std::move(saving);
    // The message names the local file, while the result pairs the listed name with the bare
    // reason.
    if (failure)
        co_return TransferOutcome{
            TransferOutcome::Kind::failure, saveFailure(*destination, *failure), {{item.name, false, *failure}}};
    QList<Renamed> renamed;
    // Judged by the suggested name alone. A user who types another name over an unchanged
    // suggestion gets no note about renaming.
    if (nameChanged(m_in.suggestedName))
        renamed.append({m_in.suggestedName, QFileInfo(*destination).fileName()});
    co_return savedOutcome({{item.name, true, {}}}, renamed);
}

QCoro::Task<TransferOutcome> DownloadJob::runSeveral()
{
    const QList<RemoteFileItem> files = m_in.items;
    if (!m_in.chooser)
        co_return TransferOutcome{};
    // Counts every requested file, including those later refused for their name or skipped because
    // they exist.
    const int total = int(files.size());
    auto choosing = m_in.chooser->chooseFolder(
        {tr("Save Files"), tr("Save"), tr("%1 files will be downloaded (including companion files).").arg(total)});
    std::optional<QString> folder = co_await std::move(choosing);
    if (!folder || cancelToken().isCancelled())
        co_return TransferOutcome{};

    // Local names: one path component each; names that collide within this download are made
    // unique, names of files already in the folder are asked about once.
    struct Planned
    {
        RemoteFileItem item;
        QString target;
        // The state at planning time, which decides whether the user is asked and whether the file
        // is skipped later.
        bool exists = false;
        bool renamed = false; // invisible or control characters replaced
    };
    QList<Planned> planned;
    // Local names already given out in this download; names present in the folder are tracked
    // separately in `existing`.
    QStringList used;
    QStringList existing;
    QList<FileResult> results;
    const QDir dir(*folder);
    for (const RemoteFileItem &file : files) {
        const std::optional<QString> name = RemoteNames::localFileName(file.name);
        // An unusable name fails only its own file: the result is recorded now and the others go
        // on.
        if (!name) {
            results.append({file.name, false, tr("The name cannot be used for a local file.")});
            continue;
        }
        // Two listed files can reduce to the same local name. Without this the second would be
        // placed over the first.
        const QString unique = uniqueFileName(*name, used);
        used.append(unique);
        const QString target = dir.filePath(unique);
        const bool exists = QFileInfo::exists(target);
        if (exists)
            existing.append(unique);
        // The flag covers replaced characters only, so a file that was merely made unique is not
        // reported as renamed.
        planned.append({file, target, exists, nameChanged(file.name)});
    }
    bool replaceExisting = false;
    if (!existing.isEmpty()) {
        auto confirming = m_in.chooser->confirmReplace(*folder, existing);
        const FileChooser::ReplaceChoice choice = co_await std::move(confirming);
        // Nothing has been fetched or written yet, so cancelling here leaves the folder as it was.
        // A choice that is neither Cancel nor Replace keeps the existing files and downloads the
        // rest.
        if (choice == FileChooser::ReplaceChoice::Cancel)
            co_return TransferOutcome{};
        replaceExisting = choice == FileChooser::ReplaceChoice::Replace;
    }

    // One temporary path serves all files in turn, so at most one fetched file lies in the private
    // folder at a time.
    const QString fetched = m_work.filePath(QStringLiteral("download"));
    QList<Renamed> renamed;
    for (const Planned &p : planned) {
        // A skipped file gets no result and so counts neither as saved nor as failed.
        if (p.exists && !replaceExisting)
            continue;
        auto fetching = fetchToFile(p.item, fetched);
        Result<qint64> got = co_await std::move(fetching);
        std::optional<QString> failure;
        if (got) {
            auto saving = putInPlace(fetched, p.target);
            failure = co_await std::move(saving);
        } else {
            failure = got.error().message;
        }
        results.append({p.item.name, !failure, failure.value_or(QString())});
        // Only files that arrived are listed as renamed; a failed one is named in the failure
        // sentence instead.
        if (!failure && p.renamed)
            renamed.append({p.item.name, QFileInfo(p.target).fileName()});
        // A rename has already taken the file away, but a copy or a failed save can leave it
        // behind, and the next fetch uses the same path.
        QFile::remove(fetched);
    }
    // If every file was skipped, the results are empty and this stays a success without files.
    // runDownload() checks for that before it announces a success.
    TransferOutcome outcome = savedOutcome(results, renamed);
    const int failures = outcome.failedCount();
    if (failures > 0) {
        // Some arrived: partial, as for an upload; none: a failure. The sentence is about what is
        // missing, followed by what was renamed.
        outcome.kind =
            failures < int(outcome.files.size()) ? TransferOutcome::Kind::partial : TransferOutcome::Kind::failure;
        const QString missing = tr("%1 of %2 files could not be downloaded.").arg(failures).arg(total) +
                                QLatin1Char(' ') + OutcomeText::failedFiles(outcome.files) + QLatin1Char('.');
        outcome.message = outcome.message.isEmpty() ? missing : missing + QLatin1Char(' ') + outcome.message;
    }
    co_return outcome;
}

QCoro::Task<TransferOutcome> DownloadJob::runConverted()
{
    const RemoteFileItem item = m_in.items.constFirst();
    const QString format = m_in.format;
    // Kept in memory for the conversion: a reply past the listed size (once listed again) or the
    // client's limit is refused.
    std::optional<qint64> listed = listedSize(item);
    // At or above the client's limit the listed size is no longer the tighter bound, so it is
    // dropped. That also turns off listing again, which could not raise the limit.
    if (listed && *listed >= LoomAPIClient::maxReplyBytes)
        listed.reset();
    ListedDownload::Fetch<QByteArray> fetch = [api = m_api, host = endpoint(), path = item.path,
                                               token = cancelToken()](std::optional<qint64> bound) {
        // The smaller bound wins: a listed 5000 bytes gives 5000 when the limit is higher, and no
        // bound gives the limit itself.
        return api->downloadFile(host, path, token,
                                 std::min(bound.value_or(LoomAPIClient::maxReplyBytes), LoomAPIClient::maxReplyBytes));
    };
    ListedDownload::Relist relist;
    if (listed)
        relist = ListedDownload::relistFolder(m_api, endpoint(), m_in.folder, item.path, cancelToken());
    auto fetching = ListedDownload::fetch<QByteArray>(listed, std::move(fetch), std::move(relist));
    Result<QByteArray> data = co_await std::move(fetching);
    // With no listed size in play, the bound that was passed is the client's limit, so the message
    // names that limit.
    if (!data && !listed && ListedDownload::pastBound(data.error()))
        co_return TransferOutcome::failure(LoomAPIClientError::pastSizeLimit(LoomAPIClient::maxReplyBytes).message);
    if (!data)
        co_return TransferOutcome::failure(data.error().message);
    // Only these two formats go further, because the choice below would take anything other than
    // "pes" for EXP.
    if (format != QLatin1String("pes") && format != QLatin1String("exp"))
        co_return TransferOutcome{};
    const Vp4Conversion::TargetFormat target =
        format == QLatin1String("pes") ? Vp4Conversion::TargetFormat::Pes : Vp4Conversion::TargetFormat::Exp;
    // The bytes move into the lambda because the view does not own them; they must live as long as
    // the conversion runs.
    auto converting = runOffThread([bytes = std::move(*data), target] {
        const ByteView view(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
        return Vp4Conversion::convert(view, target);
    });
    Outcome<Vp4Conversion::ConvertedDesign, Vp4Conversion::ConversionError> converted = co_await std::move(converting);
    if (!converted) {
        if (converted.error() == Vp4Conversion::ConversionError::NoDesign)
            co_return TransferOutcome::failure(tr("Could not parse the VP4 file."));
        co_return TransferOutcome::failure(
            tr("Could not convert the design: %1").arg(QString::fromUtf8(Vp4Conversion::describe(converted.error()))));
    }
    if (!m_in.chooser)
        co_return TransferOutcome{};
    const QList<FileResult> savedDesign{{item.name, true, {}}};
    // Only the extension is replaced: for "rose.vp4" and the format "pes" the dialog offers
    // "rose.pes".
    const QString name = RemoteNames::split(offeredName(item.name)).base + QLatin1Char('.') + format;
    auto asking = m_in.chooser->chooseSaveFile({tr("Save File"), tr("Save"), name});
    std::optional<QString> destination = co_await std::move(asking);
    if (!destination || cancelToken().isCancelled())
        co_return TransferOutcome{};
    if (std::optional<QString> failure = saveBytes(toByteArray(converted->design), *destination))
        co_return TransferOutcome::failure(*failure);
    QList<Renamed> renamed;
    if (nameChanged(item.name))
        renamed.append({item.name, QFileInfo(*destination).fileName()});
    if (!converted->inf)
        co_return savedOutcome(savedDesign, renamed);

    // An EXP design carries no colours: its thread list goes beside it, under the same base name.
    const QFileInfo saved(*destination);
    // Built from the name the user chose, not the listed one: saving as "tulip.exp" puts
    // "tulip.inf" in the same folder.
    const QString infName = RemoteNames::split(saved.fileName()).base + QStringLiteral(".inf");
    const QString infPath = saved.dir().filePath(infName);
    // A user can name the design itself with ".inf"; writing the thread list would then overwrite
    // the design just saved.
    if (infPath == saved.filePath())
        co_return savedOutcome(savedDesign, renamed);
    if (QFileInfo::exists(infPath)) {
        auto confirming = m_in.chooser->confirmReplace(saved.path(), {infName});
        const FileChooser::ReplaceChoice choice = co_await std::move(confirming);
        // Anything but Replace keeps the old thread list. The design is already in place, so the
        // outcome is still a success.
        if (choice != FileChooser::ReplaceChoice::Replace)
            co_return savedOutcome(savedDesign, renamed);
    }
    if (std::optional<QString> failure = saveBytes(toByteArray(*converted->inf), infPath))
        co_return TransferOutcome::failure(*failure);
    co_return savedOutcome(savedDesign, renamed);
}

} // namespace loomcast
