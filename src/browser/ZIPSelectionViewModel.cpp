/*
 * Carries a local archive from listing to upload, with `m_phase` as the state everything else
 * depends on. `analyze` reads the archive on another thread, keeps the reader and puts the entries
 * into the ready phase; the selection methods then choose among those entries by id. `upload`
 * turns the choice into a plan of folders and unique names and starts an import job with it.
 * Entries exist only in the ready phase, so any other phase means an empty choice. `setJobs` must
 * come before `upload`, and `analyze` before both selecting and uploading.
 */
#include "ZIPSelectionViewModel.h"

#include "ZIPImportJob.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "jobs/JobList.h"
#include "jobs/OutcomeRouter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <variant>

namespace loomcast {

namespace {

// What the worker hands back: the opened reader travels with its entries, so the import job later
// reads from the same reader instead of opening the file again.
struct Listing
{
    std::shared_ptr<const ZIPReader> reader;
    QList<ZIPEntryItem> entries;
    int leftOut = 0;
};

// Opens and lists the archive; runs off the main thread.
std::variant<QString, Listing> readArchive(const QString &path, const QSet<QString> &allowed)
{
    Result<ZIPReader> opened = ZIPReader::open(path);
    if (!opened)
        return opened.error().message;
    Listing listing;
    listing.reader = std::make_shared<const ZIPReader>(std::move(*opened));
    for (ZIPEntryItem item : listing.reader->entries(allowed)) {
        // An unsafe entry is counted and skipped before its folder is touched. With five accepted
        // entries of which one is unsafe, four are listed and `leftOut` is 1.
        if (!item.hasSafePath()) {
            ++listing.leftOut;
            continue;
        }
        // Only `directory` is rewritten. `relativePath` stays as the archive has it, since
        // `upload` passes it on to the job to name the entry.
        item.directory = ZIPSelectionViewModel::normalizedFolder(item.directory);
        listing.entries.append(std::move(item));
    }
    return listing;
}

} // namespace

ZIPSelectionViewModel::ZIPSelectionViewModel(QString zipPath, QString endpoint, QSet<QString> allowedExtensions,
                                             QString destinationPath, Completion onCompleted, LoomAPIClient *api,
                                             QObject *parent)
    : QObject(parent), m_zipPath(std::move(zipPath)), m_endpoint(std::move(endpoint)),
      m_allowedExtensions(std::move(allowedExtensions)), m_destinationPath(std::move(destinationPath)),
      m_onCompleted(std::move(onCompleted)), m_api(api ? api : &LoomAPIClient::shared())
{
}

void ZIPSelectionViewModel::setJobs(JobServices jobs, QString host)
{
    m_work = jobs;
    m_jobHost = std::move(host);
}

ZIPSelectionViewModel::~ZIPSelectionViewModel() = default;

// Replaces the whole phase, so leaving the ready phase also drops its entries. The signal goes out
// even when the new phase equals the old one.
void ZIPSelectionViewModel::setPhase(Phase phase)
{
    m_phase = std::move(phase);
    emit phaseChanged();
}

void ZIPSelectionViewModel::setSelectedIDs(QSet<QUuid> ids)
{
    // Only ids of listed entries may be chosen.
    QSet<QUuid> listed;
    // Outside the ready phase this list is empty, so whatever ids are passed in, the selection
    // becomes empty.
    for (const ZIPEntryItem &item : m_phase.entries)
        listed.insert(item.id);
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
    setPhase({});
    // The worker gets copies of both values and no pointer to this model, so it shares no members
    // with the main thread.
    const QString path = m_zipPath;
    const QSet<QString> allowed = m_allowedExtensions;
    auto reading = runOffThread([path, allowed] { return readArchive(path, allowed); });
    std::variant<QString, Listing> result = co_await bound(this, std::move(reading));
    if (const QString *message = std::get_if<QString>(&result)) {
        setPhase(Phase::error(*message));
        co_return;
    }
    Listing listing = std::get<Listing>(std::move(result));
    m_reader = listing.reader;
    // Set before the phase changes, so whoever reacts to `phaseChanged` already reads the right
    // count. An archive with nothing but unsafe entries ends as empty with a count above 0.
    if (m_leftOutCount != listing.leftOut) {
        m_leftOutCount = listing.leftOut;
        emit leftOutCountChanged();
    }
    if (listing.entries.isEmpty()) {
        setPhase(Phase::empty());
        co_return;
    }
    setPhase(Phase::ready(std::move(listing.entries)));
    // Has to follow the ready phase: `selectAll` takes the ids from the phase and would choose
    // nothing earlier.
    selectAll();
}

// Follows the order of the listing, not that of the id set, so the numbering in the upload plan
// does not depend on hash order.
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

bool ZIPSelectionViewModel::allSelected() const
{
    // Comparing sizes is enough because `setSelectedIDs` and `selectAll` let in only ids of listed
    // entries.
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

// `remove` returns false for an id that was not chosen, which is then added. Going through
// `setSelectedIDs` drops an item that is not listed.
void ZIPSelectionViewModel::toggle(const ZIPEntryItem &item)
{
    QSet<QUuid> ids = m_selectedIDs;
    if (!ids.remove(item.id))
        ids.insert(item.id);
    setSelectedIDs(std::move(ids));
}

// Slashes at either end go too: "/a/b/" gives "a/b", and "/" gives an empty string. A ".."
// component is kept, not resolved.
QString ZIPSelectionViewModel::normalizedFolder(const QString &folder)
{
    QStringList kept;
    for (const QString &part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String("."))
            kept.append(part);
    }
    return kept.join(QLatin1Char('/'));
}

QString ZIPSelectionViewModel::numberedName(const QString &filename, int n)
{
    // The last dot splits the name, so "a.tar.gz" with 2 becomes "a.tar (2).gz".
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral("%1 (%2)").arg(filename).arg(n);
    return QStringLiteral("%1 (%2).%3").arg(filename.left(dot)).arg(n).arg(filename.mid(dot + 1));
}

// Destination "designs/" and entry folder "a/b" give "designs/a/b", or just "designs" when folders
// are not preserved. The result has no slash at either end and is empty when both parts are.
QString ZIPSelectionViewModel::remotePath(const ZIPEntryItem &item) const
{
    const QString base = normalizedFolder(m_destinationPath);
    const QString folder = m_preserveFolderStructure ? normalizedFolder(item.directory) : QString();
    if (!base.isEmpty() && !folder.isEmpty())
        return base + QLatin1Char('/') + folder;
    return base.isEmpty() ? folder : base;
}

// Names are compared within their remote folder and without regard to case. For "a.pes", "a
// (2).pes", "a.pes" in one folder, the first two keep their names; the third starts at 2, finds "a
// (2).pes" taken and becomes "a (3).pes", so `renamedCount` is 1.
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
        // Stores the number reached, not the number of duplicates, so the next "a.pes" after "a
        // (3).pes" starts at 4.
        counts.insert(key, n);
        taken.insert((prefix + name).toLower());
        if (n > 1)
            ++plan.renamedCount;
        plan.entries.append({item, name, folder});
    }
    return plan;
}

QCoro::Task<> ZIPSelectionViewModel::upload()
{
    // The assertion stops debug builds only; in a release build the check below returns quietly
    // instead.
    Q_ASSERT_X(m_work.isComplete(), "ZIPSelectionViewModel", "the application's work is handed in");
    if (!m_reader || m_uploading || !m_api || !m_work.isComplete())
        co_return;
    // Taken now because the first `entryStarted` replaces the phase and its entries with it; the
    // count is needed again at the end.
    const QList<ZIPEntryItem> chosen = selectedItems();
    if (chosen.isEmpty())
        co_return;
    // The import is a job: once started it goes to its end even when the sheet and this model
    // go. What follows its end only updates the sheet.
    m_uploading = true;
    const UploadPlan plan = makeUploadPlan(chosen);
    ZIPImportJob::Inputs inputs;
    inputs.api = m_api;
    inputs.sessions = m_work.sessions;
    inputs.host = m_jobHost.isEmpty() ? m_endpoint : m_jobHost;
    inputs.endpoint = m_endpoint;
    inputs.archiveName = QFileInfo(m_zipPath).fileName();
    // The shared pointer keeps the reader alive for the job even if this model is destroyed first.
    inputs.reader = m_reader;
    for (const UploadPlanEntry &entry : plan.entries)
        inputs.entries.append({entry.item.relativePath, entry.uploadFilename, entry.remotePath});
    inputs.onCompleted = m_onCompleted;
    auto *job = new ZIPImportJob(std::move(inputs));
    // Connected before the job starts so that the first entry's progress is not missed. With
    // `this` as context the connection ends with the model.
    connect(job, &ZIPImportJob::entryStarted, this,
            [this](int current, int total) { setPhase(Phase::uploading(current, total)); });
    // The sheet shows the outcome itself while it is there.
    m_work.outcomes->addPresenter(this, {QString(), {}, [](const TransferOutcome &, bool) {}, true});
    auto running = m_work.jobs->startAndWait(job, this);
    TransferOutcome outcome = co_await bound(this, std::move(running)); // a closed sheet's phase is no one's
    // Neither closing phase holds entries, so another upload finds nothing chosen until `analyze`
    // has run again.
    m_uploading = false;
    if (outcome.kind == TransferOutcome::Kind::success)
        setPhase(Phase::done(int(chosen.size()), plan.renamedCount));
    else
        setPhase(Phase::uploadError(outcome.message));
}

} // namespace loomcast
