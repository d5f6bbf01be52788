#pragma once
// ReaderHostFix: the receiving half of a per-client FIX-type host connection.
// Its thread reads one FIX-type message (or agent block) at a time from the
// host socket and queues each, whole, for the client's LocalWriterFix; at its
// end it hangs up that writer. Created, started, stopped and deleted by the
// WriterHostFix that owns the socket.
#include <ace/SOCK_Stream.h>
#include <ace/Task.h>

#include <atomic>
#include <string>

#include "agent/config/settings.h"
#include "agent/host/host_reader_task.h"
#include "agent/relay/interfaces.h"
#include "libqol-1.0/Com.h"
#include "libqol-1.0/Wait_For_Thread_Activated.h"

namespace QOL {
class qolLog;
}

class ReaderHostFix : public host::HostReaderTask {
 public:
  // None of the pointers is owned. `socket` must stay open (it may be shut
  // down) until detener returns. `cola_lw` receives the messages and the final
  // MB_HANGUP; `conexion` is the writer's (its `listo` gates every message).
  ReaderHostFix(SharedSettings settings, ACE_SOCK_Stream* socket, interface_msg_queue* cola_lw,
                message_queue* cola_writer, interface_conexion* conexion);
  ~ReaderHostFix() override;
  ReaderHostFix(const ReaderHostFix&) = delete;
  ReaderHostFix& operator=(const ReaderHostFix&) = delete;

  // Before iniciar: the local client's id (names the reader).
  void set_id(int id) { id_ = id; }
  // Starts the thread; returns once it runs. 0, or -1.
  int iniciar();
  // Asks the loop to end, shuts the socket down for reading so that a blocked
  // read returns, and waits for the thread. Any thread but the reader's own.
  int detener() override;
  // Local port of the host connection (0 until the thread has read it).
  int puerto_local() const override { return puerto_local_.load(); }
  // True once the thread has ended (or never started).
  bool finished() { return thr_count() == 0; }

  int svc() override;

 private:
  std::string nombre() const { return "ReaderHostFix" + std::to_string(id_.load()); }
  void hang_up_local(const char* n);

  std::atomic<int> id_{0};
  std::atomic<int> puerto_local_{0};
  const SharedSettings settings_;
  ACE_SOCK_Stream* socket_;
  const ACE_HANDLE handle_;
  interface_msg_queue* cola_lw_;
  message_queue* cola_writer_;
  interface_conexion* conexion_;
  QOL::Com_TCP com_{QOL::Com::CLIENTE};  // carries the log attachment only
  std::atomic<bool> parar_{false};
  QOL::Wait_For_Thread_Activated startup_;
  QOL::qolLog* log_;
};
