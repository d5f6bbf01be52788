#pragma once
// The changes the window programs make to a service through the `sc` tool:
// the restart policy, stop, start and delete. Each is launched and not
// waited for; the callers rely only on the launch. The service name travels
// as one argument, whatever characters it holds. The settings editor and the
// installer call this. One thread.
#include <string>
#include <vector>

#include "editor/common/program_launcher.h"

namespace operator_common {

class ServiceCommands {
 public:
  // `launcher` must outlive this object.
  ServiceCommands(ProgramLauncher& launcher, std::string sc_path) : launcher_(launcher), sc_path_(std::move(sc_path)) {}

  // sc failure NAME reset= 86400 actions= restart/1000/restart/1000/restart/1000:
  // after a failure the service manager restarts the service after a second,
  // for the first three failures, and counts afresh after a day.
  bool set_restart_policy(const std::string& service);
  bool stop(const std::string& service);
  bool start(const std::string& service);
  bool remove(const std::string& service);

  const std::string& sc_path() const { return sc_path_; }

  // The arguments of each command, as launched.
  static std::vector<std::string> restart_policy_arguments(const std::string& service);

 private:
  ProgramLauncher& launcher_;
  std::string sc_path_;
};

}  // namespace operator_common
