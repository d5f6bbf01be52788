#pragma once
// LocalWriter: owns the socket of one accepted local client. `open` (reactor
// thread) sets the socket up, names the session after the client's port and
// starts the client's LocalReader and its own thread, which writes to the
// client what the host side queues for it: records as they are, agent blocks
// unpacked into records, or, in the "MCNG" role, records packed into blocks.
// Created by the acceptor, which also destroys it once its thread has ended
// (the object never deletes itself: the host writer may still queue its last
// hang-up into it).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "agent/local/LocalWriterBase.h"
#include "agent/relay/direct_send.h"

class LocalWriter;

class LocalWriter : public LocalWriterBase, public DirectSend {
 public:
  // None of the pointers is owned; the host writer behind `conexion_host` and
  // `cola_host` outlives this writer. `reserved` is always 0.
  LocalWriter(int rol, interface_conexion* conexion_host, interface_msg_queue* cola_host, int indice, int reserved,
              SharedSettings settings, interface_msg_queue* cola_acceptor, bool esMCAS);
  // Only so that ACE_Acceptor's default make_svc_handler compiles; the
  // acceptor never uses it, and `open` refuses a writer without a host side.
  LocalWriter() : LocalWriter(0, nullptr, nullptr, 0, 0, nullptr, nullptr, false) {}
  // Stops and deletes the reader. Never call it from the writer's own thread,
  // nor before that thread has ended (see terminado).
  ~LocalWriter() override;

  int svc() override;

  // DirectSend: in the normal mode the host reader writes single records to
  // the client itself while nothing waits in this writer's queue.
  size_t write_now(const platform::ConstBuffer* parts, size_t count, bool may_wait) override;
  void handing_over(size_t blocks) override { handed_over_ += blocks; }

 protected:
  // The socket options of the plain connections (TCP_ settings, buffers).
  void prepare_socket(QOL::qolLog* log) override;
  std::unique_ptr<LocalReaderBase> make_reader(int puerto) override;

 private:
  struct PendingSend;  // the thread's working state

  bool take_one(PendingSend& e, ACE_Message_Block*& mb);
  int agent_block(PendingSend& e, const unsigned char* data_bytes, size_t largo);
  int record(PendingSend& e, const unsigned char* data_bytes, size_t largo);
  // Normal mode: writes the single record `mb` and those queued right behind
  // it with one gathered write, then gives the blocks back; 0 or -1.
  int write_record_run(PendingSend& e, ACE_Message_Block* mb);

  // Counts data blocks taken from the queue and written. Data the host
  // reader did not announce (handing_over) closes the direct way for good:
  // its order could no longer be told.
  void note_written(size_t blocks);
  // Writes to the client under write_lock_; 0 or -1 as escribir.
  int locked_write(platform::ConstBuffer* parts, size_t count, bool two_blanks);

  static constexpr size_t kRecordsPerWrite = 1024;
  static constexpr size_t kBytesPerWrite = 65536;
  int send_packet(PendingSend& e);
  // Loads the session key once (waiting for it); false ends the session.
  bool load_key(PendingSend& e);
  void end_thread(PendingSend& e);

  // Every write to the client holds it: the writer's own and the direct
  // ones, which only try it.
  std::mutex write_lock_;
  std::atomic<bool> direct_open_{false};
  std::atomic<bool> direct_broken_{false};
  std::atomic<uint64_t> handed_over_{0};  // data blocks the host reader queued
  std::atomic<uint64_t> written_{0};      // data blocks this thread took and wrote
};
