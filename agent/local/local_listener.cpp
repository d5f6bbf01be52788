/*
 * Holds the listening steps that the client acceptors share: working out connection n's address
 * from the settings with its log lines, writing that address as text, and the bounded wait before
 * opening. resolve_listen_address fills the address; prepare_to_listen only reads it for its log
 * lines, and neither opens a socket. Both work on the process-wide st_wrk for its log.
 * prepare_to_listen also reads its stop flag, before the wait, at each round and at each 100 ms
 * slice.
 */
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

// Ten rounds of about one second each cap the wait for an old listening socket at about ten
// seconds.
constexpr int kListenerWaits = 10;
// With 100 ms slices a stop ends the wait within a tenth of a second rather than at the end of a
// whole round.
constexpr int kSliceMs = 100;

}  // namespace

std::string listen_address_text(const ACE_INET_Addr& direccion) {
  char text_in[64] = "";
  direccion.get_host_addr(text_in, sizeof text_in);
  return text_in;
}

void resolve_listen_address(const char* kind_name, int rol, int indice, const Settings& settings,
                            ACE_INET_Addr& direccion) {
  st_wrk& w = st_wrk::instance();
  log_line(w.log, 10, "%s::iniciar()\n", kind_name);
  log_line(w.log, 15, "%s::iniciar()=>rol_=%c indice_=%d\n", kind_name, role_letter(rol), indice);
  char port_key[32];
  std::snprintf(port_key, sizeof port_key, "PORTSOURCE_%d", indice);
  log_line(w.log, 15, "%s::iniciar()=>buscando=%s\n", kind_name, port_key);
  // Only the port comes from connection `indice`; the host is ipsource_1 for every connection, so
  // connections 1 and 2 differ by port alone.
  const std::string puerto = settings.connection(indice).portsource;
  direccion.set(puerto.c_str(), settings.ipsource_1.c_str(), "tcp");
  log_line(w.log, 10, "%s::iniciar()=>DIR=[%s:%d]\n", kind_name, listen_address_text(direccion).c_str(),
           static_cast<int>(direccion.get_port_number()));
  if (!direccion.is_loopback()) {
    // The client port carries the member's traffic unauthenticated: beyond
    // loopback, any machine that reaches it may open a session.
    log_line(w.log, 0, "%s::iniciar()=>AVISO: escucha en %s:%d, que no es loopback: otras maquinas pueden conectarse\n",
             kind_name, listen_address_text(direccion).c_str(), static_cast<int>(direccion.get_port_number()));
  }
  log_line(w.log, 10, "%s::iniciar()=>FIN OK\n", kind_name);
}

bool prepare_to_listen(const char* kind_name, const ACE_SOCK_Acceptor& listener, const ACE_INET_Addr& direccion) {
  st_wrk& w = st_wrk::instance();
  log_line(w.log, 15, "%s::open\n", kind_name);
  if (w.stop) {
    log_line(w.log, 0, "%s::open detener\n", kind_name);
    return false;
  }
  log_line(w.log, 15, "%s::open antes while\n", kind_name);
  const std::string text_in = listen_address_text(direccion);
  // The rounds stop when the listener's handle becomes invalid, when a stop is asked, or after ten
  // rounds. The function returns true in every one of these cases, so opening goes ahead even if
  // the old socket is still held after ten seconds.
  for (int i = 0; i < kListenerWaits && listener.get_handle() != ACE_INVALID_HANDLE && !w.stop; ++i) {
    log_line(w.log, 1, "%s::open esperando se libere escucha... H=%d (%s:%d)\n", kind_name,
             static_cast<int>(listener.get_handle()), text_in.c_str(), static_cast<int>(direccion.get_port_number()));
    // One second, in slices, so that a stop is seen at once.
    for (int done = 0; done < 1000 && !w.stop; done += kSliceMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
  }
  return true;
}

}  // namespace local
