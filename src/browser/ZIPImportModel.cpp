/*
 * Drives the import of one ZIP archive as a sequence of phases announced by signals. analyze()
 * reads the archive on a worker thread, keeps its reader and lists the usable entries, all
 * selected at first; upload() turns the current selection into a plan of remote names and sends
 * the files one by one inside an upload session. analyze() has to succeed first, since upload()
 * needs the stored reader and a selection in the ready phase. Both are coroutines that the model
 * may not outlive, so after a wait they check a guarded pointer before touching members.
 */
#include "ZIPImportModel.h"

#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <variant>

namespace loomcast {

namespace {

const QString sessionFailedText = QStringLiteral("Could not start upload session. Please try again.");
const QString uploadFailedText = QStringLiteral("Upload failed. Please check the connection and try again.");

// The reason an import stopped, and how many files had reached the adapter by then.
QString stoppedText(const QString &reason, int sent)
{
    if (sent <= 0)
        return reason;
    return reason + QLatin1Char(' ') +
           (sent == 1 ? QStringLiteral("1 file was already sent.")
                      : QStringLiteral("%1 files were already sent.").arg(sent));
}

// What a successful read hands back to the main thread. `leftOut` counts the entries refused for
// their path, which are missing from `entries` and so cannot be selected.
struct Listing
{
    std::shared_ptr<const ZIPReader> reader;
    QList<ZIPEntryItem> entries;
    int leftOut = 0;
};

// Opens and lists the archive; runs off the main thread.
std::variant<QString, Listing> readArchive(const QString &path, const QSet<QString> &allowed)
{
    // The variant tells the outcomes apart: a QString is the message of an archive that could not
    // be opened, a Listing is success, even with no entries in it.
    Result<ZIPReader> opened = ZIPReader::open(path);
    if (!opened)
        return opened.error().message;
    Listing listing;
    // Shared so that a running upload can hold the reader after the model is gone.
    listing.reader = std::make_shared<const ZIPReader>(std::move(*opened));
    for (ZIPEntryItem item : listing.reader->entries(allowed)) {
        if (!item.hasSafePath()) {
            ++listing.leftOut;
            continue;
        }
        // Only the folder is tidied. relativePath stays as the archive gave it, because the
        // extraction is asked for the entry by that path.
        item.directory = ZIPSelectionViewModel::normalizedFolder(item.directory);
        listing.entries.append(std::move(item));
    }
    return listing;
}

// The extension for a temporary file: letters and digits only, else none.
QString safeExtension(const QString &filename)
{
    // Only the part after the last dot counts: "rose.pes" gives "pes", while "rose.p-s" and "rose"
    // give nothing.
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    const QString extension = filename.mid(dot + 1);
    for (const QChar c : extension) {
        if (c.unicode() > 0x7F || !c.isLetterOrNumber())
            return {};
    }
    return extension;
}

} // namespace

// Without a client of its own the model uses the shared one.
ZIPSelectionViewModel::ZIPSelectionViewModel(QString zipPath, QString endpoint, QSet<QString> allowedExtensions,
                                             QString destinationPath, Completion onCompleted, LoomAPIClient *api,
                                             QObject *parent)
    : QObject(parent), m_zipPath(std::move(zipPath)), m_endpoint(std::move(endpoint)),
      m_allowedExtensions(std::move(allowedExtensions)), m_destinationPath(std::move(destinationPath)),
      m_onCompleted(std::move(onCompleted)), m_api(api ? api : &LoomAPIClient::shared())
{
}

ZIPSelectionViewModel::~ZIPSelectionViewModel() = default;

void ZIPSelectionViewModel::setPhase(Phase phase)
{
    m_phase = std::move(phase);
    emit phaseChanged();
}

void ZIPSelectionViewModel::setSelectedIDs(QSet<QUuid> ids)
{
    // Only ids of listed entries may be chosen.
    QSet<QUuid> listed;
    for (const ZIPEntryItem &item : m_phase.entries)
        listed.insert(item.id);
    // toggle() comes through here too, so an item from an earlier listing cannot slip into the
    // selection.
    m_selectedIDs = ids.intersect(listed);
    emit selectedIDsChanged();
}

void ZIPSelectionViewModel::setPreserveFolderStructure(bool preserve)
{
    m_preserveFolderStructure = preserve;
    emit preserveFolderStructureChanged();
}

QCoro::Task<> ZIPSelectionViewModel::analyze()
{
    QPointer<ZIPSelectionViewModel> self(this);
    setPhase({});
    // Copied so that the worker thread reads no member of a model that may be deleted meanwhile.
    const QString path = m_zipPath;
    const QSet<QString> allowed = m_allowedExtensions;
    auto reading = runOffThread([path, allowed] { return readArchive(path, allowed); });
    std::variant<QString, Listing> result = co_await std::move(reading);
    if (!self)
        co_return;
    if (const QString *message = std::get_if<QString>(&result)) {
        setPhase(Phase::error(*message));
        co_return;
    }
    Listing listing = std::get<Listing>(std::move(result));
    m_reader = listing.reader;
    if (m_leftOutCount != listing.leftOut) {
        m_leftOutCount = listing.leftOut;
        emit leftOutCountChanged();
    }
    if (listing.entries.isEmpty()) {
        setPhase(Phase::empty());
        co_return;
    }
    // The phase must be set before selectAll(), which takes its ids from the entries of the
    // current phase; the other way round nothing would be selected.
    setPhase(Phase::ready(std::move(listing.entries)));
    selectAll();
}

// The result follows the order of the listing, not that of the clicks, and this order decides
// which of several equal names gets a number.
QList<ZIPEntryItem> ZIPSelectionViewModel::selectedItems() const
{
    QList<ZIPEntryItem> items;
    if (m_phase.kind != Phase::Kind::ready)
        return items;
    for (const ZIPEntryItem &item : m_phase.entries) {
        if (m_selectedIDs.contains(item.id))
            items.append(item);
    }
    return items;
}

// Comparing sizes is enough because the selection holds only ids of listed entries. An empty list
// does not count as all selected.
bool ZIPSelectionViewModel::allSelected() const
{
    return m_phase.kind == Phase::Kind::ready && !m_phase.entries.isEmpty() &&
           m_selectedIDs.size() == m_phase.entries.size();
}

void ZIPSelectionViewModel::selectAll()
{
    QSet<QUuid> ids;
    if (m_phase.kind == Phase::Kind::ready) {
        for (const ZIPEntryItem &item : m_phase.entries)
            ids.insert(item.id);
    }
    m_selectedIDs = std::move(ids);
    emit selectedIDsChanged();
}

void ZIPSelectionViewModel::toggle(const ZIPEntryItem &item)
{
    QSet<QUuid> ids = m_selectedIDs;
    if (!ids.remove(item.id))
        ids.insert(item.id);
    setSelectedIDs(std::move(ids));
}

// Drops empty and "." parts, so "/a//./b/" becomes "a/b". An empty result stands for no folder.
QString ZIPSelectionViewModel::normalizedFolder(const QString &folder)
{
    QStringList kept;
    for (const QString &part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String("."))
            kept.append(part);
    }
    return kept.join(QLatin1Char('/'));
}

// The number goes before the last extension: with 2, "rose.pes" becomes "rose (2).pes", "a.tar.gz"
// becomes "a.tar (2).gz" and "README" becomes "README (2)".
QString ZIPSelectionViewModel::numberedName(const QString &filename, int n)
{
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral("%1 (%2)").arg(filename).arg(n);
    return QStringLiteral("%1 (%2).%3").arg(filename.left(dot)).arg(n).arg(filename.mid(dot + 1));
}

// With destination "in" and entry folder "a/b" the result is "in/a/b", or just "in" when the
// structure is not kept. Entries from different folders can then meet in one, which makeUploadPlan
// has to sort out.
QString ZIPSelectionViewModel::remotePath(const ZIPEntryItem &item) const
{
    const QString base = normalizedFolder(m_destinationPath);
    const QString folder = m_preserveFolderStructure ? normalizedFolder(item.directory) : QString();
    if (!base.isEmpty() && !folder.isEmpty())
        return base + QLatin1Char('/') + folder;
    return base.isEmpty() ? folder : base;
}

// Gives each entry a name that is free in its remote folder, ignoring case. For "rose.pes",
// "rose.pes" and "rose (2).pes" in one folder, the first keeps its name, the second becomes "rose
// (2).pes", and the third, finding that taken, becomes "rose (2) (2).pes"; renamedCount is 2.
ZIPSelectionViewModel::UploadPlan ZIPSelectionViewModel::makeUploadPlan(const QList<ZIPEntryItem> &items) const
{
    UploadPlan plan;
    QHash<QString, int> counts; // own name in its folder → last number used
    QSet<QString> taken;        // every planned name in its folder
    for (const ZIPEntryItem &item : items) {
        const QString folder = remotePath(item);
        const QString prefix = folder + QLatin1Char('/');
        const QString key = (prefix + item.filename).toLower();
        int n = counts.value(key) + 1;
        QString name = n == 1 ? item.filename : numberedName(item.filename, n);
        // A generated name may equal a real name listed elsewhere: numbers go on until free.
        while (taken.contains((prefix + name).toLower())) {
            ++n;
            name = numberedName(item.filename, n);
        }
        // Keeps the number really used, so the next entry of this name starts after it instead of
        // trying the taken ones again.
        counts.insert(key, n);
        taken.insert((prefix + name).toLower());
        if (n > 1)
            ++plan.renamedCount;
        plan.entries.append({item, name, folder});
    }
    return plan;
}

namespace {
// Requests `path` and every folder above it not requested yet, outermost first.
QCoro::Task<> requestFolders(QPointer<LoomAPIClient> api, QString endpoint, QString path, QSet<QString> &requested)
{
    // For "a/b/c" the recursion asks for "a", then "a/b", then "a/b/c". `requested` is held by
    // reference across the waits, so it must live until the task has finished.
    if (path.isEmpty() || requested.contains(path))
        co_return;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QString() : path.left(slash);
    if (!parent.isEmpty() && parent != path)
        co_await requestFolders(api, endpoint, parent, requested);
    if (!api)
        co_return;
    Result<LoomSimpleSuccessResponse> created = co_await api->createFolder(endpoint, path);
    Q_UNUSED(created); // an existing folder is fine; the upload reports real failures
    // Noted whatever the reply was, so a folder is asked for once per set and not again for each
    // file in it.
    requested.insert(path);
}
} // namespace

QCoro::Task<> ZIPSelectionViewModel::ensureRemoteFolder(QString path, QSet<QString> &requested)
{
    return requestFolders(QPointer<LoomAPIClient>(m_api), m_endpoint, std::move(path), requested);
}

QCoro::Task<> ZIPSelectionViewModel::upload()
{
    // No reader means analyze() has not succeeded yet; the flag keeps a second run from starting
    // beside the first.
    if (!m_reader || m_uploading || !m_api)
        co_return;
    // Taken before the phase changes, since selectedItems() is empty outside the ready phase.
    const QList<ZIPEntryItem> chosen = selectedItems();
    if (chosen.isEmpty())
        co_return;
    // Once started, the run goes to its end even when the sheet and this model go (the sheet
    // can be closed while the session is being started): every chosen entry is sent or the run
    // stops at a failure, and the session it started is always ended.
    QPointer<ZIPSelectionViewModel> self(this);
    // Set before the first wait, so a second call made during it returns at once. The copies below
    // are what the run works on afterwards, as members may be gone by then.
    m_uploading = true;
    const UploadPlan plan = makeUploadPlan(chosen);
    const std::shared_ptr<const ZIPReader> reader = m_reader;
    const QString endpoint = m_endpoint;
    const Completion completion = m_onCompleted;
    QPointer<LoomAPIClient> api(m_api);
    const auto show = [&self](Phase phase) {
        if (self)
            self->setPhase(std::move(phase));
    };

    Result<UploadSessionStartResponse> started = co_await api->startUploadSession(endpoint);
    if (!started) {
        if (self)
            m_uploading = false;
        show(Phase::uploadError(sessionFailedText));
        co_return;
    }

    // Extracted files go into a folder only this user can enter; it goes away with this frame.
    QTemporaryDir scratch(QDir(QDir::tempPath()).filePath(QStringLiteral("lomc_zip_XXXXXX")));
    QSet<QString> requested;
    // Without a scratch folder the loop is skipped, but the code after it still ends the session
    // and reports the failure.
    bool failed = !scratch.isValid();
    QString reason = uploadFailedText;
    int sentCount = 0;
    ZIPReader::Extraction extraction = reader->beginExtraction(scratch.path());
    const int total = int(plan.entries.size());
    for (int k = 1; k <= total && !failed; ++k) {
        const UploadPlanEntry &entry = plan.entries[k - 1];
        show(Phase::uploading(k, total));
        // The local name is a fresh id plus a checked extension, so nothing else from the
        // archive's name reaches the local path; the adapter gets uploadFilename separately.
        const QString temporary =
            scratch.filePath(QStringLiteral("lomc_zip_") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                             QLatin1Char('.') + safeExtension(entry.uploadFilename));
        // A damaged entry ends the import with the reader's own sentence.
        if (VoidResult extracted = extraction.extract(entry.item.relativePath, temporary); !extracted) {
            QFile::remove(temporary);
            reason = extracted.error().message;
            failed = true;
            // Leaves only the loop, because the session still has to be ended below.
            break;
        }
        if (!entry.remotePath.isEmpty())
            co_await requestFolders(api, endpoint, entry.remotePath, requested);
        // The client may have gone while the folders were being requested.
        if (!api) {
            QFile::remove(temporary);
            failed = true;
            break;
        }
        Result<UploadFileResponse> sent =
            co_await api->uploadFileTo(endpoint, temporary, entry.uploadFilename, entry.remotePath);
        // Removed before the reply is looked at, so sent and refused files are both cleared away
        // and do not pile up.
        QFile::remove(temporary);
        // A reply that says the file was not taken is a failure too.
        if (!sent || !sent->success)
            failed = true;
        else
            ++sentCount;
    }

    if (api) {
        Result<LoomSimpleSuccessResponse> ended = co_await api->endUploadSession(endpoint);
        Q_UNUSED(ended);
    }
    // Cleared before the final phase is announced, so listeners already find the run over.
    if (self)
        m_uploading = false;
    // The completion callback is skipped here, even when some files had arrived; it runs only
    // after every entry was sent.
    if (failed) {
        show(Phase::uploadError(stoppedText(reason, sentCount)));
        co_return;
    }
    show(Phase::done(int(chosen.size()), plan.renamedCount));
    // The host's listing is reloaded also when nobody shows this model any longer.
    if (completion)
        co_await completion();
}

} // namespace loomcast
