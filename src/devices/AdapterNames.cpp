// Adapter names and allowed file formats, kept on the adapter and mirrored here.
#include "AdapterRefresh.h"
#include "DeviceStoreState.h"
#include "DeviceText.h"

#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/LoomAPIClientError.h"
#include "common/Async.h"

#include <algorithm>

namespace loomcast {

namespace {
QStringList sortedList(QStringList list)
{
    // Costs one pass when the list is already in order, so callers can sort again without care.
    // The order is QString's own, by character code and case-sensitive: "MKV" comes before "avi".
    if (!std::is_sorted(list.begin(), list.end()))
        std::sort(list.begin(), list.end());
    return list;
}
} // namespace

QCoro::Task<VoidResult> AdapterRefresh::setDisplayName(std::optional<QString> name, QString host)
{
    // `key` finds the adapter in the state and `address` is what the request goes to. Both come
    // from the same `host` and are taken before the first suspension.
    const QString key = hostKey(host);
    const QString address = m_state.endpoint(host);
    // An empty name asks the adapter to go back to its default name.
    QString cleaned = sanitizeDeviceName(name);
    Result<LoomDeviceNameSetResponse> reply =
        co_await bound(this, m_client->setDeviceName(address, std::move(cleaned)));
    if (!reply)
        co_return std::unexpected(reply.error());
    // A reply can arrive and still be a refusal. It becomes an error carrying the adapter's own
    // text, and the stored names stay as they were.
    if (!reply->success)
        co_return std::unexpected(
            LoomAPIClientError::httpError(0, reply->error.value_or(tr("Could not save device name."))));
    // The name kept is the one the adapter confirms, not the one that was sent, as the adapter may
    // have changed it.
    const QString confirmed = storableDeviceName(reply->displayName.value_or(QString()).trimmed());
    // A reply flagged as custom whose name comes out empty here counts as not custom: both names
    // are cleared and the flag is false.
    const bool custom = reply->isCustom && !confirmed.isEmpty();
    m_state.updateAdapter(key, [&](AdapterState &a) {
        a.remoteDisplayName = custom ? std::optional(confirmed) : std::nullopt;
        a.localName = custom ? std::optional(confirmed) : std::nullopt;
        a.remoteHasCustomName = custom;
    });
    m_state.saveDisplayNames();
    co_return {};
}

QCoro::Task<> AdapterRefresh::loadExtensions(DiscoveredDevice device)
{
    const QString key = device.id();
    Result<LoomExtensionsGetResponse> reply = co_await bound(this, m_client->fetchExtensions(device.endpoint()));
    // A failed request becomes a reply with `success` false, so that a transport error and a
    // refusal by the adapter take the same path through `storeExtensions`.
    LoomExtensionsGetResponse answer = answerOf(reply);
    // An adapter may list any number of formats: they are sorted on the thread pool, so the
    // sorting when they are stored finds them in order and costs little.
    if (answer.defaults.size() + answer.additional.size() > 1000) {
        // The lists move into the closure, which is `mutable` so that it can move them on again.
        // `answer` must not be read until the result is assigned back to it. Exactly 1000 formats
        // in both lists together stay on this thread; 1001 go to the pool.
        auto sorting = runOffThread([answer = std::move(answer)]() mutable {
            answer.defaults = sortedList(std::move(answer.defaults));
            answer.additional = sortedList(std::move(answer.additional));
            return answer;
        });
        answer = co_await bound(this, std::move(sorting));
    }
    storeExtensions(key, answer);
}

LoomExtensionsGetResponse AdapterRefresh::answerOf(const Result<LoomExtensionsGetResponse> &reply)
{
    if (reply)
        return *reply;
    LoomExtensionsGetResponse failed;
    failed.success = false;
    failed.error = reply.error().message;
    return failed;
}

void AdapterRefresh::storeExtensions(const QString &key, const LoomExtensionsGetResponse &reply)
{
    // A failure only records its text. Lists from an earlier success stay, so old formats and a
    // current error can be present together, until the next success resets the error.
    if (!reply.success) {
        const QString text = reply.error.value_or(tr("Unknown error."));
        m_state.updateAdapter(key, [&](AdapterState &a) { a.extensionsError = text; });
        return;
    }
    m_state.updateAdapter(key, [&](AdapterState &a) {
        a.defaultExtensions = sortedList(reply.defaults);
        a.additionalExtensions = sortedList(reply.additional);
        a.extensionsError.reset();
    });
}

QCoro::Task<VoidResult> AdapterRefresh::saveAdditionalExtensions(DiscoveredDevice device, QStringList additional)
{
    const QString key = device.id();
    Result<LoomExtensionsSetResponse> reply =
        co_await bound(this, m_client->setExtensions(device.endpoint(), additional));
    if (!reply)
        co_return std::unexpected(reply.error());
    if (!reply->success)
        co_return std::unexpected(LoomAPIClientError::httpError(0, reply->error.value_or(tr("Saving failed."))));
    // The adapter's list wins over the one sent. Without one in the reply, the sent list is taken
    // as saved, which is why `additional` is passed on above without being moved.
    const QStringList saved = sortedList(reply->additional.value_or(additional));
    m_state.updateAdapter(key, [&](AdapterState &a) { a.additionalExtensions = saved; });
    // With no defaults known yet, both lists are loaded now. A failure of that load ends up in
    // `extensionsError`, and the save still reports success.
    if (!m_state.adapter(key).defaultExtensions)
        co_await loadExtensions(std::move(device));
    co_return {};
}

} // namespace loomcast
