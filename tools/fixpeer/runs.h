#pragma once
// The two things fixpeer does; each returns the process exit code.
#include "tools/fixpeer/settings.h"

namespace fixpeer {

// Serves as the central host until SIGINT or SIGTERM (block both first).
int run_host(const Options& options);
// Runs the member's scripted session; 0 when every step worked and nothing
// went missing.
int run_client(const Options& options);

}  // namespace fixpeer
