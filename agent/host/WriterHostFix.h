#pragma once
// WriterHostFix: one TCP connection from the agent to the central host for a
// FIX-type connection, with a thread of its own. The lead writer (acceptor_1
// set, made by the orchestrator) tests that the host can be reached, opens its
// acceptor's listening socket, watches the clients (closing an idle listener
// after a minute) and sleeps through the closed hours; a per-client writer
// (acceptor_2 set, made by Client_AcceptFix) connects for one client, starts
// the ReaderHostFix and relays the client's messages unchanged, with no
// presentation and no heartbeat. Other tasks reach it through its interfaces.
#include <ace/INET_Addr.h>
#include <ace/SOCK_Stream.h>
#include <ace/Task.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "agent/host/acceptor_link_fix.h"
#include "agent/host/interfaces.h"
#include "libqol-1.0/Com.h"
#include "libqol-1.0/Wait_For_Thread_Activated.h"

class ReaderHostFix;
namespace QOL {
class qolLog;
}

class WriterHostFix : public ACE_Task<ACE_MT_SYNCH>,
                      public interface_conexion,
                      public interface_msg_queue,
                      public QOL::Wait_For_Thread_Activated,
                      public interface_Writers,
                      public interface_close {
 public:
  // nombre: "WriterHostFix"; indice: connection number n (PORTTARGET_n);
  // esMCAS: EBCDIC flag of data dumps; seccion: "ZURBEX"; com: the channel, owned.
  WriterHostFix(const char* nombre, int indice, bool esMCAS, const char* seccion, QOL::Com_TCP* com);
  // Stops the thread if it still runs, then deletes the reader and the
  // channel. Never call it from the writer's own thread.
  ~WriterHostFix() override;
  WriterHostFix(const WriterHostFix&) = delete;
  WriterHostFix& operator=(const WriterHostFix&) = delete;

  // Set by the creator before iniciar; none of them is owned.
  void set_acceptor_1(AcceptorLinkFix* a) { acceptor_1_ = a; }  // lead writer
  void set_acceptor_2(AcceptorLinkFix* a) { acceptor_2_ = a; }  // per-client writer
  void set_cola_lw(interface_msg_queue* cola) { cola_lw_ = cola; }
  // Test hook: seconds between two looks at an open listener (60 normally).
  // Call before iniciar.
  void set_watch_seconds(int segundos) { watch_seconds_ = segundos > 0 ? segundos : 60; }

  int id() const { return id_.load(); }
  std::string nombre() const;

  // Seconds from `ahora` (seconds since midnight) to the next `hora_desde`.
  static int segundos_hasta_apertura(int ahora, int hora_desde);

  // interface_conexion (any thread)
  bool listo() override { return conectado_.load() && sesion_lista_.load(); }
  int informar_conectado(int rol) override;
  int informar_desconectado(int rol) override;
  int asignar_id(int id) override;
  int puerto_local() override;

  // interface_msg_queue: the task's own queue (what goes to the host).
  cola_mensajes* getMsgQueue() override { return msg_queue(); }

  // interface_Writers: start the thread (returns once it runs; 0 or -1) and
  // stop it, waiting for it (orchestrator's or acceptor's thread).
  int iniciar() override;
  int detener() override;

  // interface_close: writes its trace and runs detener. Not from the writer's
  // own thread.
  int close() override;
  // ACE's hook at thread exit; nothing to do.
  int close(u_long flags) override;

  int svc() override;

 private:
  int conectar();
  int desconectar();
  void set_host_address();
  void apply_socket_options(const char* n);
  void stop_reader(bool trazar);
  void shut_down_locked(const char* n);

  // Steps of the thread; each returns false when the thread must end.
  bool paso_conectar(bool& primera_vez);
  bool paso_reconectar();
  void paso_lider();
  bool paso_cliente();
  bool paso_relevar();
  void dormir_noche();
  void fin();
  int send_block(const char* datos, int len);
  // Next block; -1 when the writer must stop or the queue failed.
  int tomar_bloque(ACE_Message_Block*& mb);
  bool fuera_de_horario() const;
  // Sleeps up to `ms` in short slices; false when salir or stop cut it short.
  bool dormir(int ms);
  QOL::qolLog* log() const { return log_; }

  ACE_INET_Addr direccion_host_;
  ACE_SOCK_Stream socket_;
  std::unique_ptr<QOL::Com_TCP> com_;
  std::atomic<bool> conectado_{false};
  std::atomic<bool> sesion_lista_{false};
  std::atomic<bool> salir_{false};
  std::atomic<bool> activo_{false};
  std::atomic<int> id_{0};
  std::atomic<int> selector_ip_{1};
  int selector_conectado_ = 1;
  int hora_desde_ = 28800;
  int hora_hasta_ = 72000;
  int watch_seconds_ = 60;
  int errores_decola_ = 0;
  std::unique_ptr<ReaderHostFix> reader_;  // changed under mtx_
  const std::string base_;
  std::string nombre_;  // guarded by nombre_lock_
  mutable std::mutex nombre_lock_;
  std::mutex mtx_;  // socket shutdown and closing, and the reader pointer
  const int indice_;
  interface_msg_queue* cola_lw_ = nullptr;
  AcceptorLinkFix* acceptor_1_ = nullptr;
  AcceptorLinkFix* acceptor_2_ = nullptr;
  const bool esMCAS_;
  const std::string seccion_;
  QOL::qolLog* log_;
};
