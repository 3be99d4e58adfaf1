#include "BoundTask.h"

namespace loomcast {
Q_LOGGING_CATEGORY(lcBoundTask, "net.loomcast.macos.BoundTask")
}
