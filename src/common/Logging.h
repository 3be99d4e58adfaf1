#pragma once

#include <QLoggingCategory>

// Logging categories. Names follow "<subsystem>.<category>" of the program's log.
Q_DECLARE_LOGGING_CATEGORY(lcApi)      // adapter API client
Q_DECLARE_LOGGING_CATEGORY(lcDevices)  // device store and discovery
Q_DECLARE_LOGGING_CATEGORY(lcTransfer) // file browser store, uploads, downloads
Q_DECLARE_LOGGING_CATEGORY(lcPreviewCache)
Q_DECLARE_LOGGING_CATEGORY(lcPreviewService)
Q_DECLARE_LOGGING_CATEGORY(lcFlashing) // image preparation and flashing
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcWork) // work bound to owners (common/Async.h)
