/*
 * Wraps the client's file download in the callable type the preview service takes.
 */
#include "AdapterDownload.h"

#include "adapter_api/LoomAPIClient.h"

namespace loomcast {

EmbroideryPreviewService::Download adapterDownload(LoomAPIClient &client)
{
    return [&client](QString endpoint, QString remotePath, qint64 maxBytes) {
        // Both strings are by-value parameters, so moving them leaves the caller's untouched.
        return client.downloadFile(std::move(endpoint), std::move(remotePath), {}, maxBytes);
    };
}

} // namespace loomcast
