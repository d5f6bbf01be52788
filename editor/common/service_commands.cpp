/*
 * Each service change is one launch of the stored sc path with a fixed argument vector that holds
 * the service name as a single element; the result tells only whether the launcher started it.
 */
#include "editor/common/service_commands.h"

namespace operator_common {

std::vector<std::string> ServiceCommands::restart_policy_arguments(const std::string& service) {
  return {"failure", service, "reset=", "86400", "actions=", "restart/1000/restart/1000/restart/1000"};
}

bool ServiceCommands::set_restart_policy(const std::string& service) {
  return launcher_.launch(sc_path_, restart_policy_arguments(service));
}

bool ServiceCommands::stop(const std::string& service) { return launcher_.launch(sc_path_, {"stop", service}); }

bool ServiceCommands::start(const std::string& service) { return launcher_.launch(sc_path_, {"start", service}); }

bool ServiceCommands::remove(const std::string& service) { return launcher_.launch(sc_path_, {"delete", service}); }

}  // namespace operator_common
