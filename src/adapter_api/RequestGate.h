#pragma once

namespace loomcast {

// Once the program quits, no further request leaves for an adapter: every request that has not
// gone out yet ends at once as cancelled. Called by main() when the quit begins.
void stopAdapterRequests();
bool adapterRequestsStopped();

} // namespace loomcast
