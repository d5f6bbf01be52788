#pragma once
// SessionAcceptor: the local listening socket of one connection slot n
// (IPSOURCE_1:PORTSOURCE_n) and the table of the client sessions it builds.
// It listens only from the lead host writer's open to the next close; for
// every client it builds the pair (a per-client host writer from the factory
// and the local writer that owns the client's socket), counts the clients,
// and destroys each pair, in the reactor thread, once both of its threads
// have ended. Client_Accept (plain) and Client_AcceptFix (FIX-type) are its
// two kinds; they differ only in the local writer and a few names.
// Owned by the orchestrator. Reactor callbacks run in the reactor thread;
// open, close, getconectados and desconectar are also called from host
// writers' threads.
#include <ace/Acceptor.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/config/settings.h"
#include "agent/local/LocalWriterBase.h"
#include "agent/relay/acceptor_link.h"
#include "agent/relay/host_half.h"
#include "agent/relay/interfaces.h"

namespace local {

// What tells the two kinds of acceptor apart.
struct AcceptorKind {
  const char* kind_name;       // "Client_Accept": starts every trace
  const char* new_connection;  // the level-0 line of a new client, with %d
  const char* host_writer;     // the host writer's class, for "badalloc" lines
  const char* local_writer;    // the local writer's class, likewise
  bool close_host_at_end;      // the host writer's close() is a plain flag
  bool restart_outside_hours;  // a session ending after hours ends the process
};

template <class Writer>
class SessionAcceptor : public ACE_Acceptor<Writer, ACE_SOCK_Acceptor>,
                        public interface_msg_queue,
                        public interface_Client_Accept,
                        public relay::AcceptorLink,
                        public SessionEndListener {
 public:
  // indice: the connection number n; reactor: the orchestrator's (not owned);
  // settings: the agent's, handed on to every session (null: every key
  // missing); hosts: makes the per-client host writer of each session.
  SessionAcceptor(const AcceptorKind& kind, int indice, ACE_Reactor* reactor, bool esMCAS, SharedSettings settings,
                  relay::HostHalfFactory hosts);
  // Stops every session still running, waits for its threads and destroys
  // it, then closes the listening socket. Orchestrator's thread, after the
  // reactor loop has ended.
  ~SessionAcceptor() override;
  SessionAcceptor(const SessionAcceptor&) = delete;
  SessionAcceptor& operator=(const SessionAcceptor&) = delete;

  // interface_Client_Accept: resolves the listening address; 0.
  int iniciar() override;
  // Stops listening; 0 or -1. Any thread.
  int close() override;

  // AcceptorLink (host writers' threads).
  using ACE_Acceptor<Writer, ACE_SOCK_Acceptor>::open;
  int open() override;
  int getconectados() override { return conectados_.load(); }
  bool cerrado() const override { return cerrado_.load(); }
  void desconectar(relay::HostHalf* who) override;
  int last_ip() const override { return last_ip_.load(); }
  void set_last_ip(int selector) override { last_ip_ = selector; }

  // interface_msg_queue: an acceptor has no queue of its own.
  message_queue* getMsgQueue() override { return nullptr; }

  // SessionEndListener (a local writer's thread at its end).
  void local_writer_ended(LocalWriterBase* writer) override;

  // Sessions whose objects still exist (tests, diagnostics).
  size_t live_sessions();

 protected:
  int make_svc_handler(Writer*& sh) override;
  int accept_svc_handler(Writer* sh) override;
  int activate_svc_handler(Writer* sh) override;
  // A session's thread has ended: reaps, in the reactor thread.
  int handle_exception(ACE_HANDLE) override;
  // A host writer was still leaving its thread at the last reap: look again.
  int handle_timeout(const ACE_Time_Value&, const void*) override;

 private:
  struct ClientSession {
    std::unique_ptr<relay::HostHalf> host;
    std::unique_ptr<Writer> local;
    bool host_leaving = false;                        // its host writer has called desconectar
    std::chrono::steady_clock::time_point host_left;  // when it did
    bool cut_short = false;                           // its local writer's socket was shut down (cortar)
  };

  // Destroys the sessions whose threads have all ended (all sessions, after
  // stopping them, when `all_of_them`). Never from a session's own thread.
  void reap(bool all_of_them);
  void request_reap();
  // The session set-up failed after the pair was listed: its host writer is
  // told to hang up, and the next reap destroys the pair once it has ended.
  void abandon_session(Writer* sh);
  // Takes the pending connection and drops it, so that a failed set-up does
  // not leave the listening socket ready for ever.
  void drop_pending_connection();
  ACE_HANDLE listening_handle() const { return this->acceptor().get_handle(); }

  const AcceptorKind kind_;
  const int rol_ = 3;
  const int indice_;
  std::atomic<int> conectados_{0};
  ACE_INET_Addr direccion_;
  ACE_Reactor* const reactor_;
  std::atomic<bool> cerrado_{true};
  std::mutex lock_;           // guards conectados_ changes (the "CA" count)
  std::mutex listener_lock_;  // serialises open and close of the listening socket
  const bool esMCAS_;
  const SharedSettings settings_;
  const relay::HostHalfFactory hosts_;
  std::atomic<int> last_ip_{1};
  std::mutex sessions_lock_;  // guards sesiones_
  std::vector<ClientSession> sessions_;
  std::atomic<bool> retry_pending_{false};  // a reap timer is scheduled
};

}  // namespace local
