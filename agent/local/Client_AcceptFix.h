#pragma once
// Client_AcceptFix: listens on IPSOURCE_1:PORTSOURCE_n for the FIX-type
// clients of one connection and builds, for each, a per-client WriterHostFix
// and a LocalWriterFix. The orchestrator owns it (iniciar, close); the lead
// WriterHostFix opens and closes the listening socket and reads the client
// count; per-client writers report the end of their session (desconectar).
// The acceptor owns every pair it makes and destroys a pair only after both
// threads have ended: finished pairs are reaped at the next accept, at the lead
// writer's next look at the count, and at destruction.
// Thread-safety: the count and the pair list are guarded by `lock_`.
#include <ace/Acceptor.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

#include "agent/local/LocalWriterFix.h"
#include "agent/relay/acceptor_link.h"
#include "agent/relay/host_half.h"
#include "agent/relay/interfaces.h"

class ACE_Reactor;

class Client_AcceptFix : public ACE_Acceptor<LocalWriterFix, ACE_SOCK_Acceptor>,
                         public interface_msg_queue,
                         public interface_Client_Accept,
                         public AcceptorLink {
 public:
  // indice: connection number n; reactor: the orchestrator's (not owned);
  // hosts: makes the per-client host writer of each session.
  Client_AcceptFix(int indice, ACE_Reactor* reactor, bool esMCAS, HostHalfFactory hosts);
  // Closes the listener, stops every pair still alive and destroys them all.
  // Call it after the reactor has stopped dispatching.
  ~Client_AcceptFix() override;
  Client_AcceptFix(const Client_AcceptFix&) = delete;
  Client_AcceptFix& operator=(const Client_AcceptFix&) = delete;

  // interface_Client_Accept (orchestrator): resolves the address; 0.
  int iniciar() override;
  // Listening on and off (lead writer, orchestrator): 0 or -1.
  using ACE_Acceptor<LocalWriterFix, ACE_SOCK_Acceptor>::open;
  int open() override;
  int close() override;
  int getconectados() override;
  void desconectar(HostHalf* quien) override;
  bool cerrado() const override { return get_handle() == ACE_INVALID_HANDLE; }
  int ultima_ip() const override { return ultima_ip_.load(); }
  void set_ultima_ip(int selector) override { ultima_ip_ = selector; }
  cola_mensajes* getMsgQueue() override { return nullptr; }

  // Pairs made and not yet destroyed (tests).
  int sesiones();
  // Destroys the pairs whose threads have both ended. Not from a pair's thread.
  void recoger();

 protected:
  int make_svc_handler(LocalWriterFix*& sh) override;
  int accept_svc_handler(LocalWriterFix* sh) override;
  int activate_svc_handler(LocalWriterFix* sh) override;

 private:
  struct Sesion {
    std::unique_ptr<HostHalf> host;
    LocalWriterFix* local = nullptr;  // owned; deleted with the pair
    bool activada = false;            // the reactor thread is done with it
    bool host_fin = false;            // its host writer called desconectar
  };

  // The accept sequence failed for `sh`: its host writer is told to hang up,
  // and the pair is reaped once that writer has ended.
  void fallo_sesion(LocalWriterFix* sh);
  static void destruir(Sesion& s);

  const int rol_ = 3;
  const int indice_;
  std::atomic<int> conectados_{0};
  ACE_INET_Addr direccion_;
  ACE_Reactor* reactor_;
  std::mutex lock_;
  std::list<Sesion> sesiones_;
  const bool esMCAS_;
  const HostHalfFactory hosts_;
  std::atomic<int> ultima_ip_{1};
};
