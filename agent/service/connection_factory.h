#pragma once
// Builds the acceptor and lead host writer of one connection slot for the
// orchestrator. The orchestrator owns what it gets and destroys it in its
// shutdown order: writers first, then acceptors.
#include <memory>

#include "agent/config/settings.h"
#include "agent/relay/interfaces.h"

class ACE_Reactor;

namespace service {

struct BuiltConnection {
  std::unique_ptr<interface_Client_Accept> acceptor;
  std::unique_ptr<interface_Writers> writer;
};

// tipo: the slot's TYPESOURCE_n (0 plain, 1 FIX-type); settings: handed to
// the acceptor, the writer and every session they make. Returns false when
// this build has no connection of that type.
bool build_connection(int type, int n, bool esMCAS, const SharedSettings& settings, ACE_Reactor* reactor,
                      BuiltConnection& out);

}  // namespace service
