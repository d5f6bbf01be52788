#pragma once
// Command line of the sc tool, in the Windows form: a command, a service
// name, then "option= value" pairs (the blank after '=' as on Windows;
// option names without case). Pure parsing: no side effects.
#include <map>
#include <string>
#include <vector>

namespace sc_tool {

struct Command {
  std::string verb;                            // lower case: create, delete, start, ...
  std::string service;                         // empty only for "query" of all services
  std::map<std::string, std::string> options;  // lower-case option name (with its '=') -> value
};

// False when the words do not form a known command with valid options.
bool parse_command(const std::vector<std::string>& words, Command* command);

}  // namespace sc_tool
