#pragma once

#include <optional>
#include <sys/types.h>

namespace loomcast::CallerCheck {

// The caller's uid when the peer of the Unix socket `fd` (SO_PEERCRED) runs as the uid that
// pkexec reported in PKEXEC_UID (`pkexecUid`, decimal digits only); nothing otherwise.
std::optional<uid_t> isClientAllowed(int fd, const char *pkexecUid);

// PKEXEC_UID as a uid: decimal digits only, no sign, no spaces.
std::optional<uid_t> parseUid(const char *text);

} // namespace loomcast::CallerCheck
