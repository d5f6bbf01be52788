#pragma once

namespace relay {

// What a host writer needs of its connection's acceptor: the lead host writer
// opens and closes the listening socket and watches the client count; a
// per-client host writer reports the end of its session. Implemented by the
// acceptors of plain and FIX-type connections; writers hold a non-owning
// pointer (the orchestrator owns acceptors, and an acceptor outlives every
// writer that points to it).
class HostHalf;

class AcceptorLink {
 public:
  // Starts listening; 0 or -1.
  virtual int open() = 0;
  // Stops listening; 0 or -1.
  virtual int close() = 0;
  // Connected clients now.
  virtual int getconectados() = 0;
  // True while nothing listens.
  virtual bool cerrado() const = 0;
  // Called by a per-client host writer, from its own thread, as the last act of
  // its session: the client count goes down, and the acceptor destroys that
  // writer once its thread has ended (never on this call's stack).
  virtual void desconectar(HostHalf* who) = 0;
  // The central address (1, 2 or 3 for IP_ZUR_1..3) that this connection's
  // lead host writer reached last; per-client writers start there.
  virtual int last_ip() const = 0;
  virtual void set_last_ip(int selector) = 0;
  virtual ~AcceptorLink() = default;
};

}  // namespace relay
