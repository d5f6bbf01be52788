#pragma once
// Starting and watching the processes of services for the manager daemon:
// spawn with no arguments in the executable's directory, pidfds to watch any
// process (also one not our child), start times to recognise a pid again
// after a restart. Call from the daemon's single thread.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/zursvcd/service_account.h"

namespace zursvcd {

struct SpawnResult {
  pid_t pid = -1;
  int pidfd = -1;  // owned by the caller; readable once the process has ended
  int error = 0;   // errno of a failed fork, chdir or exec
};

// Runs `executable` with argv = { executable } and no other argument, the
// current directory set to its directory, in a session of its own, with the
// daemon's environment plus `extra_env` ("NAME=value" entries replace any
// variable of the same name). With `account`, the process takes that user's
// ids and groups before it enters the directory, and a failure to take them
// is a failed start (its errno in `error`). Every other descriptor of the
// daemon is close-on-exec.
SpawnResult spawn_service_process(const std::string& executable, const std::vector<std::string>& extra_env,
                                  const ServiceAccount* account = nullptr);

// A pidfd for `pid`, or -1 when the process does not exist.
int open_pidfd(pid_t pid);

// The process's start time in clock ticks since boot; 0 when it is gone.
uint64_t process_start_time(pid_t pid);

// Collects the exit status of our child `pid` if it has ended. Returns true
// and sets `status` (a waitpid status) when collected; false when it still
// runs or is not our child (`not_child` then tells which).
bool reap_child(pid_t pid, int* status, bool* not_child);

// Waits (blocking) for our child `pid` to end and collects it.
void wait_for_child(pid_t pid);

// Whether the process behind `pidfd` has ended (does not wait).
bool pidfd_ended(int pidfd);

// A waitpid status in words: "exit code 3", "signal 9".
std::string describe_exit(int status);

}  // namespace zursvcd
