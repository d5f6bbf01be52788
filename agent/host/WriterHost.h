#pragma once
// WriterHost: the host writer of a plain connection. The lead host writer
// checks that the host can be reached, opens its acceptor's listening socket
// and watches the clients; a per-client writer connects for one client,
// starts the host reader, sends the presentation (message 0007) and relays
// the client's messages from its queue, with heartbeats when idle. What it
// shares with the FIX-type writer lives in HostWriterBase.
#include <string>

#include "agent/host/host_writer_base.h"

class WriterHost : public HostWriterBase {
 public:
  // nombre: "WriterHost"; the rest as HostWriterBase.
  WriterHost(const char* nombre, int indice, bool esMCAS, SharedSettings settings, QOL::Com_TCP* com);
  // Stops the thread if it still runs (detener).
  ~WriterHost() override;

  // interface_close: asks the thread to leave its loop (any thread).
  int close() override;
  using HostWriterBase::close;

  int svc() override;

 protected:
  void antes_de_iniciar() override;
  bool puede_conectar() override;
  void despues_de_desconectar() override;
  bool trazar_buffers() const override { return true; }

 private:
  enum class Paso { Principal, Conectar, Reconectar, Relevar, FinVaciando, Fin };

  int presentarse(const unsigned char* primermsj, size_t largo);
  // Sends `len` bytes; -1 after disconnecting on failure.
  int send_block(const char* datos, int len, bool latido);
  // Sends the blocks' bytes, in order, with one gathered write; as send_block.
  int send_blocks(ACE_Message_Block* const* lote, size_t cuantos);
  // What follows a send: the failure path (-1) or the "envio OK" trace (0).
  int after_send(int rc, bool latido);
  // The most data blocks one gathered write takes from the queue.
  static constexpr size_t kBloquesPorEscritura = 256;

  Paso paso_principal(bool& primera_vez);
  Paso paso_conectar(bool& primera_vez, int& intentos, int& errores_decola);
  Paso paso_lider();
  Paso paso_cliente(int& errores_decola);
  Paso paso_reconectar();
  Paso paso_relevar(bool& primer_mensaje, int& errores_decola);
  void handle_data(ACE_Message_Block*& mb, bool& primer_mensaje);
  void fin(bool vaciar);

  std::atomic<bool> desconectado_{false};
  int latido_seg_ = 0;
  std::string nro_sesion_;
};
