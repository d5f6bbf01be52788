// sc: the service manager's command line tool, with the Windows forms:
//   sc create NAME binPath= "PATH" [start= auto|demand|disabled|system|boot] [DisplayName= X]
//             [depend= A/B] [error= ignore|normal|severe|critical]
//   sc config NAME [start= ...] [DisplayName= ...] [binPath= ...] [depend= ...] [error= ...] [obj= USER]
//   sc failure NAME reset= SECONDS|INFINITE actions= restart/MS/none/MS/...
//   sc delete|start|stop|query|queryex|qc|qfailure NAME      sc query
// Output and exit status as on Windows: the exit status is the error number
// (its low byte, never 0 for an error), 0 on success, 1 for a usage error.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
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
               "           [obj= LocalSystem|USER]\n"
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

int failed(const std::string& operation, int code, const std::string& detail = std::string()) {
  // A caller without the right is refused at OpenService on Windows; a
  // refusal the manager explains (an unsafe program) is the operation's own.
  const bool open_failure =
      code == svc::kErrorServiceDoesNotExist || (code == svc::kErrorAccessDenied && detail.empty());
  std::string op = operation;
  if (code == svc::kErrorServerUnavailable) {
    op = "OpenSCManager";
  } else if (open_failure) {
    op = operation == "QueryServiceStatus" ? "EnumQueryServicesStatus:OpenService" : "OpenService";
  }
  std::cout << "[SC] " << op << " FAILED " << code << ":\n\n" << svc::error_text(code) << "\n";
  if (!detail.empty()) std::cout << detail << "\n";
  std::cout << "\n";
  return exit_status(code);
}

// How long sc stop keeps asking a service that cannot take the stop yet
// (it is still starting, or busy with another control).
constexpr std::chrono::seconds kStopRetryBound(30);

// Sends the stop control; while the service cannot take it (1061), asks
// again within kStopRetryBound, a tenth of the service's wait hint apart
// (0.1 to 1 second). A service that was pending and has stopped meanwhile
// counts as stopped.
int stop_service(svc::ManagerClient& client, const std::string& name, svc::ServiceStatus* status) {
  const auto give_up = std::chrono::steady_clock::now() + kStopRetryBound;
  bool waited = false;
  while (true) {
    const int rc = client.control_service(name, svc::kControlStop, status);
    if (rc == svc::kErrorServiceNotActive && waited && status->state == svc::kStateStopped) return svc::kOk;
    const auto now = std::chrono::steady_clock::now();
    if (rc != svc::kErrorServiceCannotAcceptCtrl || now >= give_up) return rc;
    waited = true;
    const auto pause = std::chrono::milliseconds(std::clamp<uint32_t>(status->wait_hint_ms / 10, 100, 1000));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, give_up - now));
  }
}

int run(const sc_tool::Command& cmd) {
  svc::ManagerClient client;
  if (const int rc = client.open()) return failed("OpenSCManager", rc);
  const std::string& name = cmd.service;
  if (cmd.verb == "create") {
    svc::ConfigChange change;
    if (!sc_tool::read_config_options(cmd, &change)) return usage();
    svc::ServiceConfig config;
    config.name = name;
    config.display_name = change.display_name.value_or(name);
    config.binary_path = change.binary_path.value_or("");
    config.start_type = change.start_type.value_or(svc::kStartDemand);
    config.error_control = change.error_control.value_or(svc::kErrorControlNormal);
    config.dependencies = change.dependencies.value_or(std::vector<std::string>{});
    config.account = change.account.value_or("");
    if (const int rc = client.create_service(config)) {
      return failed("CreateService", rc, client.last_error_detail());
    }
    std::cout << "[SC] CreateService SUCCESS\n";
    return 0;
  }
  if (cmd.verb == "config") {
    svc::ConfigChange change;
    if (!sc_tool::read_config_options(cmd, &change)) return usage();
    if (const int rc = client.change_config(name, change)) {
      return failed("ChangeServiceConfig", rc, client.last_error_detail());
    }
    std::cout << "[SC] ChangeServiceConfig SUCCESS\n";
    return 0;
  }
  if (cmd.verb == "failure") {
    svc::FailureActions actions;
    const int bad = sc_tool::read_failure_options(cmd, &actions);
    if (bad == 1) return usage();
    if (bad != 0) return failed("ChangeServiceConfig2", bad);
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
    const int rc = start ? client.start_service(name, &status) : stop_service(client, name, &status);
    if (rc) return failed(start ? "StartService" : "ControlService", rc, client.last_error_detail());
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
