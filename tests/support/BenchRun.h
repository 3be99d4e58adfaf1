#pragma once

// What the screen benchmarks share: a home of their own, and each run or case in a process of its
// own, so that no run meets what an earlier one left behind.
//
//     int main(int argc, char **argv)
//     {
//         QTemporaryDir home;
//         test::useBenchHome(home); // before the application object
//         QApplication app(argc, argv);
//         ...
//         if (!test::runAlone({QStringLiteral("case")})) // this program again, with these arguments
//             ++failed;

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace loomcast::test {

// Makes `home` hold the configuration, cache and data of this process and of the runs it starts,
// on the offscreen platform.
inline void useBenchHome(const QTemporaryDir &home)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
}

// Runs this program again with `arguments`, its output forwarded; true when that run passed.
inline bool runAlone(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    return child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

} // namespace loomcast::test
