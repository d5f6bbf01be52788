#pragma once
// Client_Accept: the local listening socket of one plain connection (slot n,
// IPSOURCE_1:PORTSOURCE_n). It listens only from the lead host writer's open
// to the next close; for every client it builds the session pair (a
// per-client WriterHost and the LocalWriter that owns the client's socket),
// counts the clients, and destroys each pair once both of its threads have
// ended. Owned by the orchestrator. Reactor callbacks run in the reactor
// thread; open, close, getconectados and desconectar are also called from
// host writers' threads.
#include <ace/Acceptor.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/local/LocalWriter.h"
#include "agent/relay/acceptor_link.h"
#include "agent/relay/host_half.h"
#include "agent/relay/interfaces.h"

class Client_Accept : public ACE_Acceptor<LocalWriter, ACE_SOCK_Acceptor>,
                      public interface_msg_queue,
                      public interface_Client_Accept,
                      public AcceptorLink,
                      public SessionEndListener {
 public:
  // indice: the connection number n; reactor: the orchestrator's (not owned);
  // hosts: makes the per-client host writer of each session.
  Client_Accept(int indice, ACE_Reactor* reactor, bool esMCAS, HostHalfFactory hosts);
  // Stops every session still running, waits for its threads and destroys
  // it, then closes the listening socket. Orchestrator's thread, after the
  // reactor loop has ended.
  ~Client_Accept() override;
  Client_Accept(const Client_Accept&) = delete;
  Client_Accept& operator=(const Client_Accept&) = delete;

  // interface_Client_Accept: resolves the listening address; 0.
  int iniciar() override;
  // Stops listening; 0 or -1. Any thread.
  int close() override;

  // AcceptorLink (host writers' threads).
  int open() override;
  int getconectados() override { return conectados_.load(); }
  bool cerrado() const override { return cerrado_.load(); }
  void desconectar(HostHalf* quien) override;
  int ultima_ip() const override { return ultima_ip_.load(); }
  void set_ultima_ip(int selector) override { ultima_ip_ = selector; }

  // interface_msg_queue: an acceptor has no queue of its own.
  cola_mensajes* getMsgQueue() override { return nullptr; }

  // SessionEndListener (a LocalWriter's thread at its end).
  void local_writer_ended(LocalWriter* writer) override;

  // Sessions whose objects still exist (tests, diagnostics).
  size_t sesiones_vivas();

 protected:
  int make_svc_handler(LocalWriter*& sh) override;
  int accept_svc_handler(LocalWriter* sh) override;
  int activate_svc_handler(LocalWriter* sh) override;
  // A session's thread has ended: reaps, in the reactor thread.
  int handle_exception(ACE_HANDLE) override;
  // A host writer was still leaving its thread at the last reap: look again.
  int handle_timeout(const ACE_Time_Value&, const void*) override;

 private:
  struct Sesion {
    std::unique_ptr<HostHalf> host;
    std::unique_ptr<LocalWriter> local;
    bool host_saliendo = false;  // its host writer has called desconectar
  };

  // Destroys the sessions whose threads have all ended (all sessions, after
  // stopping them, when `todas`). Never from a session's own thread.
  void cosechar(bool todas);
  void pedir_cosecha();
  // Takes the pending connection and drops it, so that a failed set-up does
  // not leave the listening socket ready for ever.
  void descartar_conexion();
  int handle_escucha() const { return acceptor().get_handle(); }

  int rol_ = 3;
  const int indice_;
  std::atomic<int> conectados_{0};
  ACE_INET_Addr direccion_;
  ACE_Reactor* const reactor_;
  std::atomic<bool> cerrado_{true};
  std::mutex lock_;          // guards conectados_ changes (the "CA" count)
  std::mutex escucha_lock_;  // serialises open and close of the listening socket
  const bool esMCAS_;
  const HostHalfFactory hosts_;
  std::atomic<int> ultima_ip_{1};
  std::mutex sesiones_lock_;  // guards sesiones_
  std::vector<Sesion> sesiones_;
  std::atomic<bool> reintento_pendiente_{false};  // a reap timer is scheduled
};
