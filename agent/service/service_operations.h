#pragma once
// The service-manager operations behind the command-line options -i, -r, -s,
// -k and -t, and the hand-over of the process to the service dispatcher.
// Each returns 0 or -1; after -1, `service_error_text` tells why.
#include <string>
#include <vector>

namespace service {

int service_insert(const std::string& nombre, int start_type, const std::vector<std::string>& dependencies);
int service_remove(const std::string& nombre);
int service_startup(const std::string& nombre, int start_type);
int service_start_svc(const std::string& nombre);
int service_stop_svc(const std::string& nombre);

// Runs the service under the service manager's dispatcher with the table
// entry "ServicioNT"; returns 0 when the service ran and stopped, -1 when the
// process was not started by the service manager.
int service_dispatch();

// The text of the last failure of the operations above on this thread.
std::string service_error_text();

}  // namespace service
