#pragma once
// LocalWriterFix: owns the socket of one accepted FIX-type client. `open`
// (reactor thread) names the session after the client's port and starts the
// client's LocalReaderFix and its own thread, which writes to the client what
// the host side queues for it: messages as they are, and agent blocks
// unpacked into their records, written one by one. No socket options are set.
// Created by Client_AcceptFix, which destroys it once its thread has ended and
// its host writer is done (the object never deletes itself).
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "agent/local/LocalWriterBase.h"

class LocalWriterFix : public LocalWriterBase {
 public:
  // The largest unpacked block.
  static constexpr size_t kUnpackBuffer = 50000;

  // None of the pointers is owned; the host writer behind `conexion_host` and
  // `cola_host` outlives this writer. `reserved` is always 0.
  LocalWriterFix(int rol, interface_conexion* conexion_host, interface_msg_queue* cola_host, int indice, int reserved,
                 SharedSettings settings, interface_msg_queue* cola_acceptor, bool esMCAS);
  // Only for ACE's acceptor template, which needs one; Client_AcceptFix never
  // uses it, and `open` refuses a writer made this way.
  LocalWriterFix() : LocalWriterFix(3, nullptr, nullptr, 0, 0, nullptr, nullptr, false) {}
  // Stops and deletes the reader. Never from the writer's own thread.
  ~LocalWriterFix() override;

  int svc() override;

  // The records of an unpacked block, cut by the plain-record rule (L + 1
  // bytes each), heartbeats at a record boundary left out. Cutting stops at a
  // length of 0 or at a record that would run past the data (`overflow` set).
  static std::vector<std::pair<size_t, size_t>> cut_records(const unsigned char* data_bytes, size_t largo,
                                                            bool& overflow);

 protected:
  std::unique_ptr<LocalReaderBase> make_reader(int puerto) override;

 protected:
  uint64_t records_written(const platform::ConstBuffer*, size_t how_many) const override { return how_many; }

 private:
  struct PendingSend;  // the thread's working state

  // 0 to go on; -1 ends the session.
  int write_block(PendingSend& e, const unsigned char* data_bytes, size_t largo);
  int write_message(const unsigned char* data_bytes, size_t largo);
  void end_thread(QOL::qolLog* log);
};
