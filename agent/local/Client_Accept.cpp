/*
 * Builds the plain-connection acceptor by passing SessionAcceptor a fixed description that names
 * WriterHost and LocalWriter and turns both end-of-session flags on.
 */
#include "agent/local/Client_Accept.h"

namespace {

const AcceptorKind kPlain = {"Client_Accept",
                             "CLient_Acceptor::nueva conexion()=> incrementa CA %d \n",
                             "WriterHost",
                             "LocalWriter",
                             /*cerrar_host_al_final=*/true,
                             /*reiniciar_fuera_de_hora=*/true};

}  // namespace

Client_Accept::Client_Accept(int indice, ACE_Reactor* reactor, bool esMCAS, HostHalfFactory hosts)
    : SessionAcceptor<LocalWriter>(kPlain, indice, reactor, esMCAS, std::move(hosts)) {}
