#pragma once
// LocalWriter: owns the socket of one accepted local client. `open` (reactor
// thread) sets the socket up, names the session after the client's port and
// starts the client's LocalReader and its own thread, which writes to the
// client what the host side queues for it: records as they are, agent blocks
// unpacked into records, or, in the "MCNG" role, records packed into blocks.
// Created by the acceptor, which also destroys it once its thread has ended
// (the object never deletes itself: the host writer may still queue its last
// hang-up into it).
#include <memory>

#include "agent/local/LocalWriterBase.h"

class LocalWriter;

class LocalWriter : public LocalWriterBase {
 public:
  // None of the pointers is owned; the host writer behind `conexion_host` and
  // `cola_host` outlives this writer. `reservado` is always 0.
  LocalWriter(int rol, interface_conexion* conexion_host, interface_msg_queue* cola_host, int indice, int reservado,
              SharedSettings settings, interface_msg_queue* cola_acceptor, bool esMCAS);
  // Only so that ACE_Acceptor's default make_svc_handler compiles; the
  // acceptor never uses it, and `open` refuses a writer without a host side.
  LocalWriter() : LocalWriter(0, nullptr, nullptr, 0, 0, nullptr, nullptr, false) {}
  // Stops and deletes the reader. Never call it from the writer's own thread,
  // nor before that thread has ended (see terminado).
  ~LocalWriter() override;

  int svc() override;

 protected:
  // The socket options of the plain connections (TCP_ settings, buffers).
  void preparar_socket(QOL::qolLog* log) override;
  std::unique_ptr<LocalReaderBase> crear_reader(int puerto) override;

 private:
  struct Envio;  // the thread's working state

  bool tomar(Envio& e, ACE_Message_Block*& mb);
  int agente_bloque(Envio& e, const unsigned char* datos, size_t largo);
  int registro(Envio& e, const unsigned char* datos, size_t largo);
  // Normal mode: writes the single record `mb` and those queued right behind
  // it with one gathered write, then gives the blocks back; 0 or -1.
  int registros_seguidos(Envio& e, ACE_Message_Block* mb);

  static constexpr size_t kRegistrosPorEscritura = 256;
  static constexpr size_t kBytesPorEscritura = 65536;
  int enviar_paquete(Envio& e);
  // Loads the session key once (waiting for it); false ends the session.
  bool cargar_clave(Envio& e);
  void terminar_hilo(Envio& e);
};
