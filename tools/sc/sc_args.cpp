#include "sc_args.h"

#include <set>

#include "sc_output.h"

namespace sc_tool {
namespace {

// Options each command takes; "" marks a command with none.
const std::map<std::string, std::set<std::string>>& command_options() {
  static const std::map<std::string, std::set<std::string>> table = {
      {"create", {"binpath=", "start=", "displayname=", "depend=", "error=", "type=", "obj="}},
      {"config", {"binpath=", "start=", "displayname=", "depend=", "error=", "type=", "obj="}},
      {"failure", {"reset=", "actions="}},
      {"delete", {}},
      {"start", {}},
      {"stop", {}},
      {"query", {}},
      {"queryex", {}},
      {"qc", {}},
      {"qfailure", {}},
  };
  return table;
}

}  // namespace

bool parse_command(const std::vector<std::string>& words, Command* command) {
  if (words.empty()) return false;
  command->verb = lower(words[0]);
  command->options.clear();
  const auto known = command_options().find(command->verb);
  if (known == command_options().end()) return false;
  if (words.size() < 2) {
    command->service.clear();
    return command->verb == "query" || command->verb == "queryex";
  }
  command->service = words[1];
  if (command->service.empty() || command->service.back() == '=') return false;
  for (size_t i = 2; i < words.size(); i += 2) {
    const std::string name = lower(words[i]);
    // "binPath=C:\x" (no blank) is not an option on Windows either.
    if (name.size() < 2 || name.back() != '=' || known->second.count(name) == 0) return false;
    if (i + 1 >= words.size() || command->options.count(name)) return false;
    command->options[name] = words[i + 1];
  }
  if (command->verb == "create" && command->options.count("binpath=") == 0) return false;
  if (command->verb == "config" && command->options.empty()) return false;
  if (command->verb == "failure" &&
      (command->options.count("reset=") == 0 || command->options.count("actions=") == 0)) {
    return false;
  }
  return true;
}

}  // namespace sc_tool
