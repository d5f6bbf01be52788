#pragma once
// LocalReaderFix: reads the FIX-type messages one local client sends, one
// message at a time, and hands each, whole and unchanged, to the client's
// host writer; while that writer is not ready it waits (1-second steps) and
// reads nothing. At its end it tells the host writer (READERERROR while the
// host side is ready, then MB_HANGUP). Created, started, stopped and deleted
// by the client's LocalWriterFix.
#include <ace/Task.h>

#include <atomic>
#include <string>

#include "agent/host/interfaces.h"
#include "libqol-1.0/Wait_For_Thread_Activated.h"

namespace QOL {
class qolLog;
}

class LocalReaderFix : public ACE_Task<ACE_MT_SYNCH, ACE_System_Time_Policy>, public QOL::Wait_For_Thread_Activated {
 public:
  // None of the pointers is owned. `socket` points to the LocalWriterFix's
  // copy of the client socket's handle, open until this reader has stopped.
  // `id` is the session id (the client's TCP port).
  LocalReaderFix(interface_msg_queue* cola_host, const ACE_HANDLE* socket, int rol, interface_conexion* conexion_host,
                 interface_msg_queue* cola_local, int id);
  ~LocalReaderFix() override;
  LocalReaderFix(const LocalReaderFix&) = delete;
  LocalReaderFix& operator=(const LocalReaderFix&) = delete;

  // Starts the thread and returns once it runs: 0, or -1.
  int iniciar();
  // Asks the thread to end (a blocked read returns: the socket is shut down
  // for receiving), then waits for it. Owner's thread; returns 0.
  int detener();
  // True once the thread has ended (or never started).
  bool terminado() { return thr_count() == 0; }
  const std::string& nombre() const { return nombre_; }

  int svc() override;

 private:
  // One message read and queued; 1 to go on, otherwise the session's result.
  int mensaje(QOL::qolLog* log, const ACE_Time_Value& plazo_cabecera, int plazo_cola);
  int fin(QOL::qolLog* log, int plazo_cola, int resultado);

  interface_msg_queue* const cola_host_;
  const ACE_HANDLE* const socket_;
  const int rol_;
  interface_conexion* const conexion_host_;
  interface_msg_queue* const cola_local_;
  const int id_;
  const std::string nombre_;
  std::atomic<bool> detenido_{false};
};
