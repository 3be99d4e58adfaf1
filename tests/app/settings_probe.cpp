// Starts like the program as far as settings go (organisation and application name, the copy of
// older settings) and then, as a separate process, reads or writes them:
//   settings-probe read              prints file=, previewEnabled=, serviceEnabled=, pendingCacheClear=, vp4=
//   settings-probe write KEY true|false
//   settings-probe launch            the preview cache's launch work, then prints entries= and pngs=
#include "app/PreviewLaunch.h"
#include "common/AppPreferences.h"
#include "common/Async.h"
#include "common/SettingsLocation.h"
#include "previews/EmbroideryPreviewCache.h"
#include "previews/EmbroideryPreviewService.h"
#include "previews/PreviewCacheExecutor.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTextStream>

using namespace loomcast;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(SettingsLocation::applicationName));
    SettingsLocation::apply();
    SettingsLocation::migrateLegacyFile();
    const QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    auto &prefs = AppPreferences::shared();
    if (args.value(0) == QLatin1String("read")) {
        out << "file=" << prefs.defaults().fileName() << '\n'
            << "previewEnabled=" << int(prefs.previewEnabled()) << '\n'
            << "serviceEnabled=" << int(EmbroideryPreviewService::previewSettingEnabled()) << '\n'
            << "pendingCacheClear=" << int(prefs.pendingCacheClear()) << '\n'
            << "vp4=" << prefs.vp4ConvertFormat() << '\n';
        return 0;
    }
    if (args.value(0) == QLatin1String("write") && args.size() == 3) {
        prefs.defaults().setValue(args[1], args[2] == QLatin1String("true"));
        prefs.defaults().sync();
        return prefs.defaults().status() == QSettings::NoError ? 0 : 1;
    }
    if (args.value(0) == QLatin1String("launch")) {
        PreviewCacheExecutor cache;
        startPreviewCacheLaunchWork(cache);
        // The executor runs one operation at a time, in order: the figures come after the work.
        launch(&app, cache.stats(), [&](std::pair<qint64, qint64> stats) {
            const QStringList pngs =
                QDir(EmbroideryPreviewCache::defaultFolder()).entryList({QStringLiteral("*.png")}, QDir::Files);
            out << "entries=" << stats.first << '\n' << "pngs=" << pngs.size() << '\n';
            out.flush();
            app.quit();
        });
        return app.exec();
    }
    QTextStream(stderr) << "usage: settings-probe read | write KEY true|false | launch\n";
    return 2;
}
