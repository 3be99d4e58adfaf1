/*
 * Gives the removal tests a throwaway file tree and an UninstallerConfig that points into it. A
 * test constructs a Home first, because that creates the folders and redirects the process
 * environment, then lays out files with fill() and record() and passes config() to the
 * uninstaller. config() also writes the pkexec script, which saves its arguments in the same
 * temporary root, where pkexecArguments() reads them after the administrator step. File lists are
 * relative to that root, and has() and abs() turn them into real paths for the checks. The Home
 * has to outlive each config it hands out.
 */
#pragma once

// A temporary home with the XDG folders inside it, every component of ours, foreign files beside
// them, and a scripted pkexec stand-in.

#include "Uninstaller.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace loomcast::uninstaller::test {

// An empty `mode` leaves the permissions the file was created with. An existing file is truncated,
// so a test can replace the script that config() wrote by writing to the same path afterwards.
inline void writeFile(const QString &path, const QByteArray &content = "x", QFile::Permissions mode = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // QVERIFY2 returns from this function only: the test is marked as failed, but the caller
    // carries on, and fill() goes on to its next file.
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(content);
    f.close();
    if (mode)
        f.setPermissions(mode);
}

// A pkexec stand-in: records its arguments (each ended by a NUL byte), waits `waitSeconds`, then
// runs the rest of them itself (exit status `declined` when set: 126, as pkexec reports a
// dismissed prompt).
inline QString writePkexec(const QString &folder, int declined = 0, int waitSeconds = 0)
{
    const QString path = folder + QStringLiteral("/pkexec");
    // The shell's printf reuses its format for each argument and turns \0 into a NUL byte. No
    // argument can contain NUL, so quotes, spaces and the newlines inside folder lists come
    // through intact. This runs before the wait and the exit, so a declined step leaves its
    // arguments too; each run overwrites the last.
    QByteArray script = "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + QFile::encodeName(folder) + "/pkexec.args\"\n";
    if (waitSeconds)
        script += "sleep " + QByteArray::number(waitSeconds) + "\n";
    // A declined run exits before it executes anything, so no file is removed. Otherwise pkexec's
    // own option is shifted away and exec replaces the script, which makes the command's exit
    // status the one the caller sees.
    if (declined)
        script += "exit " + QByteArray::number(declined) + "\n";
    else
        script += "[ \"$1\" = --disable-internal-agent ] && shift\nexec \"$@\"\n";
    writeFile(path, script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The arguments the pkexec stand-in in `folder` was given.
inline QStringList pkexecArguments(const QString &folder)
{
    QFile f(folder + QStringLiteral("/pkexec.args"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The bytes "a", NUL, NUL, "b", NUL split into "a", "", "b", "". Only the last piece is an
    // artefact of the closing NUL, so exactly one is dropped and empty arguments keep their
    // positions.
    QStringList args = QString::fromUtf8(f.readAll()).split(QChar(0));
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

struct Home
{
    // Deletes the whole tree when the Home is destroyed.
    QTemporaryDir dir;
    QString home, data, cache, configHome, prefix, systemPrefix, sys;
    // Folders below these only the administrator may change (the helper's "system" folder).
    QStringList adminFolders;

    Home()
    {
        home = dir.path() + QStringLiteral("/home");
        data = home + QStringLiteral("/.local/share");
        cache = home + QStringLiteral("/.cache");
        configHome = home + QStringLiteral("/.config");
        prefix = dir.path() + QStringLiteral("/usr/local");
        systemPrefix = dir.path() + QStringLiteral("/usr");
        sys = dir.path() + QStringLiteral("/sys");
        adminFolders = {sys};
        // The prefix's bin exists before any file is laid out, as on a system where the
        // installation did not make it.
        for (const QString &p : {data, cache, configHome, prefix + QStringLiteral("/bin"), sys})
            QDir().mkpath(p);
        // These variables belong to the process and stay set until the next Home overwrites them.
        // config() names no cache or configuration folder, so they are what leads there.
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_DATA_HOME", data.toUtf8());
        qputenv("XDG_CACHE_HOME", cache.toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
    }

    // Each call rewrites the pkexec script, so a test that wants its own script has to write it
    // after this call.
    UninstallerConfig config(int declined = 0, int waitSeconds = 0)
    {
        UninstallerConfig c;
        c.installPrefix = prefix;
        c.systemPrefix = systemPrefix;
        c.installedHelper = sys + QStringLiteral("/libexec/loomcast/loomcast-helper");
        c.installedPolicy = sys + QStringLiteral("/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy");
        c.stagingFolder = data + QStringLiteral("/Loomcast/Staging");
        c.pkexec = writePkexec(dir.path(), declined, waitSeconds);
        // Captures `this` and reads adminFolders at each call, so later changes to that list still
        // take effect on a config already handed out.
        c.needsAdmin = [this](const QString &folder) {
            return std::any_of(adminFolders.cbegin(), adminFolders.cend(), [&](const QString &a) {
                // The added slash keeps siblings apart: with "/t/sys" listed, "/t/sys/libexec"
                // matches but "/t/system" does not.
                return folder == a || folder.startsWith(a + QLatin1Char('/'));
            });
        };
        return c;
    }

    // Every file of ours (relative to the temporary root).
    QStringList ours() const
    {
        // The tests expect a full scan to find every removal item, so each item needs at least one
        // file here. The made-folders record is not in the list; record() writes it.
        return {QStringLiteral("usr/local/bin/loomcast"),
                QStringLiteral("usr/local/bin/loomcast-thumbnailer"),
                QStringLiteral("usr/local/bin/loomcast-uninstall"),
                QStringLiteral("usr/local/libexec/loomcast/loomcast-thumbnail-painter"),
                QStringLiteral("usr/bin/loomcast-share"),
                QStringLiteral("usr/local/share/applications/loomcast.desktop"),
                QStringLiteral("usr/local/share/applications/loomcast-share.desktop"),
                QStringLiteral("usr/local/share/mime/packages/loomcast-embroidery.xml"),
                QStringLiteral("usr/local/share/thumbnailers/loomcast.thumbnailer"),
                QStringLiteral("usr/local/share/kio/servicemenus/loomcast-share.desktop"),
                QStringLiteral("usr/local/share/metainfo/com.loomcast.macos.Loomcast.metainfo.xml"),
                QStringLiteral("usr/local/share/icons/hicolor/scalable/apps/loomcast.svg"),
                QStringLiteral("usr/local/share/icons/hicolor/symbolic/apps/loomcast-symbolic.svg"),
                QStringLiteral("usr/share/thumbnailers/loomcast.thumbnailer"),
                QStringLiteral("home/.local/share/Loomcast/Staging/linux-armv6.gz"),
                QStringLiteral("home/.local/share/Loomcast/notes.json"),
                QStringLiteral("home/.local/share/group.com.loomcast.macos/ShareInbox/a.pes"),
                QStringLiteral("home/.cache/Loomcast/previews/ab.png"),
                QStringLiteral("home/.config/Unknown Organization/Loomcast.conf"),
                QStringLiteral("home/.config/Loomcast/Loomcast.conf"),
                QStringLiteral("home/.local/share/applications/loomcast-share.desktop"),
                QStringLiteral("home/.local/share/mime/packages/loomcast-embroidery.xml"),
                QStringLiteral("home/.local/share/thumbnailers/loomcast.thumbnailer"),
                QStringLiteral("home/.local/share/icons/hicolor/scalable/apps/loomcast.svg"),
                QStringLiteral("home/.cache/thumbnails/fail/loomcast-thumbnailer/0123.png"),
                QStringLiteral("sys/libexec/loomcast/loomcast-helper"),
                QStringLiteral("sys/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy")};
    }

    // Files of other programs beside ours; none may be touched.
    QStringList foreign() const
    {
        // Several are near misses: "loomcastle" starts with our name, and "loomcast" differs from
        // our data folder only in case. The client_id and other-tool files lie inside our own
        // folders and keep those from becoming empty.
        return {QStringLiteral("usr/local/bin/loomcastle"),
                QStringLiteral("usr/local/bin/other"),
                QStringLiteral("usr/bin/other"),
                QStringLiteral("usr/local/share/applications/org.other.desktop"),
                QStringLiteral("usr/share/mime/packages/other.xml"),
                QStringLiteral("usr/local/share/icons/hicolor/scalable/apps/other.svg"),
                QStringLiteral("usr/local/share/metainfo/org.other.metainfo.xml"),
                QStringLiteral("home/.config/Loomcast/client_id"),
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

    // The record of the folders the installation made (relative to the temporary root), as the
    // install rules write it: each relative to the prefix.
    void record(const QStringList &made)
    {
        QByteArray lines;
        // With the prefix at usr/local, "usr/local/libexec" becomes "libexec" and "sys/polkit-1"
        // becomes "../../sys/polkit-1". Every line ends in a newline, so a test can append further
        // lines.
        for (const QString &folder : made)
            lines += QDir(prefix).relativeFilePath(abs(folder)).toUtf8() + '\n';
        writeFile(prefix + QStringLiteral("/share/loomcast/made-folders"), lines);
    }
    // What an installation of `ours()` on this root made: every folder of its files below the
    // prefix that is not the prefix, its bin or its share, the helper's folder and polkit's.
    QStringList installationFolders() const
    {
        // Each folder stands before its parent, since a parent can only become empty after its
        // children are gone. The order matters: a test compares recordedMadeFolders() with this
        // list entry by entry.
        return {QStringLiteral("usr/local/libexec/loomcast"),
                QStringLiteral("usr/local/libexec"),
                QStringLiteral("usr/local/share/applications"),
                QStringLiteral("usr/local/share/mime/packages"),
                QStringLiteral("usr/local/share/mime"),
                QStringLiteral("usr/local/share/thumbnailers"),
                QStringLiteral("usr/local/share/kio/servicemenus"),
                QStringLiteral("usr/local/share/kio"),
                QStringLiteral("usr/local/share/metainfo"),
                QStringLiteral("usr/local/share/icons/hicolor/scalable/apps"),
                QStringLiteral("usr/local/share/icons/hicolor/scalable"),
                QStringLiteral("usr/local/share/icons/hicolor/symbolic/apps"),
                QStringLiteral("usr/local/share/icons/hicolor/symbolic"),
                QStringLiteral("usr/local/share/icons/hicolor"),
                QStringLiteral("usr/local/share/icons"),
                QStringLiteral("usr/local/share/loomcast"),
                QStringLiteral("sys/libexec/loomcast"),
                QStringLiteral("sys/polkit-1/actions"),
                QStringLiteral("sys/polkit-1")};
    }

    // True for folders as well as files.
    bool has(const QString &relative) const { return QFileInfo::exists(dir.path() + QLatin1Char('/') + relative); }
    QString abs(const QString &relative) const { return dir.path() + QLatin1Char('/') + relative; }
};

} // namespace loomcast::uninstaller::test
