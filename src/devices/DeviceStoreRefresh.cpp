// What each adapter reports about itself: device record, SD card, storage, and the reads of it.
#include "DeviceStore.h"

#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/Clock.h"
#include "common/Logging.h"
#include "common/Timings.h"

#include <QPointer>

#include <algorithm>
#include <memory>
#include <vector>

namespace loomcast {

namespace {

// Turns the end of a task into a signal plus a flag that can still be read afterwards. The shared
// pointer keeps the OneShot alive for whichever side lasts longer, this coroutine or the waiting
// one.
QCoro::Task<> signalWhenDone(QCoro::Task<> task, std::shared_ptr<OneShot> done)
{
    co_await std::move(task);
    done->fire();
}

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

} // namespace

// Compares normalised keys, so differing spellings of one host find the same device. A host that
// is not in the device list still gets an address, built from the text itself.
QString DeviceStore::endpoint(const QString &host) const
{
    const QString key = hostKey(host);
    for (const DiscoveredDevice &d : m_devices) {
        if (hostKey(d.host) == key)
            return d.endpoint();
    }
    return requestHost(host);
}

// Asks for the device record and repeats only after a timeout; another error ends the refresh and
// leaves the unreachable mark as it was. With a limit of 3 attempts, three timeouts mean two
// pauses and then the mark.
QCoro::Task<> DeviceStore::refreshDevice(QString host, CancelToken token)
{
    QPointer<DeviceStore> self(this);
    const QString key = hostKey(host);
    // Looked up once, so the retries keep to this address even if the device list changes
    // meanwhile.
    const QString address = endpoint(host);
    LoomAPIClient *client = m_client;
    for (int attempt = 1;; ++attempt) {
        Result<LoomDeviceResponse> reply = co_await client->fetchDevice(address, token);
        if (!self)
            co_return;
        if (reply) {
            storeDeviceRecord(key, *reply);
            co_return;
        }
        if (!isTimeoutError(reply.error())) {
            qCDebug(lcDevices) << "device record of" << address << "failed:" << reply.error().message;
            co_return;
        }
        if (attempt >= deviceRecordAttempts) {
            qCDebug(lcDevices) << address << "does not respond";
            // Works on a copy and hands it to the setter, so that the setter still finds the old
            // set in the member. Marked hosts are left out of eligibleShareDevices until
            // storeDeviceRecord removes the mark.
            HostSet marked = m_remoteUnreachable;
            marked.insert(key);
            setRemoteUnreachable(std::move(marked));
            co_return;
        }
        co_await sleepFor(Timings::scaled(deviceRetryPause), token);
        if (!self)
            co_return;
    }
}

// Mirrors one successful answer. The name, custom flag, USB state and device ID follow the adapter
// each time; the optional fields are written only when sent, so an answer without a model keeps
// the model known before.
void DeviceStore::storeDeviceRecord(const QString &key, const LoomDeviceResponse &reply)
{
    const QString name = reply.displayName.trimmed();
    if (!name.isEmpty()) {
        setEntry(m_remoteDisplayNames, key, name, &DeviceStore::remoteDisplayNamesChanged);
        // Saves only when the kept name really changes, so repeated refreshes with the same name
        // cause no further save.
        if (m_displayNames.value(key) != name || !m_displayNames.contains(key)) {
            setEntry(m_displayNames, key, name, &DeviceStore::displayNamesChanged);
            saveDisplayNames();
        }
    } else {
        // A blank name means the adapter has none, so the kept name goes too. Otherwise
        // displayName would go on showing it as its fallback.
        removeEntry(m_remoteDisplayNames, key, &DeviceStore::remoteDisplayNamesChanged);
        if (m_displayNames.contains(key)) {
            removeEntry(m_displayNames, key, &DeviceStore::displayNamesChanged);
            saveDisplayNames();
        }
    }
    setEntry(m_remoteHasCustomName, key, reply.hasCustomName, &DeviceStore::remoteHasCustomNameChanged);
    setEntry(m_remoteUSBReady, key, reply.usbReady, &DeviceStore::remoteUSBReadyChanged);
    setEntry(m_remoteDeviceID, key, reply.deviceID, &DeviceStore::remoteDeviceIDChanged);
    if (reply.firmwareVersion)
        setEntry(m_remoteFirmwareVersion, key, *reply.firmwareVersion, &DeviceStore::remoteFirmwareVersionChanged);
    if (reply.firmwareUpdateState)
        setEntry(m_remoteFirmwareUpdateState, key, *reply.firmwareUpdateState,
                 &DeviceStore::remoteFirmwareUpdateStateChanged);
    if (reply.platform)
        setEntry(m_remotePlatform, key, *reply.platform, &DeviceStore::remotePlatformChanged);
    if (reply.model)
        setEntry(m_remoteModel, key, *reply.model, &DeviceStore::remoteModelChanged);
    // An answer proves the host reachable again, which also makes it a possible share target.
    if (m_remoteUnreachable.contains(key)) {
        HostSet marked = m_remoteUnreachable;
        marked.remove(key);
        setRemoteUnreachable(std::move(marked));
    }
}

bool DeviceStore::shouldRefreshSDCard(const QString &host) const
{
    const auto it = m_sdCardLastFetched.constFind(hostKey(host));
    if (it == m_sdCardLastFetched.constEnd())
        return true;
    // The limit itself counts as due: with an interval of 30 s, a fetch 10 s ago gives false and
    // one exactly 30 s ago gives true.
    return it->msecsTo(Clock::current().now()) >= std::chrono::milliseconds(sdCardMinRefreshInterval).count();
}

QCoro::Task<> DeviceStore::refreshSDCard(QString host, bool force, CancelToken token)
{
    QPointer<DeviceStore> self(this);
    const QString key = hostKey(host);
    // Checked before the request is made, so a call that comes too early costs no traffic. With
    // force set, the age is not looked at.
    if (!force && !shouldRefreshSDCard(host))
        co_return;
    Result<SDCardResponse> reply = co_await m_client->fetchSDCard(endpoint(host), token);
    if (!self || !reply)
        co_return;
    setEntry(m_remoteSDCard, key, *reply, &DeviceStore::remoteSDCardChanged);
    // Stamped only after a successful answer. A failed fetch leaves the old time, so the next call
    // is not held back by it, and the old card data stays readable.
    m_sdCardLastFetched.insert(key, Clock::current().now());
}

QCoro::Task<> DeviceStore::refreshStorage(QString host, bool force, CancelToken token)
{
    QPointer<DeviceStore> self(this);
    const QString key = hostKey(host);
    if (!force) {
        const auto it = m_storageLastFetched.constFind(key);
        // The same age rule as for the SD card, turned round: younger than the interval means
        // skip, and a host never fetched goes on to the request.
        if (it != m_storageLastFetched.constEnd() &&
            it->msecsTo(Clock::current().now()) < std::chrono::milliseconds(storageMinRefreshInterval).count())
            co_return;
    }
    Result<StorageResponse> reply = co_await m_client->fetchStorage(endpoint(host), token);
    if (!self || !reply)
        co_return;
    setEntry(m_remoteStorage, key, *reply, &DeviceStore::remoteStorageChanged);
    m_storageLastFetched.insert(key, Clock::current().now());
}

// --- After a scan ---

QCoro::Task<> DeviceStore::refreshAfterScan(bool firstScan)
{
    QPointer<DeviceStore> self(this);
    if (firstScan) {
        // Only the first scan waits before its refresh; later ones start at once.
        co_await sleepFor(Timings::scaled(firstRefreshDelay));
        if (!self)
            co_return;
    }
    // The format lists are requested only when every device refresh has finished or been
    // cancelled, so the two rounds don't compete for the adapters.
    co_await refreshAllDevices();
    if (!self)
        co_return;
    co_await loadAllExtensions();
}

QCoro::Task<> DeviceStore::refreshAllDevices()
{
    std::vector<QCoro::Task<>> children;
    // A QCoro task starts running when it is called, so this loop sets all refreshes going side by
    // side and the loop below merely collects them. One slow adapter therefore doesn't delay the
    // start of the others.
    for (const DiscoveredDevice &d : std::as_const(m_devices))
        children.push_back(refreshDeviceWithinLimit(d.host, refreshLimit));
    for (auto &child : children)
        co_await std::move(child);
}

QCoro::Task<> DeviceStore::refreshTogether(QString host, CancelToken token)
{
    // All three are started before the first co_await. From there on no member is touched here,
    // which is why this coroutine needs no QPointer; each child guards itself.
    auto device = refreshDevice(host, token);
    auto card = refreshSDCard(host, false, token);
    auto storage = refreshStorage(host, false, token);
    co_await std::move(device);
    co_await std::move(card);
    co_await std::move(storage);
}

// Runs the refresh of one host against a timer. With a limit of 5 s, work that ends after 2 s
// returns at 2 s; work still running at 5 s is cancelled, and the call returns once that work has
// stopped.
QCoro::Task<> DeviceStore::refreshDeviceWithinLimit(QString host, std::chrono::milliseconds limit)
{
    const CancelToken token = CancelToken::create();
    auto done = std::make_shared<OneShot>();
    auto work = signalWhenDone(refreshTogether(std::move(host), token), done);
    // The work can end without suspending at all, and its signal is then gone before anything is
    // connected. Without this check the wait below would last until the timer ran out.
    if (done->fired)
        co_return;
    // The limit: whichever ends first, the work or the timer.
    OneShot first;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &first, &OneShot::fire);
    QObject::connect(done.get(), &OneShot::done, &first, &OneShot::fire);
    timer.start(Timings::scaled(limit));
    co_await qCoro(&first, &OneShot::done);
    // Both sources fire the same object, so only this flag tells which of them came first.
    if (done->fired)
        co_return;
    // Time is up: cancel the requests, then wait for the work to wind down.
    token.cancel();
    // Cancelling can finish the work on the spot. Its signal would then already have passed, and
    // waiting for it would never end.
    if (!done->fired)
        co_await qCoro(done.get(), &OneShot::done);
}

QCoro::Task<> DeviceStore::loadAllExtensions()
{
    std::vector<QCoro::Task<>> children;
    // loadExtensions takes the device by value, so the tasks don't depend on this list once they
    // have started.
    for (const DiscoveredDevice &d : std::as_const(m_devices))
        children.push_back(loadExtensions(d));
    for (auto &child : children)
        co_await std::move(child);
}

// --- Reads ---

std::optional<SDCardResponse> DeviceStore::sdCard(const QString &host) const
{
    const auto it = m_remoteSDCard.constFind(hostKey(host));
    return it == m_remoteSDCard.constEnd() ? std::nullopt : std::optional(*it);
}

// Time of the last successful fetch; a failed attempt doesn't move it.
std::optional<QDateTime> DeviceStore::sdCardFetchDate(const QString &host) const
{
    const auto it = m_sdCardLastFetched.constFind(hostKey(host));
    return it == m_sdCardLastFetched.constEnd() ? std::nullopt : std::optional(*it);
}

std::optional<StorageResponse> DeviceStore::storageInfo(const QString &host) const
{
    const auto it = m_remoteStorage.constFind(hostKey(host));
    return it == m_remoteStorage.constEnd() ? std::nullopt : std::optional(*it);
}

std::optional<double> DeviceStore::dropStoragePercent(const QString &host) const
{
    const auto info = storageInfo(host);
    if (!info)
        return std::nullopt;
    // The conversion to double comes before the division, so fractions survive. A quarter of the
    // capacity gives 25.0, and one and a half times the capacity is held at 100.0.
    return std::min(100.0, double(info->drop.usedBytes) / dropCapacityBytes * 100.0);
}

// The name reported by the adapter comes first, then the one kept from before, then the host as
// the caller wrote it. Blank names are passed over, so a label is not left empty while the host
// has text.
QString DeviceStore::displayName(const QString &host) const
{
    const QString key = hostKey(host);
    if (auto it = m_remoteDisplayNames.constFind(key); it != m_remoteDisplayNames.constEnd() && !isBlank(*it))
        return *it;
    if (auto it = m_displayNames.constFind(key); it != m_displayNames.constEnd() && !isBlank(*it))
        return *it;
    return host;
}

bool DeviceStore::hasCustomName(const QString &host) const
{
    const QString key = hostKey(host);
    // Once the adapter has reported the flag it decides, even when it is false; only before that
    // does a kept name count as custom.
    if (auto it = m_remoteHasCustomName.constFind(key); it != m_remoteHasCustomName.constEnd())
        return *it;
    const auto it = m_displayNames.constFind(key);
    return it != m_displayNames.constEnd() && !isBlank(*it);
}

std::optional<QString> DeviceStore::customDisplayName(const QString &host) const
{
    const QString key = hostKey(host);
    if (auto it = m_remoteDisplayNames.constFind(key); it != m_remoteDisplayNames.constEnd() && !isBlank(*it))
        return *it;
    if (auto it = m_displayNames.constFind(key); it != m_displayNames.constEnd())
        return *it;
    // Unlike displayName, this doesn't fall back to the host, so the caller can tell that no name
    // is known.
    return std::nullopt;
}

namespace {
// Shared lookup for the plain text maps. It builds the key itself, so callers pass the raw host.
std::optional<QString> entry(const NameMap &map, const QString &host)
{
    const auto it = map.constFind(hostKey(host));
    return it == map.constEnd() ? std::nullopt : std::optional(*it);
}
} // namespace

std::optional<QString> DeviceStore::deviceID(const QString &host) const
{
    return entry(m_remoteDeviceID, host);
}

std::optional<QString> DeviceStore::firmwareVersion(const QString &host) const
{
    return entry(m_remoteFirmwareVersion, host);
}

std::optional<QString> DeviceStore::platformDisplayName(const QString &host) const
{
    const auto platform = entry(m_remotePlatform, host);
    // An empty optional equals neither string, so an unknown platform falls through and comes back
    // as nullopt. A platform without a name here is returned as the adapter reported it.
    if (platform == QLatin1String("linux/arm64"))
        return QStringLiteral("Pi Zero 2 W");
    if (platform == QLatin1String("linux/armv6"))
        return QStringLiteral("Pi Zero W");
    return platform;
}

std::optional<QString> DeviceStore::deviceModel(const QString &host) const
{
    return entry(m_remoteModel, host);
}

bool DeviceStore::isSyncRunning(const QString &host) const
{
    return m_remoteSyncRunning.value(hostKey(host), false);
}

bool DeviceStore::isLocked(const QString &host) const
{
    return m_lockedHosts.contains(hostKey(host));
}

} // namespace loomcast
