#pragma once

#include "FlashEnvironment.h"
#include "FlashJob.h"
#include "HelperError.h"

#include <QString>

#include <functional>
#include <optional>

namespace loomcast {

using ProgressCallback = std::function<void(double fraction, const QString &text)>;

namespace FlashWriter {

// What the opened target must still be: the disk that passed the checks. `devNumber` is its
// "major:minor", `diskSeq` the kernel's number of the medium when it has one.
struct TargetIdentity
{
    QString devNumber;
    std::optional<quint64> diskSeq;
};

// Inflates the gzip stream on `sourceFd` onto `targetPath` in blocks of 4 MiB, reporting
// "Flashing… N%" at most once per progress interval and whole percent, then flushes it.
// Takes ownership of `sourceFd` in every case. Codes 20 to 24, or cancelled. The image must
// inflate to exactly `expectedImageBytes`: a block that would pass that size is not written, and
// an image that ends short fails before the flush (both code 22). With `identity`,
// the opened target must be a block device with that number and medium (code 2 otherwise, so
// a card swapped during the unmount pause is not written); a target that is not a block device
// passes only outside the real /dev (the fake trees of tests).
HelperStatus writeGzipImage(const ProgressCallback &progress, int sourceFd, const QString &targetPath,
                            qint64 expectedImageBytes, const FlashJob &job, const FlashEnvironment &env,
                            const std::optional<TargetIdentity> &identity = std::nullopt);

} // namespace FlashWriter
} // namespace loomcast
