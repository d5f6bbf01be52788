#pragma once
// The service manager daemon: keeps the registered services in a state
// directory, starts their processes, relays controls and status reports, and
// applies failure actions. Runs on the calling thread until SIGTERM or SIGINT,
// then stops the services (stop controls, then SIGTERM, then SIGKILL, each
// within a bound) and returns. One daemon per state directory (a lock file
// refuses a second one).
#include <chrono>
#include <cstddef>
#include <string>

namespace zursvcd {

struct DaemonOptions {
  std::string state_dir;  // holds "registry", "lock" and "control.sock"
  // A started process must connect back and report within this bound, else
  // the start fails with 1053 and the process is killed. A process found
  // running after a manager restart must reconnect within it too.
  std::chrono::milliseconds start_timeout{30000};
  // A service's handler must take a control within this bound (else 1053).
  std::chrono::milliseconds control_timeout{30000};
  // At manager shutdown: time the services get to stop after the stop
  // control; also how long a process may linger after reporting STOPPED.
  std::chrono::milliseconds stop_timeout{20000};
  std::chrono::milliseconds idle_timeout{300000};  // idle client connections are closed
  // Connections that are not a service's own: those of unprivileged users
  // altogether, of each such user, and of root and the daemon's own user.
  // The three are counted apart, so that whatever unprivileged users hold,
  // root is served; a service's process connecting back is always taken.
  size_t max_clients = 64;
  size_t max_clients_per_user = 16;
  size_t max_privileged_clients = 64;
  size_t max_services = 1024;
};

// Returns the process exit code: 0 after an orderly shutdown, 1 when the
// state directory, its lock, the registry or the socket cannot be used. The
// state directory must be a real directory of the daemon's own user that
// neither group nor others may write, and the registry a file of that user
// closed to group and others (see trusted_paths.h); a missing directory is
// created with mode 0711, so that any user reaches the socket but nothing
// else.
int run_manager_daemon(const DaemonOptions& options);

}  // namespace zursvcd
