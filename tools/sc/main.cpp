// sc: the service manager's command line tool, with the Windows forms:
//   sc create NAME binPath= "PATH" [start= auto|demand|disabled|system|boot] [DisplayName= X]
//             [depend= A/B] [error= ignore|normal|severe|critical]
//   sc config NAME [start= ...] [DisplayName= ...] [binPath= ...] [depend= ...] [error= ...]
//   sc failure NAME reset= SECONDS|INFINITE actions= restart/MS/none/MS/...
//   sc delete|start|stop|query|queryex|qc|qfailure NAME      sc query
// Output and exit status as on Windows: the exit status is the error number
// (its low byte, never 0 for an error), 0 on success, 1 for a usage error.
#include <cctype>
#include <iostream>
#include <string>
#include <vector>

#include "platform/svcmgr/errors.h"
#include "platform/svcmgr/manager_client.h"
#include "platform/svcmgr/wire.h"
#include "sc_args.h"
#include "sc_output.h"

namespace svc = platform::svc;

namespace {

int usage() {
  std::cout << "DESCRIPTION:\n"
               "        SC is a command line program used for communicating with the\n"
               "        Service Control Manager and services.\n"
               "USAGE:\n"
               "        sc <command> [service name] <option1= value1> ...\n"
               "\n"
               "        The option name includes the equal sign; a space is required\n"
               "        between the equal sign and the value.\n"
               "Commands:\n"
               "  create   NAME binPath= \"PATH\" [start= auto|demand|disabled|system|boot]\n"
               "           [DisplayName= TEXT] [depend= A/B] [error= ignore|normal|severe|critical]\n"
               "  config   NAME with any of the options of create\n"
               "  failure  NAME reset= SECONDS|INFINITE actions= restart/MS/none/MS...\n"
               "  delete, start, stop, query, queryex, qc, qfailure   NAME\n"
               "  query    (without a name: every service)\n";
  return 1;
}

int exit_status(int code) {
  if (code == 0) return 0;
  return (code & 0xFF) != 0 ? (code & 0xFF) : 1;
}

int failed(const std::string& operation, int code) {
  const bool open_failure = code == svc::kErrorServiceDoesNotExist || code == svc::kErrorAccessDenied;
  std::string op = operation;
  if (code == svc::kErrorServerUnavailable) {
    op = "OpenSCManager";
  } else if (open_failure) {
    op = operation == "QueryServiceStatus" ? "EnumQueryServicesStatus:OpenService" : "OpenService";
  }
  std::cout << "[SC] " << op << " FAILED " << code << ":\n\n" << svc::error_text(code) << "\n\n";
  return exit_status(code);
}

bool start_type_of(const std::string& word, uint32_t* value) {
  static const std::pair<const char*, uint32_t> kTypes[] = {
      {"boot", svc::kStartBoot},         {"system", svc::kStartSystem}, {"auto", svc::kStartAuto},
      {"delayed-auto", svc::kStartAuto}, {"demand", svc::kStartDemand}, {"disabled", svc::kStartDisabled}};
  for (const auto& [name, v] : kTypes) {
    if (sc_tool::lower(word) == name) {
      *value = v;
      return true;
    }
  }
  return false;
}

bool error_control_of(const std::string& word, uint32_t* value) {
  static const char* kNames[] = {"ignore", "normal", "severe", "critical"};
  for (uint32_t i = 0; i < 4; ++i) {
    if (sc_tool::lower(word) == kNames[i]) {
      *value = i;
      return true;
    }
  }
  return false;
}

// Fills `change` from the create/config options; false on a value sc does not know.
bool read_config_options(const sc_tool::Command& cmd, svc::ConfigChange* change) {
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
      if (sc_tool::lower(value) != "own") return false;
    } else if (name == "obj=") {
      if (sc_tool::lower(value) != "localsystem") return false;
    }
  }
  return true;
}

int run(const sc_tool::Command& cmd) {
  svc::ManagerClient client;
  if (const int rc = client.open()) return failed("OpenSCManager", rc);
  const std::string& name = cmd.service;
  if (cmd.verb == "create") {
    svc::ConfigChange change;
    if (!read_config_options(cmd, &change)) return usage();
    svc::ServiceConfig config;
    config.name = name;
    config.display_name = change.display_name.value_or(name);
    config.binary_path = change.binary_path.value_or("");
    config.start_type = change.start_type.value_or(svc::kStartDemand);
    config.error_control = change.error_control.value_or(svc::kErrorControlNormal);
    config.dependencies = change.dependencies.value_or(std::vector<std::string>{});
    if (const int rc = client.create_service(config)) return failed("CreateService", rc);
    std::cout << "[SC] CreateService SUCCESS\n";
    return 0;
  }
  if (cmd.verb == "config") {
    svc::ConfigChange change;
    if (!read_config_options(cmd, &change)) return usage();
    if (const int rc = client.change_config(name, change)) return failed("ChangeServiceConfig", rc);
    std::cout << "[SC] ChangeServiceConfig SUCCESS\n";
    return 0;
  }
  if (cmd.verb == "failure") {
    svc::FailureActions actions;
    const std::string reset = cmd.options.at("reset=");
    if (sc_tool::lower(reset) == "infinite") {
      actions.reset_period_s = svc::kResetNever;
    } else if (reset.empty() || reset.size() > 10 || reset.find_first_not_of("0123456789") != std::string::npos ||
               std::stoull(reset) >= svc::kResetNever) {
      return usage();
    } else {
      actions.reset_period_s = static_cast<uint32_t>(std::stoul(reset));
    }
    if (!svc::parse_actions(cmd.options.at("actions="), &actions.actions)) {
      return failed("ChangeServiceConfig2", svc::kErrorInvalidParameter);
    }
    if (const int rc = client.set_failure_actions(name, actions)) return failed("ChangeServiceConfig2", rc);
    std::cout << "[SC] ChangeServiceConfig2 SUCCESS\n";
    return 0;
  }
  if (cmd.verb == "delete") {
    if (const int rc = client.delete_service(name)) return failed("DeleteService", rc);
    std::cout << "[SC] DeleteService SUCCESS\n";
    return 0;
  }
  if (cmd.verb == "start" || cmd.verb == "stop") {
    svc::ServiceStatus status;
    const bool start = cmd.verb == "start";
    const int rc =
        start ? client.start_service(name, &status) : client.control_service(name, svc::kControlStop, &status);
    if (rc) return failed(start ? "StartService" : "ControlService", rc);
    sc_tool::print_status(name, status, /*with_pid=*/start);
    return 0;
  }
  if (cmd.verb == "qc" || cmd.verb == "qfailure") {
    svc::ServiceConfig config;
    const bool qc = cmd.verb == "qc";
    if (const int rc = client.query_config(name, &config)) {
      return failed(qc ? "QueryServiceConfig" : "QueryServiceConfig2", rc);
    }
    if (qc) {
      sc_tool::print_config(config);
    } else {
      sc_tool::print_failure_actions(config);
    }
    return 0;
  }
  const bool with_pid = cmd.verb == "queryex";
  if (name.empty()) {
    std::vector<svc::ServiceEntry> entries;
    if (const int rc = client.list_services("%", &entries)) return failed("EnumServicesStatus", rc);
    for (const auto& e : entries) sc_tool::print_status(e.config.name, e.status, with_pid);
    return 0;
  }
  svc::ServiceStatus status;
  if (const int rc = client.query_status(name, &status)) return failed("QueryServiceStatus", rc);
  sc_tool::print_status(name, status, with_pid);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  sc_tool::Command cmd;
  if (!sc_tool::parse_command(words, &cmd)) return usage();
  return run(cmd);
}
