#pragma once

#include "previews/EmbroideryPreviewService.h"

namespace loomcast {

class LoomAPIClient;

// The preview service's downloads through the adapter client `client`, which must outlive the
// service.
EmbroideryPreviewService::Download adapterDownload(LoomAPIClient &client);

} // namespace loomcast
