#pragma once
// HostWriterBase: what the plain and FIX-type host writers (WriterHost,
// WriterHostFix) share: one TCP connection to the central host with a thread
// of its own, in one of two roles. The lead host writer (acceptor_1 set, made
// by the orchestrator) checks that the host can be reached and drives its
// acceptor's listening socket; a per-client writer (acceptor_2 set, made by
// the acceptor) connects for one client and relays its messages. The base
// keeps the connection (address rotation over IP_ZUR_1..3, bounded connect,
// socket options, shutdown and closing), the reader it starts on the socket,
// the names, the stop and the sleeps, and the working-hours check; each
// writer adds its own `svc` and the hooks below.
// Other tasks reach a writer only through its interface sides.
#include <ace/INET_Addr.h>
#include <ace/SOCK_Stream.h>
#include <ace/Task.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "agent/config/settings.h"
#include "agent/host/host_reader_task.h"
#include "agent/relay/host_half.h"
#include "agent/relay/session_state.h"
#include "agent/relay/working_hours.h"
#include "libqol-1.0/Com.h"
#include "libqol-1.0/Wait_For_Thread_Activated.h"

namespace QOL {
class qolLog;
}

namespace host {

class HostWriterBase : public ACE_Task<ACE_MT_SYNCH>, public relay::HostHalf, public QOL::Wait_For_Thread_Activated {
 public:
  // nombre: the class name that starts every trace ("WriterHost"); indice:
  // connection number n (PORTTARGET_n); esMCAS: EBCDIC flag of data dumps;
  // settings: the agent's, shared (null: every key missing); com: the
  // channel, owned (null: a new one).
  HostWriterBase(const char* nombre, int indice, bool esMCAS, SharedSettings settings, QOL::Com_TCP* com);
  // Joins the thread if it still runs, then stops the reader and closes the
  // socket. Never call it from the writer's own thread.
  ~HostWriterBase() override;
  HostWriterBase(const HostWriterBase&) = delete;
  HostWriterBase& operator=(const HostWriterBase&) = delete;

  // Set by the creator before iniciar; none of them is owned.
  void set_acceptor_1(relay::AcceptorLink* a) { acceptor_1_ = a; }           // lead host writer
  void set_acceptor_2(relay::AcceptorLink* a) override { acceptor_2_ = a; }  // per-client host writer
  void set_cola_lw(interface_msg_queue* cola) override { cola_lw_ = cola; }
  // The session's state; a writer without one (lead writer, tests) keeps its own.
  void set_session(relay::SessionState* session) override { session_ = session ? session : &own_; }
  relay::SessionState& session() { return *session_; }
  // Puts the central address reached on the session's status line, once.
  // Called on the writer's thread once the client's first data has come
  // through the queue, so the acceptor's setting of the line is seen.
  void note_session_central();
  // "address:port" of the central host this writer connects to.
  std::string central_text() const;

  int id() const { return id_.load(); }
  std::string nombre() const;
  // The name for the writer's own thread: a copy refreshed only when the id
  // changes, so that the relay loop does not copy it on every pass.
  const char* thread_name();

  // interface_conexion (any thread)
  bool listo() override { return conectado_.load() && sesion_lista_.load(); }
  int informar_conectado(int rol) override;
  int informar_desconectado(int rol) override;
  int asignar_id(int id) override;
  int puerto_local() override;

  // interface_msg_queue: the task's own queue, the host queue.
  message_queue* getMsgQueue() override { return msg_queue(); }

  // interface_Writers: start the thread (returns once it runs; 0 or -1) and
  // stop it, waiting for it (orchestrator's or acceptor's thread).
  int iniciar() override;
  int detener() override;

  // ACE's hook at thread exit; nothing to do.
  int close(u_long flags) override;
  using relay::HostHalf::close;

  // HostHalf
  bool thread_finished() override { return thr_count() == 0; }
  int wait_for_end() override { return wait(); }

 protected:
  // Hook of iniciar, on the caller's thread before the writer's thread exists.
  virtual void before_start() {}
  // Hook of conectar, before any connection attempt: false ends the attempt
  // (-1). The default refuses when a stop was requested.
  virtual bool may_connect();
  // Hook of desconectar, after the socket is down and the queue woken.
  virtual void after_disconnect() {}
  // Extra socket traces after the options are set (buffer sizes).
  virtual bool trace_buffers() const { return false; }

  // Connects to the next central address in turn within TIMEOUT; 0 or -1.
  int conectar();
  // Shuts the socket down both ways (closing it unless a reader still reads
  // it), marks the writer disconnected and wakes its queue; 0.
  int desconectar();
  // Stops and deletes the reader (traces at level 300 when `trace`), then
  // closes the socket if it was only shut down while the reader lived.
  void stop_reader(bool trace);
  // Hands the reader to the writer (under the socket lock).
  void set_reader(std::unique_ptr<HostReaderTask> reader);
  bool has_reader();
  // Sends `len` bytes through the channel within TIMEOUT; the channel's
  // result (below 1 on failure).
  int send_to_host(const char* data_bytes, int len);
  // Takes the next block of the writer's queue. -1 with errno EWOULDBLOCK
  // when `latido_seg` (above 0) seconds passed without one, ESHUTDOWN when the
  // writer must stop, another errno when the queue failed.
  int take_block(ACE_Message_Block*& mb, int latido_seg);
  // Sleeps up to `ms`, in short slices; false when salir or stop cut it short.
  bool nap(int ms);
  // Whether now lies outside the working hours. Looked up at most once per
  // second of the clock: the relay loop asks on every pass.
  bool outside_hours() const;
  // The start of every writer's thread: the queue's water marks, the start
  // barrier, the working hours, and (per-client writer) the address its
  // connection's lead writer reached last, from which each address gets one
  // chance in turn.
  void start_thread();
  // The wait before the next connection attempt. A per-client writer does not
  // reconnect: false, after saying why it leaves. The lead writer sleeps
  // TRECONEXION seconds; false when a stop cut the sleep short.
  bool wait_for_reconnection();
  // Lead writer: opens its acceptor's listening socket. On failure writes
  // `error` at level 0, disconnects, waits five seconds and closes the
  // listener again: false.
  bool open_listener(const char* error);
  // The per-client writer's last act: hangs up the local writer and tells the
  // acceptor that the session ended (which destroys the writer later).
  void hang_up_client(const char* n);
  bool stop_requested() const;
  QOL::qolLog* log() const { return log_; }
  const Settings& settings() const { return *settings_; }

  // IP_ZUR_1..3: the central addresses a writer rotates over.
  static constexpr int kCentralAddresses = Settings::kCentralAddresses;
  // Failed takes from the queue a relaying writer lets pass before it ends.
  static constexpr int kDequeueErrors = 5;

  const SharedSettings settings_;
  ACE_SOCK_Stream socket_;
  std::unique_ptr<QOL::Com_TCP> com_;
  std::atomic<bool> conectado_{false};
  std::atomic<bool> sesion_lista_{false};
  std::atomic<bool> salir_{false};
  std::atomic<bool> activo_{false};
  std::atomic<int> id_{0};
  std::atomic<int> selector_ip_{1};
  int connected_selector_ = 1;  // the address the current connection reached
  int timeout_s_ = 30;          // TIMEOUT, read by conectar (writer's thread)
  relay::WorkingHours hours_;   // read at the thread's start
  // The last answer of fuera_de_horario: clock second * 2 + outside; -1 none.
  mutable std::atomic<int64_t> hours_seen_{-1};
  const int indice_;
  const int puerto_host_;  // PORTTARGET_n
  const bool esMCAS_;
  interface_msg_queue* cola_lw_ = nullptr;
  relay::AcceptorLink* acceptor_1_ = nullptr;
  relay::AcceptorLink* acceptor_2_ = nullptr;
  relay::SessionState own_;
  relay::SessionState* session_ = &own_;
  bool central_noted_ = false;  // the writer's thread only
  std::mutex mtx_;              // socket shutdown and closing, and the reader pointer

 private:
  void set_host_address();
  void apply_socket_options(const char* n);
  void shut_down_locked(const char* n, const char* read_trace, const char* write_trace);

  ACE_INET_Addr direccion_host_;
  std::unique_ptr<HostReaderTask> reader_;  // changed under mtx_ (read by puerto_local)
  const std::string base_;
  std::string nombre_;       // guarded by nombre_lock_
  std::string thread_name_;  // thread_name's copy, writer's thread only
  int named_id_ = -1;        // the id thread_name_ was made for
  mutable std::mutex name_lock_;
  QOL::qolLog* log_;
};

}  // namespace host
