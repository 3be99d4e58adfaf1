#pragma once

#include "FlashEnvironment.h"

namespace loomcast::HelperServer {

// Serves one connection on the socket `fd`: reads request lines, answers on the same socket,
// and returns when the peer closes it (or sends a line longer than the limit), after every
// job it started has ended.
void serveConnection(int fd, const FlashEnvironment &environment);

// The environment of the installed helper for a caller: the real kernel view and the
// caller's staging folder, adjusted by the root-owned test configuration file.
FlashEnvironment productionEnvironment(uid_t callerUid);

} // namespace loomcast::HelperServer
