#pragma once

#include <QLoggingCategory>

namespace loomcast {

// "com.loomcast.macos.helper.XPC": the caller check; ".Flash": everything else.
Q_DECLARE_LOGGING_CATEGORY(lcHelperXpc)
Q_DECLARE_LOGGING_CATEGORY(lcHelperFlash)

} // namespace loomcast
