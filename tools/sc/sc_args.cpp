/*
 * Turns the words of an sc command line into a Command, and then into the manager's change
 * records. parse_command checks the verb against command_options and takes the service name. It
 * then reads the remaining words strictly as name/value pairs whose names must belong to that
 * verb. read_config_options and read_failure_options later convert the stored option strings for
 * create/config and for failure. The only shared state is read-only: the option table, the
 * start-type and error-control tables, and the lower() helper from sc_output.
 */
#include "sc_args.h"

#include <set>

#include "platform/svcmgr/errors.h"
#include "platform/svcmgr/wire.h"
#include "sc_output.h"

namespace sc_tool {
namespace svc = platform::svc;
namespace {

// Matches against a fixed table without regard to case. "delayed-auto" yields the same value as
// "auto", so the delay is not carried any further. On no match *value is left untouched.
bool start_type_of(const std::string& word, uint32_t* value) {
  static const std::pair<const char*, uint32_t> kTypes[] = {
      {"boot", svc::kStartBoot},         {"system", svc::kStartSystem}, {"auto", svc::kStartAuto},
      {"delayed-auto", svc::kStartAuto}, {"demand", svc::kStartDemand}, {"disabled", svc::kStartDisabled}};
  for (const auto& [name, v] : kTypes) {
    if (lower(word) == name) {
      *value = v;
      return true;
    }
  }
  return false;
}

// The position in the name list is the value, so "severe" gives 2. Case is ignored.
bool error_control_of(const std::string& word, uint32_t* value) {
  static const char* kNames[] = {"ignore", "normal", "severe", "critical"};
  for (uint32_t i = 0; i < 4; ++i) {
    if (lower(word) == kNames[i]) {
      *value = i;
      return true;
    }
  }
  return false;
}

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
  // With only the verb, just query and queryex succeed, and an empty service then means all
  // services. "start" on its own fails here.
  if (words.size() < 2) {
    command->service.clear();
    return command->verb == "query" || command->verb == "queryex";
  }
  command->service = words[1];
  // A second word ending in '=' is an option name, not a service, so "create binPath= x" is
  // refused.
  if (command->service.empty() || command->service.back() == '=') return false;
  // Words are read in pairs from index 2. A name is lowered before it is checked, so
  // "DisplayName=" matches "displayname="; its value keeps its case.
  for (size_t i = 2; i < words.size(); i += 2) {
    const std::string name = lower(words[i]);
    // "binPath=C:\x" (no blank) is not an option on Windows either.
    if (name.size() < 2 || name.back() != '=' || known->second.count(name) == 0) return false;
    // A name with no word after it, or a name given twice, rejects the whole line.
    if (i + 1 >= words.size() || command->options.count(name)) return false;
    command->options[name] = words[i + 1];
  }
  // Each verb has its own requirements: create needs binpath=, config needs at least one option,
  // and failure needs both reset= and actions=.
  if (command->verb == "create" && command->options.count("binpath=") == 0) return false;
  if (command->verb == "config" && command->options.empty()) return false;
  if (command->verb == "failure" &&
      (command->options.count("reset=") == 0 || command->options.count("actions=") == 0)) {
    return false;
  }
  return true;
}

bool read_config_options(const Command& cmd, svc::ConfigChange* change) {
  // Options arrive in the map's alphabetical order. On a bad value, change already holds the
  // options that sort before it.
  for (const auto& [name, value] : cmd.options) {
    uint32_t number = 0;
    if (name == "start=") {
      if (!start_type_of(value, &number)) return false;
      change->start_type = number;
    } else if (name == "error=") {
      if (!error_control_of(value, &number)) return false;
      change->error_control = number;
    } else if (name == "displayname=") {
      change->display_name = value;
    } else if (name == "binpath=") {
      change->binary_path = value;
    } else if (name == "depend=") {
      change->dependencies = svc::split_names(value);
    } else if (name == "type=") {
      // Only "own" passes; the value is checked but nothing is stored.
      if (lower(value) != "own") return false;
    } else if (name == "obj=") {
      change->account = value;
    }
  }
  return true;
}

int read_failure_options(const Command& cmd, svc::FailureActions* actions) {
  const std::string reset = cmd.options.at("reset=");
  // INFINITE maps to the kResetNever sentinel. Any other value must be 1 to 10 decimal digits,
  // which keeps stoull in range, and must be below kResetNever so it cannot read back as INFINITE.
  // "86400" becomes 86400; "soon" returns 1.
  if (lower(reset) == "infinite") {
    actions->reset_period_s = svc::kResetNever;
  } else if (reset.empty() || reset.size() > 10 || reset.find_first_not_of("0123456789") != std::string::npos ||
             std::stoull(reset) >= svc::kResetNever) {
    return 1;
  } else {
    actions->reset_period_s = static_cast<uint32_t>(std::stoul(reset));
  }
  // The actions are parsed only after reset is accepted. A malformed list returns the Windows
  // invalid-parameter error rather than the usage code 1.
  if (!svc::parse_actions(cmd.options.at("actions="), &actions->actions)) return svc::kErrorInvalidParameter;
  return svc::kOk;
}

}  // namespace sc_tool
