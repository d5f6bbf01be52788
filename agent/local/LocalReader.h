#pragma once
// LocalReader: reads everything one local client sends and hands it to the
// client's host writer: first the `Primermsj` with the client's agent code,
// then every record on its own, or, in the "MCAS" role once the host has
// answered the presentation, whole records packed into compressed (and when
// asked, enciphered) agent blocks. At its end it tells the host writer
// (READERERROR while the host side is ready, then MB_HANGUP).
// Created, started, stopped and deleted by the client's LocalWriter.
#include <ace/Task.h>

#include <atomic>
#include <string>

#include "agent/host/interfaces.h"
#include "libqol-1.0/Wait_For_Thread_Activated.h"

namespace QOL {
class qolLog;
}

class LocalReader : public ACE_Task<ACE_MT_SYNCH, ACE_System_Time_Policy>, public QOL::Wait_For_Thread_Activated {
 public:
  // None of the pointers is owned. `socket` points to the LocalWriter's copy
  // of the client socket's handle, which stays open until this reader has
  // been stopped. `id` is the session id (the client's TCP port).
  LocalReader(interface_msg_queue* cola_host, const ACE_HANDLE* socket, int rol, interface_conexion* conexion_host,
              interface_msg_queue* cola_local, int indice, int id);
  ~LocalReader() override;
  LocalReader(const LocalReader&) = delete;
  LocalReader& operator=(const LocalReader&) = delete;

  // Starts the thread and returns once it runs: 0, or -1.
  int iniciar();
  // Asks the thread to end (and makes a blocked read return by shutting the
  // socket down for receiving), then waits for it. Owner's thread; returns 0.
  int detener();
  // True once the thread has ended (or never started).
  bool terminado() { return thr_count() == 0; }

  const std::string& nombre() const { return nombre_; }

  int svc() override;

 private:
  struct Sesion;  // the thread's working state

  int turno(Sesion& s);
  int leer(Sesion& s);
  int enviar_primermsj(Sesion& s);
  int cortar_registros(Sesion& s);
  int cortar_en_bloque(Sesion& s);
  int enviar_bloque(Sesion& s);
  int vaciar_al_cerrar(Sesion& s);
  int encolar_registro(const unsigned char* datos, size_t largo);
  int fin(QOL::qolLog* log, int plazo_cola, int resultado);
  bool cancelado() const;

  interface_msg_queue* const cola_host_;
  const ACE_HANDLE* const socket_;
  const int rol_;
  interface_conexion* const conexion_host_;
  interface_msg_queue* const cola_local_;
  const int indice_;
  const int id_;
  std::string nombre_;
  std::atomic<bool> detenido_{false};
};
