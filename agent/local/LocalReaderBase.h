#pragma once
// LocalReaderBase: what the two local readers (LocalReader, LocalReaderFix)
// share: the session's links to its host writer and client socket, the start
// barrier, stopping from outside, and the end of a session (READERERROR and
// MB_HANGUP to the host writer). Each reader writes its own `svc`.
// Created, started, stopped and deleted by the client's local writer.
#include <ace/Task.h>

#include <atomic>
#include <chrono>
#include <string>

#include "agent/config/settings.h"
#include "agent/relay/interfaces.h"
#include "agent/relay/session_state.h"
#include "libqol-1.0/Wait_For_Thread_Activated.h"

namespace QOL {
class qolLog;
}

class LocalReaderBase : public ACE_Task<ACE_MT_SYNCH, ACE_System_Time_Policy>, public QOL::Wait_For_Thread_Activated {
 public:
  // `kind_name` names the reader in its log lines ("LocalReader" followed by the
  // id, say); it must outlive the object (a literal). None of the pointers is
  // owned. `socket` points to the local writer's copy of the client socket's
  // handle, which stays open until this reader has been stopped. `id` is the
  // session id (the client's TCP port). `settings`: the agent's, shared (null:
  // every key missing).
  LocalReaderBase(const char* kind_name, interface_msg_queue* cola_host, const ACE_HANDLE* socket, int rol,
                  interface_conexion* conexion_host, interface_msg_queue* cola_local, int id, SharedSettings settings);
  LocalReaderBase(const LocalReaderBase&) = delete;
  LocalReaderBase& operator=(const LocalReaderBase&) = delete;

  // Starts the thread and returns once it runs: 0, or -1.
  int iniciar();
  // Asks the thread to end (and makes a blocked read return by shutting the
  // socket down for receiving), then waits for it. Owner's thread; returns 0.
  int detener();
  // True once the thread has ended (or never started).
  bool finished() { return thr_count() == 0; }

  const std::string& nombre() const { return nombre_; }

  // The state of the session this reader belongs to (its writer's; a reader
  // made alone, as in tests, keeps its own). Set before iniciar.
  void set_session(relay::SessionState* session) { session_ = session ? session : &own_; }
  relay::SessionState& session() { return *session_; }

  // What the local writer watches to close a client that never sends its
  // first record (any thread): whether a whole record (or FIX-type message)
  // has come, and since when the reader reads the client (false while it
  // waits for the host side to be ready).
  bool first_record_seen() const { return first_record_seen_.load(std::memory_order_acquire); }
  bool reading_since(std::chrono::steady_clock::time_point& since) const;

 protected:
  // For the derived destructor, as its first act: the thread must have ended
  // before any part of the object goes.
  void stop_on_destroy();
  // The end of the session, on the reader's thread: shuts the socket down for
  // receiving, tells the host writer (READERERROR unless `resultado` is -3 or
  // the host side is not ready, then MB_HANGUP, each waiting at most
  // `queue_deadline` seconds for room) and returns `resultado`.
  int finish(QOL::qolLog* log, int queue_deadline, int resultado);
  // Reader's thread: it reads the client from now on (only the first call
  // counts); a whole record has come.
  void mark_reading_started();
  void mark_record_received() {
    if (!first_record_seen_.load(std::memory_order_relaxed)) first_record_seen_.store(true, std::memory_order_release);
  }

  interface_msg_queue* const cola_host_;
  const ACE_HANDLE* const socket_;
  const int rol_;
  interface_conexion* const conexion_host_;
  interface_msg_queue* const cola_local_;
  const int id_;
  const std::string nombre_;  // the class name followed by the id
  const SharedSettings settings_;
  // Set by detener, by the end-of-session paths; read by the thread at every turn.
  std::atomic<bool> detenido_{false};

 private:
  relay::SessionState own_;
  relay::SessionState* session_ = &own_;
  std::atomic<bool> first_record_seen_{false};
  std::atomic<std::chrono::steady_clock::rep> reading_since_{0};  // 0: not yet
  const char* const kind_;
};
