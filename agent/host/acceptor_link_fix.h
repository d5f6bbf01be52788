#pragma once
// What a FIX-type host writer needs of its connection's acceptor: the lead
// writer opens and closes the listening socket and watches the client count; a
// per-client writer reports the end of its session. Implemented by
// Client_AcceptFix; writers hold a non-owning pointer (the acceptor outlives
// every writer that points to it).
class WriterHostFix;

class AcceptorLinkFix {
 public:
  // Starts listening; 0 or -1.
  virtual int open() = 0;
  // Stops listening; 0 or -1.
  virtual int close() = 0;
  // Connected clients now.
  virtual int getconectados() = 0;
  // Called by a per-client writer, from its own thread, near the end of its
  // session: the client count goes down. The acceptor destroys that writer
  // only after its thread has ended (never on this call's stack).
  virtual void desconectar(WriterHostFix* quien) = 0;
  // The central address (1..3 for IP_ZUR_1..3) the lead writer reached last;
  // per-client writers start there.
  virtual int ultima_ip() const = 0;
  virtual void set_ultima_ip(int selector) = 0;
  virtual ~AcceptorLinkFix() = default;
};
