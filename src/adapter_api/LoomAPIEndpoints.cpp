// The adapter's endpoints about the adapter itself.
#include "LoomAPIClient.h"

namespace loomcast {

using namespace std::chrono_literals;

// Hands back the task from call without awaiting it, so this function is no coroutine itself and
// errors reach the caller exactly as call reports them.
QCoro::Task<Result<LoomDeviceResponse>> LoomAPIClient::fetchDevice(QString host, CancelToken token)
{
    // The two empty braces fill the body and query positions so that the duration and the token
    // can follow. The requests without these arguments run with the defaults of call.
    return call<LoomDeviceResponse>(std::move(host), QStringLiteral("/api/device"), HTTPMethod::GET, {}, {}, 10s,
                                    std::move(token));
}

QCoro::Task<Result<SDCardResponse>> LoomAPIClient::fetchSDCard(QString host, CancelToken token)
{
    return call<SDCardResponse>(std::move(host), QStringLiteral("/api/sdcard"), HTTPMethod::GET, {}, {}, 10s,
                                std::move(token));
}

QCoro::Task<Result<StorageResponse>> LoomAPIClient::fetchStorage(QString host, CancelToken token)
{
    return call<StorageResponse>(std::move(host), QStringLiteral("/api/storage"), HTTPMethod::GET, {}, {}, 10s,
                                 std::move(token));
}

// The name travels in the JSON body, not in the address, so it needs no URL escaping.
QCoro::Task<Result<LoomDeviceNameSetResponse>> LoomAPIClient::setDeviceName(QString host, QString name)
{
    return call<LoomDeviceNameSetResponse>(std::move(host), QStringLiteral("/api/devicename"), HTTPMethod::POST,
                                           LoomDeviceNameSetRequest{std::move(name)}.toJson());
}

QCoro::Task<Result<LoomExtensionsGetResponse>> LoomAPIClient::fetchExtensions(QString host)
{
    return call<LoomExtensionsGetResponse>(std::move(host), QStringLiteral("/api/extensions"), HTTPMethod::GET);
}

// Uses the same path as fetchExtensions; the HTTP method and the body are what make it a write.
QCoro::Task<Result<LoomExtensionsSetResponse>> LoomAPIClient::setExtensions(QString host, QStringList additional)
{
    return call<LoomExtensionsSetResponse>(std::move(host), QStringLiteral("/api/extensions"), HTTPMethod::POST,
                                           LoomExtensionsSetRequest{std::move(additional)}.toJson());
}

QCoro::Task<Result<LoomSimpleSuccessResponse>> LoomAPIClient::restartDevice(QString host)
{
    return call<LoomSimpleSuccessResponse>(std::move(host), QStringLiteral("/api/restart"), HTTPMethod::POST);
}

QCoro::Task<Result<LoomSimpleSuccessResponse>> LoomAPIClient::ejectDevice(QString host)
{
    return call<LoomSimpleSuccessResponse>(std::move(host), QStringLiteral("/api/eject"), HTTPMethod::POST);
}

// The reply describes the start only. The state of the job is read separately with
// fetchSyncStatus.
QCoro::Task<Result<LoomSyncStartResponse>> LoomAPIClient::startSync(QString host, bool dryRun)
{
    return call<LoomSyncStartResponse>(std::move(host), QStringLiteral("/api/sync"), HTTPMethod::POST,
                                       LoomSyncStartRequest{dryRun}.toJson());
}

QCoro::Task<Result<LoomSyncJobState>> LoomAPIClient::fetchSyncStatus(QString host)
{
    return call<LoomSyncJobState>(std::move(host), QStringLiteral("/api/sync/status"), HTTPMethod::GET);
}

// Unlike its neighbours this one is a coroutine, because it has to wait for the reply record in
// order to take the bare quote out of it.
QCoro::Task<Result<QString>> LoomAPIClient::fetchQuote(QString host, QString lang)
{
    // g++ 12 cannot keep string-literal temporaries alive across co_await: name them first.
    QString path = QStringLiteral("/api/hhgttg");
    // With lang "de" the query holds the single pair lang and de.
    QueryItems query{qMakePair(QStringLiteral("lang"), lang)};
    // Path and query are moved away here and must not be used below this line.
    auto pending = call<HHGTTGResponse>(std::move(host), std::move(path), HTTPMethod::GET, {}, std::move(query));
    Result<HHGTTGResponse> r = co_await std::move(pending);
    // The error is wrapped anew because the two Result types hold different values. The check has
    // to come before r->quote, as reading the value of a failed result is undefined behaviour.
    if (!r)
        co_return std::unexpected(r.error());
    co_return r->quote;
}

// Takes no host: the request goes to m_usbCableHost, whichever address the caller uses for other
// requests.
QCoro::Task<Result<WiFiSetResponse>> LoomAPIClient::setWiFi(QString ssid, QString password)
{
    // The host is copied, not moved, since the member must keep its value for later calls. The
    // duration is 110s, against 10s for the device and storage queries.
    return call<WiFiSetResponse>(m_usbCableHost, QStringLiteral("/api/wifi"), HTTPMethod::POST,
                                 WiFiSetRequest{std::move(ssid), std::move(password)}.toJson(), {}, 110s);
}

QCoro::Task<Result<LoomUpdateCheckResponse>> LoomAPIClient::checkFirmwareUpdate(QString host)
{
    return call<LoomUpdateCheckResponse>(std::move(host), QStringLiteral("/api/update/check"), HTTPMethod::GET);
}

// Shares its path with checkFirmwareUpdate, so the HTTP method alone tells the two requests apart;
// mixing up GET and POST here would send the other request.
QCoro::Task<Result<LoomUpdateTriggerResponse>> LoomAPIClient::startFirmwareUpdate(QString host)
{
    return call<LoomUpdateTriggerResponse>(std::move(host), QStringLiteral("/api/update/check"), HTTPMethod::POST);
}

QCoro::Task<Result<LoomUpdateStatusResponse>> LoomAPIClient::fetchFirmwareUpdateStatus(QString host)
{
    return call<LoomUpdateStatusResponse>(std::move(host), QStringLiteral("/api/update/status"), HTTPMethod::GET);
}

} // namespace loomcast
