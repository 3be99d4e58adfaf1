/*
 * Defines one logging category; BoundTasks itself is inline in the header.
 */
#include "BoundTask.h"

namespace loomcast {
Q_LOGGING_CATEGORY(lcBoundTask, "loomcast.BoundTask")
}
