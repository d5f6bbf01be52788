// The two kinds of client acceptor and what tells them apart.
#include "agent/local/Client_Accept.h"
#include "agent/local/Client_AcceptFix.h"

namespace {

// Plain connections: the host writer's close() only raises its flags, and a
// session that ends after hours ends the process, to be restarted by the
// service manager. FIX-type connections: the host writer's close() stops and
// joins its thread, so it is never called from that thread's own end, and the
// lead writer sleeps through the closed hours instead.
const local::AcceptorKind kKinds[] = {
    {"Client_Accept", "CLient_Acceptor::nueva conexion()=> incrementa CA %d \n", "WriterHost", "LocalWriter", true,
     true},
    {"Client_AcceptFix", "CLient_AcceptorFix::nueva conexion()=> incrementa CA %d \n", "WriterHostFix",
     "LocalWriterFix", false, false},
};

}  // namespace

Client_Accept::Client_Accept(int indice, ACE_Reactor* reactor, bool esMCAS, SharedSettings settings,
                             relay::HostHalfFactory hosts)
    : local::SessionAcceptor<LocalWriter>(kKinds[0], indice, reactor, esMCAS, std::move(settings), std::move(hosts)) {}

Client_AcceptFix::Client_AcceptFix(int indice, ACE_Reactor* reactor, bool esMCAS, SharedSettings settings,
                                   relay::HostHalfFactory hosts)
    : local::SessionAcceptor<LocalWriterFix>(kKinds[1], indice, reactor, esMCAS, std::move(settings),
                                             std::move(hosts)) {}
