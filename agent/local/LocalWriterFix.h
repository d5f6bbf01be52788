#pragma once
// LocalWriterFix: owns the socket of one accepted FIX-type client. `open`
// (reactor thread) names the session after the client's port and starts the
// client's LocalReaderFix and its own thread, which writes to the client what
// the host side queues for it: messages as they are, and agent blocks
// unpacked into their records, written one by one. No socket options are set.
// Created by Client_AcceptFix, which destroys it once its thread has ended and
// its host writer is done (the object never deletes itself).
#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/host/interfaces.h"
#include "libqol-1.0/Wait_For_Thread_Activated.h"

class LocalReaderFix;
class Cifrado_Pool;
class Compresion_Pool;
namespace QOL {
class qolLog;
}

class LocalWriterFix : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_MT_SYNCH>,
                       public interface_msg_queue,
                       public QOL::Wait_For_Thread_Activated {
 public:
  // The largest unpacked block.
  static constexpr size_t kUnpackBuffer = 50000;

  // None of the pointers is owned; the host writer behind `conexion_host` and
  // `cola_host` outlives this writer. `reservado` is always 0.
  LocalWriterFix(int rol, interface_conexion* conexion_host, interface_msg_queue* cola_host, int indice,
                 int reservado, const char* seccion, interface_msg_queue* cola_acceptor, bool esMCAS);
  // Only for ACE's acceptor template, which needs one; Client_AcceptFix never
  // uses it, and `open` refuses a writer made this way.
  LocalWriterFix() : LocalWriterFix(3, nullptr, nullptr, 0, 0, "ZURBEX", nullptr, false) {}
  // Stops and deletes the reader. Never from the writer's own thread.
  ~LocalWriterFix() override;
  LocalWriterFix(const LocalWriterFix&) = delete;
  LocalWriterFix& operator=(const LocalWriterFix&) = delete;

  // Reactor thread, once the socket is accepted. 0, or -1 with the socket
  // closed and the host writer told to hang up.
  int open(void* acceptor) override;
  int svc() override;
  // ACE's hook at thread end; never destroys the object.
  int close(u_long flags) override;

  // The host writer has ended: an idle writer then ends too. Any thread.
  void fin_host() { fin_host_ = true; }
  // Ends the session from outside (process stop) and waits for the thread.
  void detener();
  bool terminado() { return thr_count() == 0; }

  cola_mensajes* getMsgQueue() override { return msg_queue(); }
  int id() const { return id_; }
  const std::string& nombre() const { return nombre_; }

  // The records of an unpacked block, cut by the plain-record rule (L + 1
  // bytes each), heartbeats at a record boundary left out. Cutting stops at a
  // length of 0 or at a record that would run past the data (`desborde` set).
  static std::vector<std::pair<size_t, size_t>> cortar(const unsigned char* datos, size_t largo, bool& desborde);

 private:
  struct Envio;  // the thread's working state

  bool tomar(ACE_Message_Block*& mb);
  // 0 to go on; -1 ends the session.
  int bloque(Envio& e, const unsigned char* datos, size_t largo);
  int mensaje(Envio& e, const unsigned char* datos, size_t largo);
  // Writes all bytes, each attempt bounded by TIMEOUT; `intentos` time-outs
  // in a row without progress give up. 0, or -1 after the error line.
  int escribir(Envio& e, const unsigned char* datos, size_t largo, bool dos_blancos);
  bool debe_terminar();
  void terminar_hilo(QOL::qolLog* log);

  interface_conexion* const conexion_host_;
  interface_msg_queue* const cola_host_;
  interface_msg_queue* const cola_acceptor_;
  std::atomic<int> id_{0};
  std::string nombre_;
  const std::string seccion_;
  std::unique_ptr<LocalReaderFix> reader_;
  const int rol_;
  const int indice_;
  const bool esMCAS_;
  ACE_HANDLE handle_ = ACE_INVALID_HANDLE;  // closed under socket_lock_ after the reader stopped
  std::mutex socket_lock_;
  std::atomic<bool> fin_host_{false};
  std::atomic<bool> detener_{false};
};
