#pragma once
// Client_AcceptFix: the acceptor of a FIX-type connection; each client gets a
// LocalWriterFix (and, from the factory, a WriterHostFix). Its lead writer
// sleeps through the closed hours instead of ending the process.
#include "agent/local/LocalWriterFix.h"
#include "agent/local/session_acceptor.h"

class Client_AcceptFix : public local::SessionAcceptor<LocalWriterFix> {
 public:
  Client_AcceptFix(int indice, ACE_Reactor* reactor, bool esMCAS, SharedSettings settings,
                   relay::HostHalfFactory hosts);
};
