#pragma once

#include "FlashEnvironment.h"
#include "FlashJob.h"
#include "HelperError.h"

#include <QString>

#include <functional>

namespace loomcast {

using ProgressCallback = std::function<void(double fraction, const QString &text)>;

namespace FlashWriter {

// Inflates the gzip stream on `sourceFd` onto `targetPath` in blocks of 4 MiB, reporting
// "Flashing… N%" at most once per progress interval and whole percent, then flushes it.
// Takes ownership of `sourceFd` in every case. Codes 20 to 24, or cancelled.
HelperStatus writeGzipImage(const ProgressCallback &progress, int sourceFd, const QString &targetPath,
                            qint64 expectedImageBytes, const FlashJob &job, const FlashEnvironment &env);

} // namespace FlashWriter
} // namespace loomcast
