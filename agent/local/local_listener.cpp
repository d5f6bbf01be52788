#include "agent/local/local_listener.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "agent/config/settings.h"
#include "agent/relay/interfaces.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"

namespace local {

namespace {

constexpr int kListenerWaits = 10;
constexpr int kSliceMs = 100;

}  // namespace

std::string listen_address_text(const ACE_INET_Addr& direccion) {
  char texto[64] = "";
  direccion.get_host_addr(texto, sizeof texto);
  return texto;
}

void resolve_listen_address(const char* clase, int rol, int indice, const Settings& settings,
                            ACE_INET_Addr& direccion) {
  st_wrk& w = st_wrk::instancia();
  log_line(w.log, 10, "%s::iniciar()\n", clase);
  log_line(w.log, 15, "%s::iniciar()=>rol_=%c indice_=%d\n", clase, letra_rol(rol), indice);
  char clave_puerto[32];
  std::snprintf(clave_puerto, sizeof clave_puerto, "PORTSOURCE_%d", indice);
  log_line(w.log, 15, "%s::iniciar()=>buscando=%s\n", clase, clave_puerto);
  const std::string puerto = settings.connection(indice).portsource;
  direccion.set(puerto.c_str(), settings.ipsource_1.c_str(), "tcp");
  log_line(w.log, 10, "%s::iniciar()=>DIR=[%s:%d]\n", clase, listen_address_text(direccion).c_str(),
           static_cast<int>(direccion.get_port_number()));
  if (!direccion.is_loopback()) {
    // The client port carries the member's traffic unauthenticated: beyond
    // loopback, any machine that reaches it may open a session.
    log_line(w.log, 0, "%s::iniciar()=>AVISO: escucha en %s:%d, que no es loopback: otras maquinas pueden conectarse\n",
             clase, listen_address_text(direccion).c_str(), static_cast<int>(direccion.get_port_number()));
  }
  log_line(w.log, 10, "%s::iniciar()=>FIN OK\n", clase);
}

bool prepare_to_listen(const char* clase, const ACE_SOCK_Acceptor& escucha, const ACE_INET_Addr& direccion) {
  st_wrk& w = st_wrk::instancia();
  log_line(w.log, 15, "%s::open\n", clase);
  if (w.stop) {
    log_line(w.log, 0, "%s::open detener\n", clase);
    return false;
  }
  log_line(w.log, 15, "%s::open antes while\n", clase);
  const std::string texto = listen_address_text(direccion);
  for (int i = 0; i < kListenerWaits && escucha.get_handle() != ACE_INVALID_HANDLE && !w.stop; ++i) {
    log_line(w.log, 1, "%s::open esperando se libere escucha... H=%d (%s:%d)\n", clase,
             static_cast<int>(escucha.get_handle()), texto.c_str(), static_cast<int>(direccion.get_port_number()));
    // One second, in slices, so that a stop is seen at once.
    for (int hecho = 0; hecho < 1000 && !w.stop; hecho += kSliceMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
  }
  return true;
}

}  // namespace local
