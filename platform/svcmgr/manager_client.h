#pragma once
// Client of the service manager daemon: the operations of the Windows service
// control manager API (create, delete, change config, start, control, query,
// failure actions, list), each returning 0 or a Windows error number (see
// errors.h for texts). One object is one connection; use it from one thread
// at a time. Any user may query and list; changes need root.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/svcmgr/service_types.h"
#include "platform/svcmgr/socket_io.h"

namespace platform::svc {

// Fields left empty are not changed.
struct ConfigChange {
  std::optional<uint32_t> start_type;
  std::optional<uint32_t> error_control;
  std::optional<std::string> display_name;
  std::optional<std::string> binary_path;
  std::optional<std::vector<std::string>> dependencies;
  std::optional<std::string> account;  // "" runs the service as the manager's own user
};

class ManagerClient {
 public:
  // `reply_timeout` bounds every wait for an answer; a start waits for the
  // service's first report, so keep it above the manager's start bound.
  explicit ManagerClient(std::chrono::milliseconds reply_timeout = std::chrono::seconds(120))
      : reply_timeout_(reply_timeout) {}

  // Connects to the manager's socket (default: manager_socket_path()).
  // kErrorServerUnavailable when no manager answers there.
  int open(const std::string& socket_path = std::string());

  int create_service(const ServiceConfig& config);
  int delete_service(const std::string& name);
  int change_config(const std::string& name, const ConfigChange& change);
  int set_failure_actions(const std::string& name, const FailureActions& actions);
  // Returns once the process connected back and made its first report.
  int start_service(const std::string& name, ServiceStatus* status = nullptr);
  // Returns once the service's handler took the control; `status` (optional)
  // receives the status at that moment, also with some errors (1062).
  int control_service(const std::string& name, uint32_t control, ServiceStatus* status = nullptr);
  int query_status(const std::string& name, ServiceStatus* status);
  int query_config(const std::string& name, ServiceConfig* config);
  // Services whose name matches the LIKE `pattern` ("%" for all), by name.
  int list_services(const std::string& pattern, std::vector<ServiceEntry>* entries);

  // The manager's explanation of the last refusal, when it gave one (for
  // instance who may write a service's executable); empty otherwise.
  const std::string& last_error_detail() const { return last_detail_; }

 private:
  int call(const Message& request, Message* reply, std::vector<Message>* items = nullptr);

  std::chrono::milliseconds reply_timeout_;
  LineChannel channel_;
  std::string last_detail_;
};

}  // namespace platform::svc
