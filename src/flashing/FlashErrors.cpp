/*
 * Turns the errno of a failed system call into an error whose text names the action, the path and
 * the system's reason.
 */
#include "FlashErrors.h"

#include <cstring>

namespace loomcast::FlashError {

Error fileSystem(const QString &what, const QString &path, int errnoValue)
{
    return Error(Error::Domain::System, Error::Kind::Io,
                 QCoreApplication::translate("FlashStore", "%1 “%2” failed: %3")
                     .arg(what, path, QString::fromLocal8Bit(std::strerror(errnoValue))),
                 errnoValue);
}

} // namespace loomcast::FlashError
