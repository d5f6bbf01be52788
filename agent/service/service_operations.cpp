/*
 * Turns the service manager's calls into the 0 or -1 results of the agent's command-line service
 * options. Each call's code passes through resultado, which keeps the text of a failure in a
 * thread-local string for service_error_text to return later on the same thread. Start and stop
 * wait for the target state; if the wait falls short, its message goes to stderr but the call
 * still succeeds. service_dispatch hands the process to the dispatcher under the single entry
 * "ServicioNT", whose routine registers a control handler, gives Service_ a status reporter, runs
 * it until it stops, and then reports the final stopped state.
 */
#include "agent/service/service_operations.h"

#include <cstdio>

#include "agent/service/Service_.h"
#include "platform/svcmgr/dispatcher.h"
#include "platform/svcmgr/errors.h"
#include "platform/svcmgr/service_control.h"
#include "platform/svcmgr/service_types.h"

namespace service {

namespace svc = platform::svc;

namespace {

thread_local std::string g_last_error;

// svc::kOk becomes 0; any other code overwrites this thread's last error text and becomes -1.
int resultado(int code) {
  if (code == svc::kOk) return 0;
  g_last_error = svc::error_text(code);
  return -1;
}

// Reports a wait that did not reach the state asked for; the operation itself
// was accepted, so it still succeeds.
void announce_wait(const svc::WaitResult& wait_hint) {
  if (wait_hint.outcome != svc::WaitResult::kReached && !wait_hint.message.empty())
    std::fprintf(stderr, "%s\n", wait_hint.message.c_str());
}

}  // namespace

std::string service_error_text() { return g_last_error; }

int service_insert(const std::string& nombre, int start_type, const std::vector<std::string>& dependencies) {
  // An empty executable path fails as file-not-found before the manager is called; otherwise the
  // path is quoted, as the test expects in binary_path.
  const std::string executable = svc::current_executable_path();
  if (executable.empty()) return resultado(svc::kErrorFileNotFound);
  return resultado(svc::install_service(nombre, svc::quote_binary_path(executable), static_cast<uint32_t>(start_type),
                                        dependencies));
}

int service_remove(const std::string& nombre) { return resultado(svc::remove_service(nombre)); }

int service_startup(const std::string& nombre, int start_type) {
  return resultado(svc::set_start_type(nombre, static_cast<uint32_t>(start_type)));
}

int service_start_svc(const std::string& nombre) {
  svc::WaitResult wait_hint;
  const int rc = resultado(svc::start_and_wait(nombre, svc::WaitOptions(), &wait_hint));
  if (rc == 0) announce_wait(wait_hint);
  return rc;
}

int service_stop_svc(const std::string& nombre) {
  svc::WaitResult wait_hint;
  const int rc = resultado(svc::stop_and_wait(nombre, svc::WaitOptions(), &wait_hint));
  if (rc == 0) announce_wait(wait_hint);
  return rc;
}

int service_dispatch() {
  svc::StatusHandle state = 0;
  // state is shared by reference with the status reporter, which reads the handle on every report.
  auto principal = [&state](int, char**) {
    Service_& service_name_text = Service_::instance();
    state = svc::register_handler("ServicioNT", [](uint32_t control) { Service_::instance().handle_control(control); });
    // If no handler could be registered, no status can be reported, so the routine returns without
    // running the service.
    if (state == 0) return;
    service_name_text.set_status_reporter([&state](uint32_t actual, uint32_t point, uint32_t wait_hint) {
      svc::ServiceStatus s;
      s.state = actual;
      // Only stop is accepted, and nothing while the start is pending.
      s.controls_accepted = actual == SERVICE_START_PENDING ? 0u : static_cast<uint32_t>(svc::kAcceptStop);
      s.check_point = point;
      s.wait_hint_ms = wait_hint;
      return svc::set_status(state, s) == svc::kOk ? 0 : -1;
    });
    // Reported before svc() runs, so the manager sees a pending start with a 5000 ms wait hint
    // from the outset.
    service_name_text.report_status(SERVICE_START_PENDING, 5000);
    const int rc = service_name_text.svc();
    service_name_text.wait();
    svc::ServiceStatus final_state;
    final_state.state = SERVICE_STOPPED;
    // A nonzero result from svc() is reported as a service-specific failure: for example, rc 3
    // gives win32_exit_code 1066 and service_exit_code 3.
    if (rc != 0) {
      final_state.win32_exit_code = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR
      final_state.service_exit_code = static_cast<uint32_t>(rc);
    }
    svc::set_status(state, final_state);
    // The reporter is dropped so that Service_ keeps no callback referring to state once the
    // routine has ended.
    service_name_text.set_status_reporter(nullptr);
  };
  return resultado(svc::start_dispatcher({{"ServicioNT", principal}}));
}

}  // namespace service
