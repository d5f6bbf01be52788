#pragma once
// Command line of the sc tool, in the Windows form: a command, a service
// name, then "option= value" pairs (the blank after '=' as on Windows;
// option names without case), and the values of those options. Pure
// parsing: no side effects.
#include <map>
#include <string>
#include <vector>

#include "platform/svcmgr/manager_client.h"
#include "platform/svcmgr/service_types.h"

namespace sc_tool {

struct Command {
  std::string verb;                            // lower case: create, delete, start, ...
  std::string service;                         // empty only for "query" of all services
  std::map<std::string, std::string> options;  // lower-case option name (with its '=') -> value
};

// False when the words do not form a known command with valid options.
bool parse_command(const std::vector<std::string>& words, Command* command);

// The changes the options of create or config ask for; false on a value sc
// does not know (a start type, an error control, a service type). "obj="
// names the account the service runs as ("LocalSystem" for the manager's
// own user).
bool read_config_options(const Command& command, platform::svc::ConfigChange* change);

// The "reset=" and "actions=" of failure. 0, or 1 for a usage error (a reset
// that is no number of seconds nor INFINITE), or the Windows error of
// malformed actions.
int read_failure_options(const Command& command, platform::svc::FailureActions* actions);

}  // namespace sc_tool
