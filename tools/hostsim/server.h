#pragma once
// The simulator's listening side: one listening socket per --listen address,
// one thread per accepted connection, pauses of the listening, and the end on
// a stop request. Runs on the main thread.
#include <atomic>
#include <vector>

#include "tools/hostsim/options.h"
#include "tools/hostsim/reporter.h"
#include "tools/hostsim/script.h"

namespace hostsim {

// Serves until `stop` is set (or --exit-after is reached); 0, or 1 when no
// address could be listened on.
int serve(const Options& options, const std::vector<Action>& script, Reporter& out, std::atomic<bool>& stop,
          std::atomic<bool>& pause_request);

}  // namespace hostsim
