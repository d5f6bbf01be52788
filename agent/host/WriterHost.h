#pragma once
// WriterHost: the host writer of a plain connection. The lead host writer
// checks that the host can be reached, opens its acceptor's listening socket
// and watches the clients; a per-client writer connects for one client,
// starts the host reader, sends the presentation (message 0007) and relays
// the client's messages from its queue, with heartbeats when idle. What it
// shares with the FIX-type writer lives in HostWriterBase.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "agent/host/host_writer_base.h"
#include "agent/relay/direct_send.h"

class WriterHost : public host::HostWriterBase, public DirectSend {
 public:
  // nombre: "WriterHost"; the rest as HostWriterBase.
  WriterHost(const char* nombre, int indice, bool esMCAS, SharedSettings settings, QOL::Com_TCP* com);
  // Stops the thread if it still runs (detener).
  ~WriterHost() override;

  // interface_close: asks the thread to leave its loop (any thread).
  int close() override;
  using host::HostWriterBase::close;

  int svc() override;

  // DirectSend: the local reader's records go straight to the host socket
  // once the presentation is done, while nothing waits in the queue.
  size_t write_now(const platform::ConstBuffer* parts, size_t count, bool may_wait) override;
  void handing_over(size_t blocks) override { handed_over_ += blocks; }

 protected:
  void before_start() override;
  bool may_connect() override;
  void after_disconnect() override;
  bool trace_buffers() const override { return true; }

 private:
  enum class Step { Principal, Connect, Reconnect, HandOver, EndDraining, Fin };

  int presentarse(const unsigned char* first_message, size_t largo);
  // Sends `len` bytes; -1 after disconnecting on failure.
  int send_block(const char* data_bytes, int len, bool heartbeat);
  // Sends the blocks' bytes, in order, with one gathered write; as send_block.
  int send_blocks(ACE_Message_Block* const* batch, size_t count);
  // What follows a send: the failure path (-1) or the "envio OK" trace (0).
  int after_send(int rc, bool heartbeat);
  // The most data blocks one gathered write takes from the queue.
  static constexpr size_t kBlocksPerWrite = 1024;

  Step main_step(bool& primera_vez);
  Step connect_step(bool& primera_vez, int& attempts, int& errores_decola);
  Step leader_step();
  Step client_step(int& errores_decola);
  Step reconnect_step();
  Step handover_step(bool& primer_mensaje, int& errores_decola);
  // Sends `mb` and the data blocks queued behind it (or presents the
  // session with the first); returns how many data blocks it wrote.
  size_t handle_data(ACE_Message_Block*& mb, bool& primer_mensaje);
  // Seconds the relay loop waits for a block before the heartbeat: the
  // interval, less the time since the last direct write.
  int heartbeat_wait() const;
  // The traces of one direct write of `length` bytes, after `skip` bytes of
  // the parts.
  void trace_direct(const platform::ConstBuffer* parts, size_t count, size_t skip, size_t length);
  // No more direct writes (the connection goes down or the thread ends).
  void close_direct();
  // Counts data blocks taken from the queue and written. Data the local
  // reader did not announce (handing_over) closes the direct way for good:
  // its order could no longer be told.
  void note_written(size_t blocks);
  bool wrote_directly_since(int seconds) const;
  void finish(bool drain);

  std::atomic<bool> desconectado_{false};
  int latido_seg_ = 0;
  std::string nro_sesion_;

  // Every write to the host socket holds it: the writer's own and the direct
  // ones, which only try it.
  std::mutex write_lock_;
  std::atomic<bool> direct_open_{false};
  std::atomic<bool> direct_broken_{false};
  std::atomic<uint64_t> handed_over_{0};  // data blocks the local reader queued
  std::atomic<uint64_t> written_{0};      // data blocks this thread took and wrote
  std::atomic<int64_t> last_direct_ms_{0};
};
