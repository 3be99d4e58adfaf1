#pragma once

#include "jobs/JobList.h"
#include "jobs/JobServices.h"
#include "jobs/OutcomeRouter.h"
#include "jobs/UploadSessions.h"

namespace loomcast::test {

// The application's work as main() owns it, for a test: where outcomes are said, the adapters'
// upload sessions and the list of running work, handed to the stores under test.
struct JobWorld
{
    OutcomeRouter outcomes;
    UploadSessions sessions;
    JobList jobs{&outcomes};

    JobServices services() { return {&jobs, &sessions, &outcomes}; }
};

} // namespace loomcast::test
