/*
 * Reads a small settings file, but only if root alone controls it. Loading checks the owner and
 * mode of the file and its folder, reads a bounded amount of text and hands it to the parser.
 * Whatever goes wrong before the parser ends in the default settings, with loop devices refused
 * and no staging folder set.
 */
#include "HelperConfig.h"

#include "HelperLog.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace loomcast {

namespace {

bool isRootOwnedAndProtected(const struct stat &st)
{
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

// Unknown keys and lines without "=" are skipped. The first "=" splits the line, so a value may
// contain more of them. For a repeated key the later accepted line wins. Only the exact word
// "true" switches loop devices on; "True" or "1" switches them off.
HelperConfig HelperConfig::parse(const QByteArray &text)
{
    HelperConfig config;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QString value = QString::fromUtf8(line.mid(equals + 1).trimmed());
        if (key == "allowLoopDevices")
            config.allowLoopDevices = value == QLatin1String("true");
        else if (key == "stagingDirectory" && value.startsWith(QLatin1Char('/')))
            config.stagingDirectory = value;
    }
    return config;
}

// The folder matters as much as the file: whoever may write to it could replace the file. lstat
// does not follow a link in the last path component, so a linked file or folder is refused.
bool HelperConfig::isTrustedFile(const QString &path)
{
    struct stat folder = {};
    const QByteArray folderPath = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::lstat(folderPath.constData(), &folder) != 0 || !S_ISDIR(folder.st_mode) || !isRootOwnedAndProtected(folder))
        return false;
    struct stat file = {};
    return ::lstat(QFile::encodeName(path).constData(), &file) == 0 && S_ISREG(file.st_mode) &&
           isRootOwnedAndProtected(file);
}

HelperConfig HelperConfig::load(const QString &path)
{
    // A missing file is the normal case and gives the defaults without a warning.
    if (!QFileInfo::exists(path))
        return {};
    if (!isTrustedFile(path)) {
        qCWarning(lcHelperCaller).noquote() << "Ignoring" << path << "(not a root-owned file writable only by root)";
        return {};
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray text;
    char buffer[4096];
    ssize_t n = 0;
    // The limit is tested before each read, so the text can exceed 64 KiB by less than one buffer;
    // anything beyond is not read.
    while (text.size() < 64 * 1024 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    ::close(fd);
    return parse(text);
}

} // namespace loomcast
