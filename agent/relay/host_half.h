#pragma once
// The host half of a client session as the acceptor that builds the session
// sees it: the per-client host writer (plain or FIX-type), made by a factory
// the orchestrator hands to the acceptor, so that the local side never needs
// the host side's classes. The acceptor's session table owns every half it
// gets and destroys it once its thread has ended.
#include <functional>
#include <memory>

#include "agent/relay/acceptor_link.h"
#include "agent/relay/interfaces.h"

namespace relay {

class SessionState;

class HostHalf : public interface_conexion,
                 public interface_msg_queue,
                 public interface_Writers,
                 public interface_close {
 public:
  // Set by the acceptor before iniciar; none is owned.
  virtual void set_cola_lw(interface_msg_queue* cola) = 0;
  virtual void set_acceptor_2(AcceptorLink* acceptor) = 0;
  virtual void set_session(SessionState* session) = 0;
  // True once the writer's thread has ended (or never started).
  virtual bool thread_finished() = 0;
  // Joins the writer's thread (a no-op when it never started).
  virtual int wait_for_end() = 0;
};

// Makes the per-client host writer of connection `indice`; null when memory
// runs out (after the factory's own "badalloc" line).
using HostHalfFactory = std::function<std::unique_ptr<HostHalf>(int indice)>;

}  // namespace relay
