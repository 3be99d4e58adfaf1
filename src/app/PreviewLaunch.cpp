/*
 * Starts the preview cache's launch work: a full clear if the preferences hold one pending, then
 * the regular clean-up.
 */
#include "PreviewLaunch.h"

#include "common/AppPreferences.h"
#include "common/Async.h"
#include "previews/PreviewCacheExecutor.h"

#include <QCoreApplication>

namespace loomcast {

void startPreviewCacheLaunchWork(PreviewCacheExecutor &cache)
{
    AppPreferences::shared().clearCacheIfPending([&cache] { launch(qApp, cache.clearAll()); });
    launch(qApp, cache.cleanup());
}

} // namespace loomcast
