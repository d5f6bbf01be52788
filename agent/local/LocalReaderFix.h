#pragma once
// LocalReaderFix: reads the FIX-type messages one local client sends, one
// message at a time, and hands each, whole and unchanged, to the client's
// host writer; while that writer is not ready it waits (1-second steps) and
// reads nothing. At its end it tells the host writer (READERERROR while the
// host side is ready, then MB_HANGUP). Created, started, stopped and deleted
// by the client's LocalWriterFix.
#include "agent/local/LocalReaderBase.h"

class LocalReaderFix : public LocalReaderBase {
 public:
  // None of the pointers is owned. `socket` points to the LocalWriterFix's
  // copy of the client socket's handle, open until this reader has stopped.
  // `id` is the session id (the client's TCP port); `settings` the agent's.
  LocalReaderFix(interface_msg_queue* cola_host, const ACE_HANDLE* socket, int rol, interface_conexion* conexion_host,
                 interface_msg_queue* cola_local, int id, SharedSettings settings);
  ~LocalReaderFix() override;

  int svc() override;

 private:
  // One message read and queued; 1 to go on, otherwise the session's result.
  int read_message(QOL::qolLog* log, const ACE_Time_Value& plazo_cabecera, int queue_deadline);
};
