/*
 * Resolves the manager's state directory from the environment; an unset or empty variable gives
 * the default.
 */
#include "platform/svcmgr/manager_paths.h"

#include <cstdlib>

namespace platform::svc {

std::string manager_state_dir() {
  const char* dir = std::getenv(kStateDirVariable);
  return dir && *dir ? dir : kDefaultStateDir;
}

std::string manager_socket_path() { return manager_state_dir() + "/control.sock"; }

}  // namespace platform::svc
