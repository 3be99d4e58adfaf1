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

#include <QTimer>

#include <algorithm>

namespace loomcast {

using namespace std::chrono_literals;

namespace {
// The stores that exist, for the outcomes a retired store still has to tell.
QList<FileBrowserStore *> &liveStores()
{
    static QList<FileBrowserStore *> stores;
    return stores;
}
} // namespace

FileBrowserStore::FileBrowserStore(QString endpoint, std::optional<QString> deviceHost, DeviceStore *deviceStore,
                                   Services services, QObject *parent)
    : RetirableObject(parent), m_endpoint(std::move(endpoint)), m_deviceHost(deviceHost.value_or(m_endpoint)),
      m_api(services.api ? services.api : &LoomAPIClient::shared()),
      m_previews(services.previews ? services.previews : &PreviewInvalidation::none()), m_chooser(services.chooser),
      m_deviceStore(deviceStore)
{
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
    liveStores().append(this);
}

DeviceStore *FileBrowserStore::deviceStore() const
{
    return m_deviceStore.data();
}

FileBrowserStore::~FileBrowserStore()
{
    liveStores().removeOne(this);
    m_lockTask.cancel();
}

void FileBrowserStore::retiring()
{
    ++m_listingGeneration; // a listing on its way publishes nothing
    m_listing.cancel();
    m_lockTask.cancel();
}

void FileBrowserStore::reportFailure(QString message)
{
    if (!isRetired()) {
        setErrorMessage(std::move(message));
        return;
    }
    DeviceEvents *events = m_events.data();
    if (!events)
        return;
    const QList<FileBrowserStore *> &stores = liveStores();
    const bool shownElsewhere = std::any_of(stores.cbegin(), stores.cend(), [this](const FileBrowserStore *other) {
        return other != this && !other->isRetired() && other->concernsThisAdapter(m_deviceHost);
    });
    // Another browser of the adapter shows it in its banner (and reloads what it shows).
    if (shownElsewhere)
        events->postTransferCompleted(m_deviceHost, message);
    else
        events->postUnattendedResult(m_deviceHost, message);
}

// --- Screen-owned fields ---

void FileBrowserStore::setSelection(QSet<QString> selection)
{
    m_selection = std::move(selection);
    emit selectionChanged();
}

void FileBrowserStore::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void FileBrowserStore::setShareBanner(std::optional<QString> banner)
{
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

// --- Transfer flag ---

FileBrowserStore::TransferHold FileBrowserStore::holdTransfer()
{
    if (++m_transferHolds == 1) {
        emit isUploadSessionActiveChanged();
        emit transferBegan();
    }
    return TransferHold(this);
}

void FileBrowserStore::releaseTransferHold()
{
    if (m_transferHolds > 0 && --m_transferHolds == 0) {
        emit isUploadSessionActiveChanged();
        emit transferEnded();
    }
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
        if (!message.isEmpty())
            setShareBanner(message);
        launch(this, refresh());
    });
}

void FileBrowserStore::onSyncing(const QString &host)
{
    if (!concernsThisAdapter(host))
        return;
    cancelLockCountdown();
    setLock(tr("Syncing USB to storage folder…"), std::nullopt);
}

void FileBrowserStore::onSyncFinished(const QString &host)
{
    if (!concernsThisAdapter(host))
        return;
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
    m_lockTask = CancelToken::create();
    setLock(message, seconds);
    launch(this, runLockCountdown(seconds, m_lockTask));
}

QCoro::Task<> FileBrowserStore::runLockCountdown(int seconds, CancelToken token)
{
    const QPointer<FileBrowserStore> self(this);
    int remaining = seconds;
    while (remaining > 0) {
        if (token.isCancelled())
            co_return;
        auto sleeping = sleepFor(Timings::scaled(1s), token);
        const bool waited = co_await std::move(sleeping);
        if (!waited || !self || token.isCancelled())
            co_return;
        --remaining;
        self->setLockSecondsRemaining(remaining);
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
        if (!extensions.isEmpty())
            co_return extensions;
    }
    if (m_fetchedExtensions)
        co_return *m_fetchedExtensions;
    const QPointer<FileBrowserStore> self(this);
    auto asking = m_api->fetchExtensions(m_endpoint);
    Result<LoomExtensionsGetResponse> reply = co_await std::move(asking);
    if (!reply)
        co_return fallbackUploadExtensions();
    for (const QString &e : reply->defaults)
        extensions.insert(e.toLower());
    for (const QString &e : reply->additional)
        extensions.insert(e.toLower());
    if (self)
        m_fetchedExtensions = extensions;
    co_return extensions;
}

} // namespace loomcast
