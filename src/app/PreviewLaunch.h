#pragma once

namespace loomcast {

class PreviewCacheExecutor;

// The preview cache's part of the launch, in order, neither awaited: the wipe asked for in an
// earlier run (previews switched off), then the clean-up of old entries and orphaned files.
// Both run on the cache's own executor, one after the other.
void startPreviewCacheLaunchWork(PreviewCacheExecutor &cache);

} // namespace loomcast
