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

thread_local std::string g_ultimo_error;

int resultado(int codigo) {
  if (codigo == svc::kOk) return 0;
  g_ultimo_error = svc::error_text(codigo);
  return -1;
}

// Reports a wait that did not reach the state asked for; the operation itself
// was accepted, so it still succeeds.
void avisar_espera(const svc::WaitResult& espera) {
  if (espera.outcome != svc::WaitResult::kReached && !espera.message.empty())
    std::fprintf(stderr, "%s\n", espera.message.c_str());
}

}  // namespace

std::string texto_error_servicio() { return g_ultimo_error; }

int servicio_insert(const std::string& nombre, int tipo_inicio, const std::vector<std::string>& dependencias) {
  const std::string ejecutable = svc::current_executable_path();
  if (ejecutable.empty()) return resultado(svc::kErrorFileNotFound);
  return resultado(svc::install_service(nombre, svc::quote_binary_path(ejecutable), static_cast<uint32_t>(tipo_inicio),
                                        dependencias));
}

int servicio_remove(const std::string& nombre) { return resultado(svc::remove_service(nombre)); }

int servicio_startup(const std::string& nombre, int tipo_inicio) {
  return resultado(svc::set_start_type(nombre, static_cast<uint32_t>(tipo_inicio)));
}

int servicio_start_svc(const std::string& nombre) {
  svc::WaitResult espera;
  const int rc = resultado(svc::start_and_wait(nombre, svc::WaitOptions(), &espera));
  if (rc == 0) avisar_espera(espera);
  return rc;
}

int servicio_stop_svc(const std::string& nombre) {
  svc::WaitResult espera;
  const int rc = resultado(svc::stop_and_wait(nombre, svc::WaitOptions(), &espera));
  if (rc == 0) avisar_espera(espera);
  return rc;
}

int servicio_despachar() {
  svc::StatusHandle estado = 0;
  auto principal = [&estado](int, char**) {
    Service_& servicio = Service_::instancia();
    estado =
        svc::register_handler("ServicioNT", [](uint32_t control) { Service_::instancia().handle_control(control); });
    if (estado == 0) return;
    servicio.set_status_reporter([&estado](uint32_t actual, uint32_t punto, uint32_t espera) {
      svc::ServiceStatus s;
      s.state = actual;
      // Only stop is accepted, and nothing while the start is pending.
      s.controls_accepted = actual == SERVICE_START_PENDING ? 0u : static_cast<uint32_t>(svc::kAcceptStop);
      s.check_point = punto;
      s.wait_hint_ms = espera;
      return svc::set_status(estado, s) == svc::kOk ? 0 : -1;
    });
    servicio.report_status(SERVICE_START_PENDING, 5000);
    const int rc = servicio.svc();
    servicio.wait();
    svc::ServiceStatus final_estado;
    final_estado.state = SERVICE_STOPPED;
    if (rc != 0) {
      final_estado.win32_exit_code = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR
      final_estado.service_exit_code = static_cast<uint32_t>(rc);
    }
    svc::set_status(estado, final_estado);
    servicio.set_status_reporter(nullptr);
  };
  return resultado(svc::start_dispatcher({{"ServicioNT", principal}}));
}

}  // namespace service
