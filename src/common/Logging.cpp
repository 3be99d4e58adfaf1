/*
 * Defines the categories declared in the header; the quoted names are what Qt's filter rules
 * match, as in "loomcast.API.debug=false".
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcApi, "loomcast.API")
Q_LOGGING_CATEGORY(lcDevices, "loomcast.Devices")
Q_LOGGING_CATEGORY(lcTransfer, "loomcast.Transfer")
Q_LOGGING_CATEGORY(lcPreviewCache, "loomcast.PreviewCache")
Q_LOGGING_CATEGORY(lcPreviewService, "loomcast.PreviewService")
Q_LOGGING_CATEGORY(lcFlashing, "loomcast.Flashing")
Q_LOGGING_CATEGORY(lcApp, "loomcast.App")
Q_LOGGING_CATEGORY(lcWork, "loomcast.Work")
