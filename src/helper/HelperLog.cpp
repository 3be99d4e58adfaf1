/*
 * Defines the helper's two logging categories, each exactly once.
 */
#include "HelperLog.h"

namespace loomcast {

Q_LOGGING_CATEGORY(lcHelperCaller, "loomcast.helper.Caller")
Q_LOGGING_CATEGORY(lcHelperFlash, "loomcast.helper.Flash")

} // namespace loomcast
