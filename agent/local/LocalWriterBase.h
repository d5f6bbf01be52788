#pragma once
// LocalWriterBase: what the two local session writers (LocalWriter,
// LocalWriterFix) share: one accepted client's socket and its reader, the
// session start in `open`, stopping from outside, the bounded writes to the
// client, and the closing of the socket. Each writer adds its own `svc`; the
// two hooks below are where their start differs.
// Created by an acceptor, which destroys it once its thread has ended (the
// object never deletes itself: the host writer may still queue its last
// hang-up into it).
#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "agent/config/settings.h"
#include "agent/relay/block_packing.h"
#include "agent/relay/interfaces.h"
#include "agent/relay/session_state.h"
#include "libqol-1.0/Wait_For_Thread_Activated.h"
#include "platform/socket_send.h"

class LocalReaderBase;
namespace QOL {
class qolLog;
}

class LocalWriterBase;

// Told, on the writer's own thread, that its thread is about to end; the
// listener must not touch the writer then (it may only note it and reap it
// after ACE_Task::wait()).
class SessionEndListener {
 public:
  virtual void local_writer_ended(LocalWriterBase* writer) = 0;
  virtual ~SessionEndListener() = default;
};

class LocalWriterBase : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_MT_SYNCH>,
                        public interface_msg_queue,
                        public QOL::Wait_For_Thread_Activated {
 public:
  // `kind_name` names the writer in its log lines and must outlive it (a
  // literal). None of the pointers is owned; the host writer behind
  // `conexion_host` and `cola_host` outlives this writer. `settings`: the
  // agent's, shared (null: every key missing).
  LocalWriterBase(const char* kind_name, int rol, interface_conexion* conexion_host, interface_msg_queue* cola_host,
                  int indice, SharedSettings settings, interface_msg_queue* cola_acceptor, bool esMCAS);
  // Out of line: the reader's type is complete only there.
  ~LocalWriterBase() override;
  LocalWriterBase(const LocalWriterBase&) = delete;
  LocalWriterBase& operator=(const LocalWriterBase&) = delete;

  // Called by the acceptor in the reactor thread once the socket is accepted:
  // names the session after the client's port, starts the reader and then
  // the writer's own thread. 0, or -1 with the socket closed and the host
  // writer told to hang up.
  // `arg` is the SessionEndListener to tell at the thread's end (or null).
  int open(void* arg) override;
  // ACE's hook at thread end: tells the listener; never destroys the object.
  int close(u_long flags) override;

  // The host writer has ended: once nothing is left to write, the session
  // ends even if no hang-up block could reach the queue, and a write that
  // times out from now on is not tried again. Any thread.
  void fin_host() { fin_host_ = true; }
  // Shuts the client's socket down both ways without waiting: a write
  // blocked on a client that does not read returns at once and the session
  // ends. For a session whose host side has ended (SessionAcceptor); any
  // thread.
  void cut();
  // Ends the session from outside (process stop): wakes the thread, unblocks
  // a pending write by shutting the socket down, and waits for the thread.
  void detener();
  // True once the thread has ended (or never started).
  bool finished() { return thr_count() == 0; }

  message_queue* getMsgQueue() override { return msg_queue(); }
  // The state of this client's session, shared with its reader and with the
  // session's host reader; lives as long as the writer.
  relay::SessionState& session() { return session_; }
  int id() const { return id_; }
  const std::string& nombre() const { return nombre_; }

 protected:
  // The derived destructor's first act: stops and deletes the reader and
  // joins the thread. Never from the writer's own thread, nor before that
  // thread has ended (see terminado).
  void stop_on_destroy();

  // Hook of `open`: the accepted socket's options, applied after the
  // "open" line and before the water marks. None by default.
  virtual void prepare_socket(QOL::qolLog* log);
  // Hook of `open`: the session's reader for client port `puerto`; null,
  // after the writer's own "badalloc" line, when memory runs out.
  virtual std::unique_ptr<LocalReaderBase> make_reader(int puerto) = 0;

  // Reads TIMEOUT and TIME_QUEUE (seconds, 30 when not positive) into
  // timeout_s_ and plazo_clave_. Writer's thread, at its start.
  void read_deadlines();
  // True when the session must end: process stop, detener, host writer gone,
  // or the reader's thread ended.
  bool must_end();
  // The guard of the client port: a client whose first whole record has not
  // come timeout_s_ seconds after its reader began to read is written to the
  // log at level 0 and its socket shut down for receiving, which ends the
  // reader and so the session; the acceptor then serves the next client.
  // Writer's thread, at least once a second while it waits for work.
  void close_if_first_record_late();
  // The next block of the queue, waiting without limit but looking at the
  // session's state every second. False (after "ERROR DECOLANDO" when the
  // queue failed) when the session must end.
  bool take_without_limit(ACE_Message_Block*& mb);
  // Writes all `largo` bytes; each attempt ends after timeout_s_ seconds
  // without progress, and ten such attempts in a row end the session (one,
  // once the host side has ended). 0, or -1 after the error lines
  // (`two_blanks` picks the single-record form).
  int escribir(const unsigned char* data_bytes, size_t largo, bool two_blanks);
  // The same for `count` parts written one after the other with gathered
  // writes; the parts are advanced in place as bytes go out.
  int write_parts(platform::ConstBuffer* parts, size_t count, bool two_blanks);
  // How many records the parts hold, for the session's counters: records and
  // blocks framed by their length fields here, one message a part for FIX.
  virtual uint64_t records_written(const platform::ConstBuffer* parts, size_t count) const;
  // Writes the error line of an unpacking failure and returns true; false
  // for `ok` and `heartbeat`. `limit_value` is the largest unpacked block.
  bool report_unpacking_failure(block_packing::unpack_result rc, size_t limit_value);
  // Closes the client socket once the reader has stopped.
  void close_socket();

  interface_conexion* const conexion_host_;
  interface_msg_queue* const cola_host_;
  interface_msg_queue* const cola_acceptor_;
  std::atomic<int> id_{0};
  std::string nombre_;  // changed by open (reactor thread) before the threads start
  const SharedSettings settings_;
  relay::SessionState session_;  // declared before the reader, which points to it
  std::unique_ptr<LocalReaderBase> reader_;
  const int rol_;
  const int indice_;
  const bool esMCAS_;
  // The client socket's handle; the reader reads through a pointer to it.
  // Set by open; closed (and set invalid) under socket_lock_ only after the
  // reader has stopped, so that detener never shuts down a reused number.
  ACE_HANDLE handle_ = ACE_INVALID_HANDLE;
  std::mutex socket_lock_;
  std::atomic<bool> fin_host_{false};
  SessionEndListener* listener_ = nullptr;  // set by open, before the thread
  std::atomic<bool> detener_{false};
  // Writer's thread only (leer_plazos).
  int timeout_s_;
  int key_deadline_;
  bool first_record_guard_done_ = false;  // the guard's work is done

 private:
  const char* const kind_;
};
