#pragma once

// A temporary home with the XDG folders inside it, every component of ours, foreign files beside
// them, and a scripted pkexec stand-in.

#include "Uninstaller.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace loomcast::uninstaller::test {

inline void writeFile(const QString &path, const QByteArray &content = "x", QFile::Permissions mode = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(content);
    f.close();
    if (mode)
        f.setPermissions(mode);
}

// A pkexec stand-in: records its arguments and then runs the rest of them itself (exit status
// `declined` when set: 126, as pkexec reports a dismissed prompt).
inline QString writePkexec(const QString &folder, int declined = 0)
{
    const QString path = folder + QStringLiteral("/pkexec");
    QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + QFile::encodeName(folder) + "/pkexec.args\"\n";
    if (declined)
        script += "exit " + QByteArray::number(declined) + "\n";
    else
        script += "[ \"$1\" = --disable-internal-agent ] && shift\nexec \"$@\"\n";
    writeFile(path, script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

struct Home
{
    QTemporaryDir dir;
    QString home, data, cache, configHome, prefix, sys;
    bool secretPresent = true;
    int secretRemovals = 0;

    Home()
    {
        home = dir.path() + QStringLiteral("/home");
        data = home + QStringLiteral("/.local/share");
        cache = home + QStringLiteral("/.cache");
        configHome = home + QStringLiteral("/.config");
        prefix = dir.path() + QStringLiteral("/usr/local");
        sys = dir.path() + QStringLiteral("/sys");
        for (const QString &p : {data, cache, configHome, prefix + QStringLiteral("/bin"), sys})
            QDir().mkpath(p);
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_DATA_HOME", data.toUtf8());
        qputenv("XDG_CACHE_HOME", cache.toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
    }

    UninstallerConfig config(int declined = 0)
    {
        UninstallerConfig c;
        c.installPrefix = prefix;
        c.installedHelper = sys + QStringLiteral("/libexec/loomcast/loomcast-helper");
        c.installedPolicy = sys + QStringLiteral("/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy");
        c.pkexec = writePkexec(dir.path(), declined);
        c.secret.exists = [this] { return secretPresent; };
        c.secret.remove = [this] {
            ++secretRemovals;
            secretPresent = false;
            return true;
        };
        return c;
    }

    // Every file of ours (relative to the temporary root).
    QStringList ours() const
    {
        return {QStringLiteral("usr/local/bin/loomcast"),
                QStringLiteral("usr/local/bin/loomcast-thumbnailer"),
                QStringLiteral("home/.local/share/Loomcast/Staging/linux-armv6.gz"),
                QStringLiteral("home/.local/share/Loomcast/notes.json"),
                QStringLiteral("home/.local/share/group.com.loomcast.macos/ShareInbox/a.pes"),
                QStringLiteral("home/.cache/Loomcast/previews/ab.png"),
                QStringLiteral("home/.config/Unknown Organization/Loomcast.conf"),
                QStringLiteral("home/.config/Loomcast/client_id"),
                QStringLiteral("home/.local/share/applications/loomcast-share.desktop"),
                QStringLiteral("home/.local/share/mime/packages/loomcast-embroidery.xml"),
                QStringLiteral("home/.local/share/thumbnailers/loomcast.thumbnailer"),
                QStringLiteral("home/.cache/thumbnails/fail/loomcast-thumbnailer/0123.png"),
                QStringLiteral("sys/libexec/loomcast/loomcast-helper"),
                QStringLiteral("sys/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy")};
    }

    // Files of other programs beside ours; none may be touched.
    QStringList foreign() const
    {
        return {QStringLiteral("usr/local/bin/loomcastle"),
                QStringLiteral("usr/local/bin/other"),
                QStringLiteral("home/.local/share/loomcast/lower-case-is-not-ours"),
                QStringLiteral("home/.local/share/Other/data"),
                QStringLiteral("home/.cache/Other/x"),
                QStringLiteral("home/.cache/thumbnails/fail/gnome-thumbnail-factory/1.png"),
                QStringLiteral("home/.cache/thumbnails/normal/1.png"),
                QStringLiteral("home/.config/Other.conf"),
                QStringLiteral("home/.config/Unknown Organization/Other.conf"),
                QStringLiteral("home/.local/share/applications/org.other.desktop"),
                QStringLiteral("home/.local/share/mime/packages/other.xml"),
                QStringLiteral("home/.local/share/thumbnailers/other.thumbnailer"),
                QStringLiteral("sys/libexec/loomcast/other-tool"),
                QStringLiteral("sys/polkit-1/actions/org.other.policy")};
    }

    void fill(const QStringList &files)
    {
        for (const QString &f : files)
            writeFile(dir.path() + QLatin1Char('/') + f);
    }

    bool has(const QString &relative) const { return QFileInfo::exists(dir.path() + QLatin1Char('/') + relative); }
    QString abs(const QString &relative) const { return dir.path() + QLatin1Char('/') + relative; }
};

} // namespace loomcast::uninstaller::test
