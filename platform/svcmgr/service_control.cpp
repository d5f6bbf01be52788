/*
 * Wraps ManagerClient in one-shot helpers: each opens its own connection, sends one request and
 * returns the manager's error number, with remove_service also counting an already-marked deletion
 * as success. The waits poll the status and open a fresh connection for each query.
 */
#include "platform/svcmgr/service_control.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "platform/svcmgr/errors.h"
#include "platform/svcmgr/manager_client.h"

namespace platform::svc {

std::string current_executable_path() {
  char buf[PATH_MAX];
  // One byte is kept back from readlink's limit; readlink does not terminate its result, so the
  // returned length sizes the string, and a failure or empty result gives "".
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string quote_binary_path(const std::string& path) { return "\"" + path + "\""; }

int install_service(const std::string& name, const std::string& binary_path, uint32_t start_type,
                    const std::vector<std::string>& dependencies) {
  ManagerClient client;
  if (const int rc = client.open()) return rc;
  ServiceConfig config;
  config.name = name;
  config.display_name = name;
  config.binary_path = binary_path;
  config.start_type = start_type;
  config.error_control = kErrorControlIgnore;
  config.dependencies = dependencies;
  return client.create_service(config);
}

int remove_service(const std::string& name) {
  ManagerClient client;
  if (const int rc = client.open()) return rc;
  const int rc = client.delete_service(name);
  return rc == kErrorServiceMarkedForDelete ? kOk : rc;
}

int set_start_type(const std::string& name, uint32_t start_type) {
  ManagerClient client;
  if (const int rc = client.open()) return rc;
  ConfigChange change;
  change.start_type = start_type;
  return client.change_config(name, change);
}

WaitResult wait_for_state(const std::string& name, uint32_t desired, const WaitOptions& options) {
  WaitResult result;
  const auto give_up = Clock::now() + options.total;
  ServiceStatus previous;
  for (int query = 0;; ++query) {
    ManagerClient client;
    int rc = client.open();
    if (rc == kOk) rc = client.query_status(name, &result.last);
    if (rc != kOk) {
      result.outcome = WaitResult::kQueryFailed;
      result.message = "Cannot query the service " + name + ": " + error_text(rc);
      return result;
    }
    if (result.last.state == desired) return result;
    // The stall check starts at the second query and needs both the same state and a check point
    // that did not grow: START_PENDING at check point 3 followed by START_PENDING at 3 ends the
    // wait, while 3 then 4 keeps polling.
    if (query > 0 && result.last.state == previous.state && result.last.check_point <= previous.check_point) {
      result.outcome = WaitResult::kStalled;
      result.message = "The service " + name + " stays " + state_name(result.last.state) +
                       " without progress instead of reaching " + state_name(desired) + ".";
      return result;
    }
    previous = result.last;
    const auto now = Clock::now();
    // The deadline is checked only after a query, so even a total of 0 makes one query before
    // timing out.
    if (now >= give_up) break;
    // A zero hint sleeps min_sleep (100 ms by default), and the sleep is cut to what is left of
    // the total: a 5000 ms hint with 2 s left sleeps 2 s.
    const auto hint =
        std::max<std::chrono::milliseconds>(std::chrono::milliseconds(result.last.wait_hint_ms), options.min_sleep);
    std::this_thread::sleep_for(std::min<Clock::duration>(hint, give_up - now));
  }
  result.outcome = WaitResult::kTimedOut;
  result.message = "The service " + name + " did not reach " + state_name(desired) + " within " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.total).count()) +
                   " seconds; it is " + state_name(result.last.state) + ".";
  return result;
}

int start_and_wait(const std::string& name, const WaitOptions& options, WaitResult* result) {
  ManagerClient client;
  int rc = client.open();
  if (rc == kOk) rc = client.start_service(name);
  // A refused start returns its error and leaves *result unchanged; only an accepted start fills
  // it.
  if (rc != kOk) return rc;
  *result = wait_for_state(name, kStateRunning, options);
  return kOk;
}

int stop_and_wait(const std::string& name, const WaitOptions& options, WaitResult* result) {
  ManagerClient client;
  int rc = client.open();
  if (rc == kOk) rc = client.control_service(name, kControlStop);
  if (rc != kOk) return rc;
  *result = wait_for_state(name, kStateStopped, options);
  return kOk;
}

}  // namespace platform::svc
