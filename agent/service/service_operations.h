#pragma once
// The service-manager operations behind the command-line options -i, -r, -s,
// -k and -t, and the hand-over of the process to the service dispatcher.
// Each returns 0 or -1; after -1, `texto_error_servicio` tells why.
#include <string>
#include <vector>

namespace service {

int servicio_insert(const std::string& nombre, int tipo_inicio, const std::vector<std::string>& dependencias);
int servicio_remove(const std::string& nombre);
int servicio_startup(const std::string& nombre, int tipo_inicio);
int servicio_start_svc(const std::string& nombre);
int servicio_stop_svc(const std::string& nombre);

// Runs the service under the service manager's dispatcher with the table
// entry "ServicioNT"; returns 0 when the service ran and stopped, -1 when the
// process was not started by the service manager.
int servicio_despachar();

// The text of the last failure of the operations above on this thread.
std::string texto_error_servicio();

}  // namespace service
