#pragma once

#include "common/Timings.h"

namespace loomcast::test {

// For a test class (a member): pauses and polls shrunk to `scale` of their length while requests
// keep their full time limits, so that a slow answer on a busy machine is not taken for a lost
// connection (a row that tests a time-out shrinks the limits itself). Undone when it goes.
class ShrunkPauses
{
public:
    explicit ShrunkPauses(double scale)
    {
        Timings::setScale(scale);
        Timings::setLimitScale(1.0);
    }
    ~ShrunkPauses()
    {
        Timings::resetLimitScale();
        Timings::setScale(1.0);
    }
    ShrunkPauses(const ShrunkPauses &) = delete;
    ShrunkPauses &operator=(const ShrunkPauses &) = delete;
};

} // namespace loomcast::test
