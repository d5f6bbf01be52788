#pragma once
// WriterHost: one TCP connection from the agent to the central host, with a
// thread of its own. The lead host writer of a plain connection (acceptor_1
// set, made by the orchestrator) checks that the host can be reached, opens its
// acceptor's listening socket and watches the clients; a per-client writer
// (acceptor_2 set, made by the acceptor) connects for one client, starts the
// host reader, sends the presentation and relays the client's messages from
// its queue, with heartbeats when idle. Other tasks reach it only through its
// interface sides.
#include <ace/INET_Addr.h>
#include <ace/SOCK_Stream.h>
#include <ace/Task.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "agent/host/acceptor_link.h"
#include "agent/host/interfaces.h"
#include "libqol-1.0/Com.h"
#include "libqol-1.0/Wait_For_Thread_Activated.h"

class ReaderHost;
namespace QOL {
class qolLog;
}

class WriterHost : public ACE_Task<ACE_MT_SYNCH>,
                   public interface_conexion,
                   public interface_msg_queue,
                   public QOL::Wait_For_Thread_Activated,
                   public interface_Writers,
                   public interface_close {
 public:
  // nombre: "WriterHost"; indice: connection number n (PORTTARGET_n); esMCAS:
  // EBCDIC flag of data dumps; seccion: "ZURBEX"; com: the channel, owned.
  WriterHost(const char* nombre, int indice, bool esMCAS, const char* seccion, QOL::Com_TCP* com);
  // Stops the thread if it still runs (detener), then deletes the reader and
  // the channel. Never call it from the writer's own thread.
  ~WriterHost() override;
  WriterHost(const WriterHost&) = delete;
  WriterHost& operator=(const WriterHost&) = delete;

  // Set by the creator before iniciar; none of them is owned.
  void set_acceptor_1(AcceptorLink* a) { acceptor_1_ = a; }  // lead host writer
  void set_acceptor_2(AcceptorLink* a) { acceptor_2_ = a; }  // per-client host writer
  void set_cola_lw(interface_msg_queue* cola) { cola_lw_ = cola; }
  // Test hook: heartbeat interval in seconds instead of TEST minutes (0 keeps
  // the setting). Call before iniciar.
  void set_heartbeat_seconds(int segundos) { latido_prueba_ = segundos; }

  int id() const { return id_.load(); }
  std::string nombre() const;

  // interface_conexion (any thread)
  bool listo() override { return conectado_.load() && sesion_lista_.load(); }
  int informar_conectado(int rol) override;
  int informar_desconectado(int rol) override;
  int asignar_id(int id) override;
  int puerto_local() override;

  // interface_msg_queue: the task's own queue, the host queue.
  cola_mensajes* getMsgQueue() override { return msg_queue(); }

  // interface_Writers: start the thread (returns once it runs; 0 or -1) and
  // stop it, waiting for it (orchestrator's or acceptor's thread).
  int iniciar() override;
  int detener() override;

  // interface_close: asks the thread to leave its loop (any thread).
  int close() override;
  // ACE's hook at thread exit; nothing to do.
  int close(u_long flags) override;

  int svc() override;

 private:
  enum class Paso { Principal, Conectar, Reconectar, Relevar, FinVaciando, Fin };

  int conectar();
  int desconectar();
  void set_host_address();
  void apply_socket_options(const char* n);
  int presentarse(const unsigned char* primermsj, size_t largo);
  // Sends `len` bytes through the channel; -1 after disconnecting on failure.
  int send_block(const char* datos, int len, bool latido);
  // Stops and deletes the reader (traces at level 300), then closes the socket
  // if it was only shut down while the reader lived.
  void stop_reader(bool trazar);
  // Shuts the socket down both ways (under mtx_), tracing each side.
  void shut_down_locked(const char* n, const char* traza_lectura, const char* traza_escritura);

  Paso paso_principal(bool& primera_vez);
  Paso paso_conectar(bool& primera_vez, int& intentos, int& errores_decola);
  Paso paso_lider();
  Paso paso_cliente(int& errores_decola);
  Paso paso_reconectar();
  Paso paso_relevar(bool& primer_mensaje, int& errores_decola);
  void handle_data(ACE_Message_Block*& mb, bool& primer_mensaje);
  void fin(bool vaciar);
  void hang_up_local(const char* n);
  // Takes the next block; -1 with errno EWOULDBLOCK when the heartbeat is due,
  // ESHUTDOWN when the queue was woken or the writer must stop.
  int tomar_bloque(ACE_Message_Block*& mb);
  bool fuera_de_horario() const;
  // Sleeps up to `ms`, in short slices; false when salir or stop cut it short.
  bool dormir(int ms);
  QOL::qolLog* log() const { return log_; }

  ACE_INET_Addr direccion_host_;
  ACE_SOCK_Stream socket_;
  std::unique_ptr<QOL::Com_TCP> com_;
  std::atomic<bool> conectado_{false};
  std::atomic<bool> sesion_lista_{false};
  std::atomic<bool> salir_{false};
  std::atomic<bool> desconectado_{false};
  std::atomic<int> id_{0};
  int latido_seg_ = 0;
  int latido_prueba_ = 0;
  int hora_desde_ = 28800;
  int hora_hasta_ = 72000;
  std::unique_ptr<ReaderHost> reader_;  // changed under mtx_ (read by puerto_local)
  std::string base_;                    // "WriterHost"
  std::string nombre_;                  // guarded by nombre_lock_
  mutable std::mutex nombre_lock_;
  std::mutex mtx_;  // socket shutdown and closing, and the reader pointer
  std::string nro_sesion_;
  const int indice_;
  interface_msg_queue* cola_lw_ = nullptr;
  AcceptorLink* acceptor_1_ = nullptr;
  AcceptorLink* acceptor_2_ = nullptr;
  const bool esMCAS_;
  std::atomic<bool> activo_{false};
  std::atomic<int> selector_ip_{1};
  int selector_conectado_ = 1;  // the address the current connection reached
  const std::string seccion_;
  QOL::qolLog* log_;
};
