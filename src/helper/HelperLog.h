#pragma once

#include <QLoggingCategory>

namespace loomcast {

// "loomcast.helper.Caller": the caller check; "loomcast.helper.Flash": everything else.
Q_DECLARE_LOGGING_CATEGORY(lcHelperCaller)
Q_DECLARE_LOGGING_CATEGORY(lcHelperFlash)

} // namespace loomcast
