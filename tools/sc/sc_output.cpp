/*
 * Renders service records as the text the Windows sc tool prints, and supplies the lower() helper
 * that the argument parser uses. Each print function writes one block to standard output from a
 * record it only reads: a status, a configuration, or a configuration's failure actions. Numeric
 * codes are printed both raw and as names, through small tables that fall back to UNKNOWN outside
 * their range.
 */
#include "sc_output.h"

#include <cctype>
#include <cstdio>
#include <iostream>

namespace sc_tool {
namespace svc = platform::svc;

std::string lower(std::string text) {
  // Converts through unsigned char so that bytes above 127 are not passed to tolower as negative
  // values. The modified by-value copy is returned.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

namespace {

std::string hex(uint32_t v) {
  // 16 bytes hold "0x", at most eight hex digits of a 32-bit value, and the terminator.
  char buf[16];
  std::snprintf(buf, sizeof(buf), "0x%x", v);
  return buf;
}

const char* start_type_name(uint32_t t) {
  static const char* kNames[] = {"BOOT_START", "SYSTEM_START", "AUTO_START", "DEMAND_START", "DISABLED"};
  // The start type value is itself the index: 3 prints DEMAND_START, and 5 or more prints UNKNOWN.
  return t < 5 ? kNames[t] : "UNKNOWN";
}

const char* error_control_name(uint32_t e) {
  static const char* kNames[] = {"IGNORE", "NORMAL", "SEVERE", "CRITICAL"};
  return e < 4 ? kNames[e] : "UNKNOWN";
}

}  // namespace

void print_status(const std::string& name, const svc::ServiceStatus& s, bool with_pid) {
  const uint32_t a = s.controls_accepted;
  // The service type is printed in hex and the stream is then switched back to decimal, so later
  // numbers are unaffected; the type name after it is fixed text. Each of the three capability
  // words tests one bit of controls_accepted.
  std::cout << "\nSERVICE_NAME: " << name << "\n"
            << "        TYPE               : " << std::hex << s.service_type << std::dec << "  WIN32_OWN_PROCESS\n"
            << "        STATE              : " << s.state << "  " << svc::state_name(s.state) << "\n"
            << "                                (" << ((a & svc::kAcceptStop) ? "STOPPABLE" : "NOT_STOPPABLE") << ", "
            << ((a & svc::kAcceptPauseContinue) ? "PAUSABLE" : "NOT_PAUSABLE") << ", "
            << ((a & svc::kAcceptShutdown) ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN") << ")\n"
            << "        WIN32_EXIT_CODE    : " << s.win32_exit_code << "  (" << hex(s.win32_exit_code) << ")\n"
            << "        SERVICE_EXIT_CODE  : " << s.service_exit_code << "  (" << hex(s.service_exit_code) << ")\n"
            << "        CHECKPOINT         : " << hex(s.check_point) << "\n"
            << "        WAIT_HINT          : " << hex(s.wait_hint_ms) << "\n";
  // The PID and an empty FLAGS line appear only when with_pid is set.
  if (with_pid) {
    std::cout << "        PID                : " << s.process_id << "\n"
              << "        FLAGS              :\n";
  }
  std::cout << "\n";
}

void print_config(const svc::ServiceConfig& c) {
  std::cout << "[SC] QueryServiceConfig SUCCESS\n\n"
            << "SERVICE_NAME: " << c.name << "\n"
            << "        TYPE               : 10  WIN32_OWN_PROCESS\n"
            << "        START_TYPE         : " << c.start_type << "   " << start_type_name(c.start_type) << "\n"
            << "        ERROR_CONTROL      : " << c.error_control << "   " << error_control_name(c.error_control)
            << "\n"
            << "        BINARY_PATH_NAME   : " << c.binary_path << "\n"
            << "        LOAD_ORDER_GROUP   :\n"
            << "        TAG                : 0\n"
            << "        DISPLAY_NAME       : " << c.display_name << "\n"
            << "        DEPENDENCIES       :";
  // The first dependency follows the DEPENDENCIES colon, and each later one gets its own line
  // aligned under it. For example, A and B print as "A" and then a line ending in ": B".
  for (size_t i = 0; i < c.dependencies.size(); ++i) {
    std::cout << (i == 0 ? " " : "                           : ") << c.dependencies[i] << "\n";
  }
  // With no dependencies the DEPENDENCIES line still has to be ended.
  if (c.dependencies.empty()) std::cout << "\n";
  // An empty account is shown as LocalSystem.
  std::cout << "        SERVICE_START_NAME : " << (c.account.empty() ? "LocalSystem" : c.account) << "\n";
}

void print_failure_actions(const svc::ServiceConfig& c) {
  const auto& fa = c.failure_actions;
  std::cout << "[SC] QueryServiceConfig2 SUCCESS\n\n"
            << "SERVICE_NAME: " << c.name << "\n"
            << "        RESET_PERIOD (in seconds)    : "
            << (fa.reset_period_s == svc::kResetNever ? std::string("INFINITE") : std::to_string(fa.reset_period_s))
            << "\n"
            << "        REBOOT_MESSAGE               :\n"
            << "        COMMAND_LINE                 :\n"
            << "        FAILURE_ACTIONS              :";
  // Uses the same layout as dependencies: the first action continues the FAILURE_ACTIONS line and
  // later ones are indented. Any kind other than restart prints as NONE.
  for (size_t i = 0; i < fa.actions.size(); ++i) {
    std::cout << (i == 0 ? " " : "                                       ")
              << (fa.actions[i].kind == svc::FailureAction::kRestart ? "RESTART" : "NONE")
              << " -- Delay = " << fa.actions[i].delay_ms << " milliseconds.\n";
  }
  if (fa.actions.empty()) std::cout << "\n";
}

}  // namespace sc_tool
