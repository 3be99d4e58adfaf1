// What each adapter reports about itself: device record, SD card and storage, after every scan.
#include "AdapterRefresh.h"

#include "DeviceStore.h"
#include "DeviceStoreState.h"
#include "DeviceText.h"

#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/Clock.h"
#include "common/Logging.h"
#include "common/Timings.h"
#include "common/VisibleName.h"

#include <memory>
#include <vector>

namespace loomcast {

// Neither the state nor the client is owned; both have to outlive this object.
AdapterRefresh::AdapterRefresh(DeviceStoreState &state, LoomAPIClient &client, QObject *parent)
    : QObject(parent), m_state(state), m_client(&client)
{
}

QCoro::Task<> AdapterRefresh::refreshDevice(QString host, CancelToken token)
{
    co_await fetchDeviceRecord(std::move(host), DeviceStore::deviceRecordAttempts, std::move(token));
}

QCoro::Task<> AdapterRefresh::recheckDevice(QString host)
{
    co_await fetchDeviceRecord(std::move(host), 1, {});
}

namespace {
// The adapter itself replied, though not with a usable record.
bool isAnswer(const Error &error)
{
    // These three kinds mean that something came back from the address. Time-outs, refused
    // connections and cancellations are left out, since they show no answer.
    return error.kind == Error::Kind::Http || error.kind == Error::Kind::InvalidResponse ||
           error.kind == Error::Kind::Decoding;
}
} // namespace

QCoro::Task<bool> AdapterRefresh::fetchDeviceRecord(QString host, int attempts, CancelToken token)
{
    const QString key = hostKey(host);
    const QString address = m_state.endpoint(host);
    LoomAPIClient *client = m_client;
    // The mark is set without a request, and false is returned because nothing answered.
    if (!isAsked(host)) {
        m_state.updateAdapter(key, [](AdapterState &a) { a.unreachable = true; });
        co_return false;
    }
    // The loop has no end condition, and every way out is a return. With `attempts` = 3, time-outs
    // on attempts 1 and 2 each lead to a pause and another try, and one on attempt 3 marks the
    // adapter.
    for (int attempt = 1;; ++attempt) {
        Result<LoomDeviceResponse> reply = co_await bound(this, client->fetchDevice(address, token));
        if (reply) {
            storeDeviceRecord(key, *reply);
            co_return true;
        }
        const Error &error = reply.error();
        // Tested before the other kinds because a cancelled request says nothing about the
        // adapter: its mark stays as it is.
        if (error.isCancelled())
            co_return false;
        // No connection at all (refused, no route, unknown name, dropped): not responding now.
        const bool noConnection = error.kind == Error::Kind::Network;
        // Any other failure is final for this call. It is neither retried nor does it change the
        // mark, even when the adapter was marked before.
        if (!noConnection && !isTimeoutError(error)) {
            qCDebug(lcDevices).noquote() << "device record of" << loggedText(address)
                                         << "failed:" << loggedText(error.message);
            co_return isAnswer(error);
        }
        // A missing connection marks the adapter at once, whatever attempts are left; only
        // time-outs use them up.
        if (noConnection || attempt >= attempts) {
            qCDebug(lcDevices).noquote() << loggedText(address) << "does not respond:" << loggedText(error.message);
            m_state.updateAdapter(key, [](AdapterState &a) { a.unreachable = true; });
            co_return false;
        }
        co_await bound(this, sleepFor(Timings::scaled(DeviceStore::deviceRetryPause), token));
    }
}

void AdapterRefresh::storeDeviceRecord(const QString &key, const LoomDeviceResponse &reply)
{
    const QString name = storableDeviceName(reply.displayName.trimmed());
    bool namesChanged = false;
    // The closure writes `namesChanged` by reference and the flag is read below, so the update has
    // to run before `updateAdapter` returns.
    m_state.updateAdapter(key, [&](AdapterState &a) {
        if (!name.isEmpty()) {
            a.remoteDisplayName = name;
            // The comparison has to come before the assignment, or a change would never be
            // noticed.
            namesChanged = a.localName != name;
            a.localName = name;
        } else {
            a.remoteDisplayName.reset();
            namesChanged = a.localName.has_value();
            a.localName.reset();
        }
        a.remoteHasCustomName = reply.hasCustomName;
        a.usbReady = reply.usbReady;
        a.deviceID = reply.deviceID;
        // From here on, a field missing from the reply keeps its earlier value. The name, the
        // custom flag, `usbReady` and `deviceID` are overwritten by every record instead.
        if (reply.firmwareVersion)
            a.firmwareVersion = *reply.firmwareVersion;
        if (reply.firmwareUpdateState)
            a.firmwareUpdateState = *reply.firmwareUpdateState;
        if (reply.platform)
            a.platform = *reply.platform;
        if (reply.model)
            a.model = *reply.model;
        a.unreachable = false;
    });
    // Records are fetched after every scan, so names are saved only when one differs from what was
    // held.
    if (namesChanged)
        m_state.saveDisplayNames();
}

std::optional<QDateTime> AdapterRefresh::sdCardFetchDate(const QString &host) const
{
    const auto it = m_sdCardLastFetched.constFind(hostKey(host));
    return it == m_sdCardLastFetched.constEnd() ? std::nullopt : std::optional(*it);
}

bool AdapterRefresh::shouldRefreshSDCard(const QString &host) const
{
    const auto it = m_sdCardLastFetched.constFind(hostKey(host));
    if (it == m_sdCardLastFetched.constEnd())
        return true;
    // An age of exactly the minimum interval counts as due. `refreshStorage` draws the line at the
    // same point with its opposite test.
    return it->msecsTo(Clock::current().now()) >=
           std::chrono::milliseconds(DeviceStore::sdCardMinRefreshInterval).count();
}

QCoro::Task<> AdapterRefresh::refreshSDCard(QString host, bool force, CancelToken token)
{
    const QString key = hostKey(host);
    if (!force && !shouldRefreshSDCard(host))
        co_return;
    Result<SDCardResponse> reply = co_await bound(this, m_client->fetchSDCard(m_state.endpoint(host), token));
    // A failed fetch keeps the old card state and sets no time, so the next unforced call asks
    // again without waiting for the interval.
    if (!reply)
        co_return;
    // The time of the check is there when the new card state is announced.
    m_sdCardLastFetched.insert(key, Clock::current().now());
    m_state.updateAdapter(key, [&](AdapterState &a) { a.sdCard = *reply; });
}

QCoro::Task<> AdapterRefresh::refreshStorage(QString host, bool force, CancelToken token)
{
    const QString key = hostKey(host);
    if (!force) {
        const auto it = m_storageLastFetched.constFind(key);
        if (it != m_storageLastFetched.constEnd() &&
            it->msecsTo(Clock::current().now()) <
                std::chrono::milliseconds(DeviceStore::storageMinRefreshInterval).count())
            co_return;
    }
    // As with the SD card, only a success sets the time, so a failure does not hold back the next
    // try.
    Result<StorageResponse> reply = co_await bound(this, m_client->fetchStorage(m_state.endpoint(host), token));
    if (!reply)
        co_return;
    m_storageLastFetched.insert(key, Clock::current().now());
    m_state.updateAdapter(key, [&](AdapterState &a) { a.storage = *reply; });
}

// --- After a scan ---

QCoro::Task<> AdapterRefresh::refreshAfterScan(bool firstScan, QSet<QString> skip)
{
    if (firstScan)
        co_await bound(this, sleepFor(Timings::scaled(DeviceStore::firstRefreshDelay)));
    // Formats are requested only after every adapter's record, card and storage round has finished
    // or run into its limit.
    co_await bound(this, refreshAllDevices(skip));
    co_await loadAllExtensions(skip);
}

QCoro::Task<> AdapterRefresh::refreshAllDevices(QSet<QString> skip)
{
    std::vector<QCoro::Task<>> children;
    // The list is copied because the tasks started in the loop can change the state while it runs.
    const DeviceList devices = m_state.devices();
    for (const DiscoveredDevice &d : devices)
        if (!skip.contains(d.id()))
            children.push_back(refreshDeviceWithinLimit(d.host, DeviceStore::refreshLimit));
    // QCoro tasks start when they are created, so all adapters are already being asked at the same
    // time and this loop only waits for them. The slowest one sets the duration, not the sum.
    for (auto &child : children)
        co_await std::move(child);
}

bool AdapterRefresh::isAsked(const QString &host) const
{
    // An address saved before addresses were checked is listed, and never called.
    return !m_state.isAddedAddress(host) || isValidDeviceAddress(host);
}

QCoro::Task<> AdapterRefresh::refreshTogether(QString host, CancelToken token, std::shared_ptr<bool> answered)
{
    // For such a host the call below only sets the mark. Card and storage are not requested, and
    // `answered` stays false.
    if (!isAsked(host)) {
        co_await fetchDeviceRecord(host, 1, token);
        co_return;
    }
    // All three requests are under way before the first wait.
    auto device = fetchDeviceRecord(host, DeviceStore::deviceRecordAttempts, token);
    auto card = refreshSDCard(host, false, token);
    auto storage = refreshStorage(host, false, token);
    // The record is awaited first so that `answered` is set even when card or storage hang. If the
    // record arrives and the card request then outlasts the limit, the caller sees a missed limit
    // but an adapter that answered, and does not mark it.
    const bool gotAnswer = co_await std::move(device);
    *answered = gotAnswer;
    co_await std::move(card);
    co_await std::move(storage);
}

QCoro::Task<> AdapterRefresh::refreshDeviceWithinLimit(QString host, std::chrono::milliseconds limit)
{
    const CancelToken token = CancelToken::create();
    // Shared with the limited task, so the flag stays valid for whichever of the two ends last.
    auto answered = std::make_shared<bool>(false);
    QCoro::Task<bool> limited = withTimeLimit(refreshTogether(host, token, answered), Timings::scaled(limit), token);
    const bool inTime = co_await bound(this, std::move(limited));
    // An adapter added by address that gave no answer within the limit does not respond. One that
    // discovery found has just announced itself and keeps its state.
    if (!inTime && !*answered && m_state.isAddedAddress(host))
        m_state.updateAdapter(host, [](AdapterState &a) { a.unreachable = true; });
}

QCoro::Task<> AdapterRefresh::refreshJoined(DiscoveredDevice device)
{
    // Same order as after a scan, for this one adapter and without the delay of a first scan.
    co_await bound(this, refreshDeviceWithinLimit(device.host, DeviceStore::refreshLimit));
    co_await loadExtensions(std::move(device));
}

QCoro::Task<> AdapterRefresh::loadAllExtensions(QSet<QString> skip)
{
    std::vector<QCoro::Task<>> children;
    const DeviceList devices = m_state.devices();
    for (const DiscoveredDevice &d : devices)
        if (!skip.contains(d.id()))
            children.push_back(loadExtensions(d));
    for (auto &child : children)
        co_await std::move(child);
}

} // namespace loomcast
