#include "HelperLog.h"

namespace loomcast {

Q_LOGGING_CATEGORY(lcHelperXpc, "com.loomcast.macos.helper.XPC")
Q_LOGGING_CATEGORY(lcHelperFlash, "com.loomcast.macos.helper.Flash")

} // namespace loomcast
