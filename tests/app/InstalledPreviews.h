#pragma once

#include "previews/EmbroideryPreviewService.h"
#include "previews/PreviewCacheExecutor.h"
#include "previews/download/AdapterDownload.h"

#include <memory>

namespace loomcast::test {

// The program's preview service as main() installs it: downloads through `client` (which must
// outlive it), the stored previews setting, the cache in the (test's) home. Uninstalled when it goes.
class InstalledPreviews
{
public:
    explicit InstalledPreviews(LoomAPIClient &client)
        : m_service(adapterDownload(client), &EmbroideryPreviewService::previewSettingEnabled,
                    std::make_shared<PreviewCacheExecutor>())
    {
        EmbroideryPreviewService::setShared(&m_service);
    }
    ~InstalledPreviews() { EmbroideryPreviewService::setShared(nullptr); }
    InstalledPreviews(const InstalledPreviews &) = delete;
    InstalledPreviews &operator=(const InstalledPreviews &) = delete;

private:
    EmbroideryPreviewService m_service;
};

} // namespace loomcast::test
