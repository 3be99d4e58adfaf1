#include "Logging.h"

Q_LOGGING_CATEGORY(lcApi, "net.loomcast.macos.API")
Q_LOGGING_CATEGORY(lcDevices, "net.loomcast.macos.Devices")
Q_LOGGING_CATEGORY(lcTransfer, "net.loomcast.macos.Transfer")
Q_LOGGING_CATEGORY(lcPreviewCache, "net.loomcast.macos.PreviewCache")
Q_LOGGING_CATEGORY(lcPreviewService, "net.loomcast.macos.PreviewService")
Q_LOGGING_CATEGORY(lcFlashing, "com.loomcast.macos")
Q_LOGGING_CATEGORY(lcApp, "net.loomcast.macos.App")
