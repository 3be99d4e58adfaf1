#pragma once

#include "FlashChecks.h"

namespace loomcast::DiskTools {

// Unmounts every mount of the disk and its partitions with umount. Code 10 with the tool's
// output when it fails; a plain error when the tool cannot be started.
HelperStatus unmountWholeDisk(const FlashTarget &target, const FlashEnvironment &env);

// Makes the kernel see the partitions of the freshly written image: BLKRRPART, then
// "partx -u" (which also works where the kernel has no parser for the table). Failures are
// only logged. Does nothing for a target that is not a block device.
void rereadPartitionTable(const FlashTarget &target, const FlashEnvironment &env);

} // namespace loomcast::DiskTools
