#include "agent/service/conexiones.h"

#include <new>

#include "agent/host/WriterHost.h"
#include "agent/host/log_line.h"
#include "agent/local/Client_Accept.h"
#include "agent/service/st_wrk.h"
#include "libqol-1.0/Com.h"

// Plain connections (type 0): the acceptor and the lead host writer that
// opens it once the central host answers. FIX-type connections are not
// built by this factory yet.
bool crear_conexion(int tipo, int n, bool esMCAS, const char* seccion, ACE_Reactor* reactor, conexion_creada& out) {
  if (tipo != 0) return false;
  try {
    auto acceptor = std::make_unique<Client_Accept>(n, reactor, esMCAS);
    auto writer = std::make_unique<WriterHost>("WriterHost", n, esMCAS, seccion, new QOL::Com_TCP(QOL::Com::CLIENTE));
    writer->set_acceptor_1(acceptor.get());
    out.acceptor = std::move(acceptor);
    out.writer = std::move(writer);
    return true;
  } catch (const std::bad_alloc& e) {
    log_line(st_wrk::instancia().log, 0, "crear_conexion() badalloc %s\n", e.what());
    return false;
  }
}
