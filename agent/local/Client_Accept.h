#pragma once
// Client_Accept: the acceptor of a plain connection; each client gets a
// LocalWriter (and, from the factory, a WriterHost). Outside the working
// hours, the end of a session ends the process, to be restarted by the
// service manager.
#include "agent/local/LocalWriter.h"
#include "agent/local/session_acceptor.h"

class Client_Accept : public local::SessionAcceptor<LocalWriter> {
 public:
  Client_Accept(int indice, ACE_Reactor* reactor, bool esMCAS, SharedSettings settings, relay::HostHalfFactory hosts);
};
