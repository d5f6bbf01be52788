#pragma once
// LocalWriter: owns the socket of one accepted local client. `open` (reactor
// thread) sets the socket up, names the session after the client's port and
// starts the client's LocalReader and its own thread, which writes to the
// client what the host side queues for it: records as they are, agent blocks
// unpacked into records, or, in the "MCNG" role, records packed into blocks.
// Created by the acceptor, which also destroys it once its thread has ended
// (the object never deletes itself: the host writer may still queue its last
// hang-up into it).
#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "agent/host/interfaces.h"
#include "libqol-1.0/Wait_For_Thread_Activated.h"

class LocalReader;
class LocalWriter;

// Told, on the writer's own thread, that its thread is about to end; the
// listener must not touch the writer then (it may only note it and reap it
// after ACE_Task::wait()).
class SessionEndListener {
 public:
  virtual void local_writer_ended(LocalWriter* writer) = 0;
  virtual ~SessionEndListener() = default;
};

class LocalWriter : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_MT_SYNCH>,
                    public interface_msg_queue,
                    public QOL::Wait_For_Thread_Activated {
 public:
  // None of the pointers is owned; the host writer behind `conexion_host` and
  // `cola_host` outlives this writer. `reservado` is always 0.
  LocalWriter(int rol, interface_conexion* conexion_host, interface_msg_queue* cola_host, int indice, int reservado,
              const char* seccion, interface_msg_queue* cola_acceptor, bool esMCAS);
  // Only so that ACE_Acceptor's default make_svc_handler compiles; the
  // acceptor never uses it, and `open` refuses a writer without a host side.
  LocalWriter() : LocalWriter(0, nullptr, nullptr, 0, 0, nullptr, nullptr, false) {}
  // Stops and deletes the reader. Never call it from the writer's own thread,
  // nor before that thread has ended (see terminado).
  ~LocalWriter() override;
  LocalWriter(const LocalWriter&) = delete;
  LocalWriter& operator=(const LocalWriter&) = delete;

  // Called by the acceptor in the reactor thread once the socket is
  // accepted; `arg` is a SessionEndListener (or null). 0, or -1 with the
  // socket closed and the host writer told to hang up.
  int open(void* arg) override;
  int svc() override;
  // ACE's hook at thread end: tells the listener; never destroys the object.
  int close(u_long flags) override;

  // The host writer has ended: once nothing is left to write, the session
  // ends even if no hang-up block could reach the queue. Any thread.
  void fin_host() { fin_host_ = true; }
  // Ends the session from outside (process stop): wakes the thread, unblocks
  // a pending write by shutting the socket down, and waits for the thread.
  void detener();
  // True once the thread has ended (or never started).
  bool terminado() { return thr_count() == 0; }

  cola_mensajes* getMsgQueue() override { return msg_queue(); }
  int id() const { return id_; }
  const std::string& nombre() const { return nombre_; }

 private:
  struct Envio;  // the thread's working state

  bool tomar(Envio& e, ACE_Message_Block*& mb);
  int agente_bloque(Envio& e, const unsigned char* datos, size_t largo);
  int registro(Envio& e, const unsigned char* datos, size_t largo);
  int enviar_paquete(Envio& e);
  // Loads the session key once (waiting for it); false ends the session.
  bool cargar_clave(Envio& e);
  // Writes all `largo` bytes; each attempt ends after TIMEOUT seconds without
  // progress, and ten such attempts in a row end the session. 0, or -1 after
  // the error lines (`dos_blancos` picks the single-record form).
  int escribir(Envio& e, const unsigned char* datos, size_t largo, bool dos_blancos);
  bool debe_terminar();
  void terminar_hilo(Envio& e);

  interface_conexion* const conexion_host_;
  interface_msg_queue* const cola_host_;
  interface_msg_queue* const cola_acceptor_;
  std::atomic<int> id_{0};
  std::string nombre_;
  const std::string seccion_;
  SessionEndListener* listener_ = nullptr;
  std::unique_ptr<LocalReader> reader_;
  const int rol_;
  const int indice_;
  const bool esMCAS_;
  // The client socket's handle; the reader reads through a pointer to it.
  // Set by open; closed (and set invalid) under socket_lock_ only after the
  // reader has stopped, so that detener never shuts down a reused number.
  ACE_HANDLE handle_ = ACE_INVALID_HANDLE;
  std::mutex socket_lock_;
  std::atomic<bool> fin_host_{false};
  std::atomic<bool> detener_{false};
};
