#include "agent/local/Client_AcceptFix.h"

namespace {

// The FIX-type host writer's close() stops and joins its thread, so the
// acceptor never calls it from that thread's own end.
const AcceptorKind kFix = {"Client_AcceptFix",
                           "CLient_AcceptorFix::nueva conexion()=> incrementa CA %d \n",
                           "WriterHostFix",
                           "LocalWriterFix",
                           /*cerrar_host_al_final=*/false,
                           /*reiniciar_fuera_de_hora=*/false};

}  // namespace

Client_AcceptFix::Client_AcceptFix(int indice, ACE_Reactor* reactor, bool esMCAS, HostHalfFactory hosts)
    : SessionAcceptor<LocalWriterFix>(kFix, indice, reactor, esMCAS, std::move(hosts)) {}
