#pragma once
// The manager operations a program needs to install and control itself as a
// service (the agent's -i, -r, -s, -k and -t): each opens the manager, does
// one thing and returns 0 or a Windows error number (text: error_text).
// Reentrant; the waits block the calling thread within their bound.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/svcmgr/service_types.h"

namespace platform::svc {

// Full path of the running executable; empty when the system cannot tell.
std::string current_executable_path();

// `path` in double quotes, as a binary path with no arguments.
std::string quote_binary_path(const std::string& path);

// Registers `name` (display name the same) for `binary_path` with the given
// start type, error control "ignore" and dependencies.
int install_service(const std::string& name, const std::string& binary_path, uint32_t start_type,
                    const std::vector<std::string>& dependencies);

// Deletes the registration; 0 also when it was already marked for deletion.
int remove_service(const std::string& name);

int set_start_type(const std::string& name, uint32_t start_type);

struct WaitOptions {
  std::chrono::milliseconds total{60000};    // the whole wait never exceeds this
  std::chrono::milliseconds min_sleep{100};  // floor for a zero wait hint
};

// How a wait for a state ended.
struct WaitResult {
  enum Outcome { kReached, kStalled, kQueryFailed, kTimedOut } outcome = kReached;
  ServiceStatus last;   // the last status read
  std::string message;  // a sentence for the operator when not kReached
};

// Asks the manager to start `name` and waits for RUNNING. Returns 0 when the
// start was accepted, whatever the wait found (see `result`).
int start_and_wait(const std::string& name, const WaitOptions& options, WaitResult* result);

// Sends the stop control and waits for STOPPED; 0 when the stop was accepted.
int stop_and_wait(const std::string& name, const WaitOptions& options, WaitResult* result);

// The wait alone: polls the status until the state is `desired`, a query
// fails, or (from the second query on) the state stayed the same and the
// check point did not grow; sleeps the status's wait hint between queries,
// and gives up when `options.total` has passed.
WaitResult wait_for_state(const std::string& name, uint32_t desired, const WaitOptions& options);

}  // namespace platform::svc
