#pragma once

namespace loomcast {

class JobList;
class OutcomeRouter;
class UploadSessions;

// What a store that starts and shows long work is handed (main() owns one of each): the list of
// running work, the adapters' upload sessions its upload jobs lease, and the router that says
// outcomes where the user is.
struct JobServices
{
    JobList *jobs = nullptr;
    UploadSessions *sessions = nullptr;
    OutcomeRouter *outcomes = nullptr;

    bool isComplete() const { return jobs && sessions && outcomes; }
};

} // namespace loomcast
