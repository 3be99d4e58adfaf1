/*
 * Compares the uid that the kernel holds for the peer of a Unix socket with a uid given as text,
 * and returns it only when both agree. Text that is no valid uid refuses the client just as a
 * mismatch does.
 */
#include "CallerCheck.h"

#include "HelperError.h"
#include "HelperLog.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/socket.h>

namespace loomcast::CallerCheck {

std::optional<uid_t> parseUid(const char *text)
{
    // Ten digits hold the largest 32-bit uid, and the limit keeps the 64-bit sum below from
    // overflowing. "4294967294" is accepted, while "4294967295" fails the last test.
    if (text == nullptr || *text == '\0' || std::strlen(text) > 10)
        return std::nullopt;
    unsigned long long value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(*c - '0');
    }
    if (value >= std::numeric_limits<uid_t>::max()) // (uid_t)-1 is not a user
        return std::nullopt;
    return uid_t(value);
}

std::optional<uid_t> isClientAllowed(int fd, const char *pkexecUid)
{
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    // The kernel writes back the size it filled in, so a different length means the structure
    // cannot be relied on.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        const int error = errno;
        qCCritical(lcHelperCaller).noquote()
            << "Rejected client: no peer credentials on standard input:" << errnoDescription(error);
        return std::nullopt;
    }
    const std::optional<uid_t> expected = parseUid(pkexecUid);
    if (!expected || *expected != credentials.uid) {
        qCCritical(lcHelperCaller, "Rejected client. pid=%d uid=%u", int(credentials.pid), unsigned(credentials.uid));
        return std::nullopt;
    }
    return credentials.uid;
}

} // namespace loomcast::CallerCheck
