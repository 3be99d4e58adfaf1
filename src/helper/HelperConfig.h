#pragma once

#include <QByteArray>
#include <QString>

namespace loomcast {

// Settings of the root-owned test configuration file ("key = value" lines, "#" comments):
//   allowLoopDevices = true     accept /dev/loopN as targets
//   stagingDirectory = /abs/dir the staging folder used in place of the caller's own
struct HelperConfig
{
    bool allowLoopDevices = false;
    QString stagingDirectory;

    static HelperConfig parse(const QByteArray &text);
    // The settings of `path` when the file and its folder are owned by root and writable by
    // nobody else, it is a regular file and not a symbolic link; the defaults otherwise.
    static HelperConfig load(const QString &path);
    static bool isTrustedFile(const QString &path);
};

} // namespace loomcast
