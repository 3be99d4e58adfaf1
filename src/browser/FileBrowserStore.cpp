// The store's state, its reaction to adapter events, the lock countdown, the transfer flag and
// the allowed extensions.
#include "FileBrowserStore.h"

#include "PreviewInvalidation.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/Timings.h"
#include "devices/DeviceEvents.h"
#include "devices/DeviceStore.h"
#include "devices/DeviceText.h"
#include "jobs/OutcomeRouter.h"
#include "jobs/UploadSessions.h"

#include <QTimer>

#include <algorithm>

namespace loomcast {

using namespace std::chrono_literals;

// Keeps the state a file browser shows for one adapter and changes it as device events, job
// outcomes and upload sessions arrive. The constructor settles its services first, because the
// router registration and the session check at its end use them. Device events are filtered by
// host key and then set a lock or start a reload; job outcomes come back through the router into
// the alert or the banner. Countdowns share one cancel token, so a new lock has to cancel the old
// one before it sets its own text. Setters store the value before they emit, so slots read the new
// state.
FileBrowserStore::FileBrowserStore(QString endpoint, std::optional<QString> deviceHost, DeviceStore *deviceStore,
                                   Services services, QObject *parent)
    : QObject(parent), m_endpoint(std::move(endpoint)), m_deviceHost(deviceHost.value_or(m_endpoint)),
      m_api(services.api ? services.api : &LoomAPIClient::shared()), m_jobs(services.jobs.jobs),
      m_sessions(services.jobs.sessions), m_outcomes(services.jobs.outcomes),
      m_previews(services.previews ? services.previews : &PreviewInvalidation::none()),
      m_chooser(services.sharedChooser ? services.sharedChooser
                                       : std::shared_ptr<FileChooser>(services.chooser, [](FileChooser *) {})),
      m_deviceStore(deviceStore)
{
    // A null raw chooser still gives the shared pointer a control block, with a use count of 1;
    // the reset leaves it owning nothing. A raw chooser that is given has a deleter that does
    // nothing, so it stays the caller's and must outlive every copy of the pointer.
    if (!m_chooser.get())
        m_chooser.reset();
    // An incomplete set is replaced as a whole, never topped up member by member, so the three
    // objects come from one source.
    if (!services.jobs.isComplete() && deviceStore) {
        const JobServices work = deviceStore->jobServices();
        m_jobs = work.jobs;
        m_sessions = work.sessions;
        m_outcomes = work.outcomes;
    }
    Q_ASSERT_X(m_jobs && m_sessions && m_outcomes, "FileBrowserStore", "the application's work is handed in");
    DeviceEvents *events = services.events ? services.events : &DeviceEvents::shared();
    m_events = events;
    connect(events, &DeviceEvents::transferCompleted, this, &FileBrowserStore::onTransferCompleted);
    connect(events, &DeviceEvents::deviceRestarting, this, [this](const QString &host) {
        if (concernsThisAdapter(host))
            startLock(tr("Device is restarting…"), restartLockSeconds);
    });
    connect(events, &DeviceEvents::deviceEjecting, this, [this](const QString &host) {
        if (concernsThisAdapter(host))
            startLock(tr("USB stick is being re-plugged…"), ejectLockSeconds);
    });
    connect(events, &DeviceEvents::deviceSyncing, this, &FileBrowserStore::onSyncing);
    connect(events, &DeviceEvents::syncFinished, this, &FileBrowserStore::onSyncFinished);
    // The router is given callbacks that capture this store, so the destructor has to take the
    // registration back.
    m_outcomes->addPresenter(this,
                             {jobHost(), [this] { return m_shown; },
                              [this](const TransferOutcome &outcome, bool own) { presentOutcome(outcome, own); }});
    connect(m_sessions, &UploadSessions::changed, this, &FileBrowserStore::onUploadSessionChanged);
    // A session may already be running when the browser opens. The flag starts from that state
    // without a signal, and later changes are measured against it.
    m_sessionActive = m_sessions->holds(jobHost());
}

QString FileBrowserStore::jobHost() const
{
    return hostKey(m_deviceHost);
}

JobServices FileBrowserStore::jobServices() const
{
    return {m_jobs.data(), m_sessions.data(), m_outcomes.data()};
}

DeviceStore *FileBrowserStore::deviceStore() const
{
    return m_deviceStore.data();
}

// The router is held weakly and may have gone first, hence the check.
FileBrowserStore::~FileBrowserStore()
{
    // Jobs this store started go on; the listing and the countdown served only its screen.
    if (m_outcomes)
        m_outcomes->removePresenter(this);
    m_listing.cancel();
    m_lockTask.cancel();
}

void FileBrowserStore::reportFailure(QString message)
{
    m_outcomes->route(jobHost(), this, TransferOutcome::failure(std::move(message)));
}

void FileBrowserStore::presentOutcome(const TransferOutcome &outcome, bool own)
{
    // A success of this store's own job does not stop here: it goes on to the banner and the
    // reload below.
    if (own && outcome.kind != TransferOutcome::Kind::success) {
        // Set directly, since setErrorMessage would turn the kind back into a plain failure.
        m_errorKind = outcome.kind;
        m_errorMessage = outcome.message;
        emit errorMessageChanged();
        return;
    }
    // Work of another screen on this adapter: said in the banner, and what it changed is shown.
    setShareBanner(outcome.message);
    // Has to follow setShareBanner, which clears the kind. That call has already emitted with no
    // kind set, so the second signal makes views read the pair again.
    m_bannerKind = outcome.kind;
    emit shareBannerChanged();
    launch(this, refresh());
}

void FileBrowserStore::setShown(bool shown)
{
    m_shown = shown;
}

bool FileBrowserStore::isUploadSessionActive() const
{
    return m_sessionActive;
}

void FileBrowserStore::onUploadSessionChanged(const QString &host)
{
    if (host != jobHost())
        return;
    const bool active = m_sessions->holds(host);
    // Lets only real changes through, so transferBegan and transferEnded alternate however often
    // the sessions report.
    if (active == m_sessionActive)
        return;
    m_sessionActive = active;
    emit isUploadSessionActiveChanged();
    if (active)
        emit transferBegan();
    else
        emit transferEnded();
}

// --- Screen-owned fields ---

void FileBrowserStore::setSelection(QSet<QString> selection)
{
    m_selection = std::move(selection);
    emit selectionChanged();
}

void FileBrowserStore::setErrorMessage(std::optional<QString> message)
{
    m_errorKind = TransferOutcome::Kind::failure;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void FileBrowserStore::setShareBanner(std::optional<QString> banner)
{
    m_bannerKind.reset();
    m_shareBanner = std::move(banner);
    emit shareBannerChanged();
}

void FileBrowserStore::setUnsafeNameWarning(std::optional<QString> name)
{
    m_unsafeNameWarning = std::move(name);
    emit unsafeNameWarningChanged();
}

void FileBrowserStore::setPendingZIP(std::optional<ZIPSheetInfo> info)
{
    // With B and C waiting, clearing A shows B and leaves C; two more clears show C and then
    // nothing. A new archive passed in replaces the shown one and leaves the queue alone.
    if (!info && !m_waitingZIPs.isEmpty())
        info = m_waitingZIPs.takeFirst();
    m_pendingZIP = std::move(info);
    emit pendingZIPChanged();
}

void FileBrowserStore::setPendingCompanionUpload(std::optional<CompanionUploadInfo> info)
{
    m_pendingCompanionUpload = std::move(info);
    emit pendingCompanionUploadChanged();
}

void FileBrowserStore::bumpPreviewVersion()
{
    ++m_previewVersion;
    emit previewVersionChanged();
}

// --- Adapter events and locks ---

bool FileBrowserStore::concernsThisAdapter(const QString &host) const
{
    return hostKey(m_deviceHost) == hostKey(host);
}

void FileBrowserStore::onTransferCompleted(const QString &host, const QString &message)
{
    if (!concernsThisAdapter(host))
        return;
    // Reacts as a task of its own, after the announcement has been delivered everywhere.
    QTimer::singleShot(0, this, [this, message] {
        // An empty message keeps the banner that is there; the folder is reloaded either way.
        if (!message.isEmpty())
            setShareBanner(message);
        launch(this, refresh());
    });
}

void FileBrowserStore::onSyncing(const QString &host)
{
    if (!concernsThisAdapter(host))
        return;
    // A countdown left running would remove the sync message when it reached zero. This lock has
    // no seconds and stays until the sync finishes or another lock replaces it.
    cancelLockCountdown();
    setLock(tr("Syncing USB to storage folder…"), std::nullopt);
}

void FileBrowserStore::onSyncFinished(const QString &host)
{
    if (!concernsThisAdapter(host))
        return;
    // Ends whatever lock is showing, a restart countdown included.
    cancelLockCountdown();
    setLock(std::nullopt, std::nullopt);
}

void FileBrowserStore::cancelLockCountdown()
{
    m_lockTask.cancel();
}

void FileBrowserStore::setLock(std::optional<QString> message, std::optional<int> seconds)
{
    m_lockMessage = std::move(message);
    emit lockMessageChanged();
    setLockSecondsRemaining(seconds);
}

void FileBrowserStore::setLockSecondsRemaining(std::optional<int> seconds)
{
    m_lockSecondsRemaining = seconds;
    emit lockSecondsRemainingChanged();
}

void FileBrowserStore::startLock(const QString &message, int seconds)
{
    cancelLockCountdown();
    // Each countdown carries its own copy of the token, so cancelling the old one before this line
    // cannot stop the new one.
    m_lockTask = CancelToken::create();
    setLock(message, seconds);
    launch(this, runLockCountdown(seconds, m_lockTask));
}

QCoro::Task<> FileBrowserStore::runLockCountdown(int seconds, CancelToken token)
{
    // The countdown ends with the store (which cancels the token, so its timer goes too).
    int remaining = seconds;
    // For 10 seconds the display goes from 10 down to 0 and the lock is lifted right after the 0.
    // Zero or a negative number skips the loop and lifts it without waiting.
    while (remaining > 0) {
        if (token.isCancelled())
            co_return;
        auto sleeping = sleepFor(Timings::scaled(1s), token);
        const bool waited = co_await bound(this, std::move(sleeping));
        // Leaves the lock fields untouched, because after a cancel they may already belong to a
        // newer lock.
        if (!waited || token.isCancelled())
            co_return;
        --remaining;
        setLockSecondsRemaining(remaining);
    }
    m_lockMessage.reset();
    emit lockMessageChanged();
    setLockSecondsRemaining(std::nullopt);
}

// --- Allowed extensions ---

QCoro::Task<QSet<QString>> FileBrowserStore::fetchAllowedExtensions()
{
    QSet<QString> extensions;
    if (DeviceStore *devices = m_deviceStore.data()) {
        for (const QString &e : devices->allowedExtensions(m_deviceHost))
            extensions.insert(e.toLower());
        // An empty list from the device store counts as no answer, and the search goes on.
        if (!extensions.isEmpty())
            co_return extensions;
    }
    // Tests whether an answer was stored, not whether it holds anything: an empty set from the
    // adapter is reused too.
    if (m_fetchedExtensions)
        co_return *m_fetchedExtensions;
    auto asking = m_api->fetchExtensions(m_endpoint);
    Result<LoomExtensionsGetResponse> reply = co_await bound(this, std::move(asking));
    // The built-in list is not stored, so the next call asks the adapter again.
    if (!reply)
        co_return fallbackUploadExtensions();
    for (const QString &e : reply->defaults)
        extensions.insert(e.toLower());
    // Both lists are merged in lower case: defaults "PES" and "jpg" with an additional "JPG" give
    // "pes" and "jpg".
    for (const QString &e : reply->additional)
        extensions.insert(e.toLower());
    m_fetchedExtensions = extensions;
    co_return extensions;
}

} // namespace loomcast
