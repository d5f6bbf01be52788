#pragma once
// The small interfaces through which the relay tasks of a session know each
// other: the local side holds the host writer's connection and queue sides,
// the host side holds the local writer's queue side, the orchestrator holds
// the writers' start/stop side and the acceptors' side. Implementations live
// as long as their owner says; holders never delete through these pointers.
#include <ace/Condition_Thread_Mutex.h>
#include <ace/Message_Queue.h>
#include <ace/Synch_Traits.h>

using message_queue = ACE_Message_Queue<ACE_MT_SYNCH>;

class interface_msg_queue {
 public:
  virtual message_queue* getMsgQueue() = 0;
  virtual ~interface_msg_queue() = default;
};

class interface_conexion {
 public:
  // True when the host writer is connected and its session is ready.
  virtual bool listo() = 0;
  virtual int informar_conectado(int rol) = 0;
  virtual int informar_desconectado(int rol) = 0;
  virtual int asignar_id(int id) = 0;
  virtual int puerto_local() = 0;
  virtual ~interface_conexion() = default;
};

class interface_Writers {
 public:
  virtual int iniciar() = 0;
  virtual int detener() = 0;
  virtual ~interface_Writers() = default;
};

class interface_close {
 public:
  virtual int close() = 0;
  virtual ~interface_close() = default;
};

class interface_Client_Accept {
 public:
  virtual int close() = 0;
  virtual int iniciar() = 0;
  virtual ~interface_Client_Accept() = default;
};

// Role letter of a role code: 2 'C', 3 'G', 4 'S', a blank otherwise.
inline char role_letter(int rol) {
  switch (rol) {
    case 2:
      return 'C';
    case 3:
      return 'G';
    case 4:
      return 'S';
    default:
      return ' ';
  }
}
