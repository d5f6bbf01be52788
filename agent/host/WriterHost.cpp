/*
 * Sends the plain host writer's data: the relay thread's own sends (single blocks, gathered
 * batches, the presentation) and the direct writes a local reader makes through DirectSend. Every
 * write to the socket holds write_lock_. The thread blocks on that lock, while write_now only
 * tries it, so a direct write never waits behind the thread and never mixes its bytes with the
 * thread's. Two counters keep queue order. handing_over counts the blocks the local reader queued
 * and note_written counts those the thread wrote. A direct write goes ahead only while the two are
 * equal. A disconnect or the thread's end shuts the direct way through close_direct.
 */
#include "agent/host/WriterHost.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "agent/host/host_session.h"
#include "agent/relay/process_exit.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "qolLog.h"

// nro_sesion_ holds kSessionNumberSize '0' characters until before_start reads the session file.
WriterHost::WriterHost(const char* nombre, int indice, bool esMCAS, SharedSettings settings, QOL::Com_TCP* com)
    : host::HostWriterBase(nombre ? nombre : "WriterHost", indice, esMCAS, std::move(settings), com),
      nro_sesion_(host_session::kSessionNumberSize, '0') {}

WriterHost::~WriterHost() {
  // thr_count() of 0 means svc never started or has already returned, so there is nothing to stop.
  if (thr_count() > 0) detener();
}

void WriterHost::before_start() {
  // Read before the thread exists, so that the thread never races the file.
  nro_sesion_ = host_session::read_session_file(nombre().c_str(), log());
}

int WriterHost::close() {
  log_line(log(), 15, "%s::close()", nombre().c_str());
  // Only flags are set here. The thread sees them at its next step and leaves through finish, so
  // close neither blocks nor touches the socket.
  salir_ = true;
  activo_ = false;
  return 0;
}

bool WriterHost::may_connect() {
  if (outside_hours()) {
    // fuera_horario is set before desconectar, so after_disconnect sees it and ends the process
    // with -1.
    st_wrk::instance().fuera_horario = 1;
    desconectar();
    return false;  // reached only when the process-exit hook returns (tests)
  }
  return host::HostWriterBase::may_connect();
}

void WriterHost::after_disconnect() {
  // Direct writes are shut first, so write_now returns 0 at its first check from here on.
  close_direct();
  if (st_wrk::instance().fuera_horario) {
    log_line(log(), 0, "WriterHost::desconectar...fuera de horario. Se reinicia\n");
    end_process(-1);
  }
}

int WriterHost::send_block(const char* data_bytes, int len, bool heartbeat) {
  com_->set_log(log());
  int rc;
  {
    // The lock covers only the send itself. A direct writer's try_lock fails for just that span,
    // and the logging and failure handling in after_send run outside it.
    std::lock_guard<std::mutex> guard(write_lock_);
    rc = send_to_host(data_bytes, len);
  }
  return after_send(rc, heartbeat);
}

int WriterHost::send_blocks(ACE_Message_Block* const* batch, size_t count) {
  com_->set_log(log());
  // All blocks go out in one enviar call with compression and cipher mode '0'. Each block is
  // registered as a piece, and the last set_puntero argument is 0 for the first block and 1 for
  // the rest.
  com_->set_compression_mode('0');
  com_->set_cipher_mode('0');
  for (size_t i = 0; i < count; ++i) {
    com_->set_puntero(batch[i]->rd_ptr(), static_cast<int>(batch[i]->length()), i == 0 ? 0 : 1);
  }
  int rc;
  {
    std::lock_guard<std::mutex> guard(write_lock_);
    rc = com_->enviar(1, timeout_s_);
  }
  return after_send(rc, false);
}

namespace {

int64_t steady_ms() {
  // A steady clock keeps wall-clock changes out of the heartbeat and stall timing. last_direct_ms_
  // uses 0 to mean that no direct write has happened yet.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

size_t WriterHost::write_now(const platform::ConstBuffer* parts, size_t count, bool may_wait) {
  // Returns the bytes written, possibly fewer than the total. 0 means nothing went out and the
  // whole record takes the queue's path.
  if (!direct_open_ || direct_broken_ || !activo_ || salir_ || st_wrk::instance().stop) return 0;
  // Outside the working hours every record goes through the relay loop,
  // which notes the window's end and acts on it; the answer is cached per
  // second, so this costs a clock read.
  if (outside_hours()) return 0;
  std::unique_lock<std::mutex> writing(write_lock_, std::try_to_lock);
  // A failed try_lock means the thread is sending. Unequal counters mean queued blocks are still
  // unwritten, and writing now would overtake them.
  if (!writing.owns_lock() || handed_over_ != written_) return 0;
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += parts[i].size;
  size_t written = 0;
  // 0 here means stall timing has not started yet. It starts at the first full-socket answer.
  int64_t last_progress_ms = 0;
  while (written < total) {
    long rc;
    ACE_HANDLE handle;
    {
      // The socket stays open while its lock is held (desconectar closes it
      // under the same lock).
      std::lock_guard<std::mutex> socket(mtx_);
      if (!conectado_ || !direct_open_) break;
      handle = socket_.get_handle();
      // Sends from byte offset `written` across the parts. rc > 0 is progress, 0 means the socket
      // is full and a negative rc is a failure.
      rc = platform::send_available(handle, parts, count, written);
    }
    if (rc < 0) break;  // failed: the queue's path meets it
    const int64_t now_ms = steady_ms();
    if (rc > 0) {
      trace_direct(parts, count, written, static_cast<size_t>(rc));
      written += static_cast<size_t>(rc);
      // Heartbeat_wait and wrote_directly_since read last_direct_ms_, so these bytes count as
      // traffic for the heartbeat.
      last_direct_ms_ = now_ms;
      last_progress_ms = now_ms;
      continue;
    }
    // The socket is full. A waiting caller keeps the way while the host
    // takes bytes; a stall, a stop or the window's end leaves the rest to
    // the queue.
    if (last_progress_ms == 0) last_progress_ms = now_ms;
    // The stall clock restarts at each bit of progress. If the host then accepts nothing for
    // kDirectStallMs, the rest is left to the queue even for a waiting caller.
    if (!may_wait || now_ms - last_progress_ms >= kDirectStallMs || !activo_ || salir_ || st_wrk::instance().stop ||
        outside_hours()) {
      break;
    }
    // mtx_ is not held during the wait, so desconectar is never blocked by it.
    platform::wait_until_writable(handle, 10);
  }
  return written;
}

void WriterHost::trace_direct(const platform::ConstBuffer* parts, size_t count, size_t skip, size_t length) {
  // Below level 10 the traces cost only this check.
  if (!log() || log()->getNivel() < 10) return;
  const std::string n = nombre();
  const int sent = static_cast<int>(length);
  log_line(log(), 10, "%s::svc()=>enviando ... BYTES=%d", n.c_str(), sent);
  if (log()->getNivel() >= 400) {
    for (size_t i = 0; i < count && length > 0; ++i) {
      // Example: parts of 5 and 8 bytes, skip 7, length 4. The first part is passed over and skip
      // becomes 2. Then 4 bytes of the second part are dumped from its offset 2.
      if (parts[i].size <= skip) {
        skip -= parts[i].size;
        continue;
      }
      const size_t part = std::min(length, parts[i].size - skip);
      log()->volcar(400, esMCAS_ ? 1 : 0, static_cast<const char*>(parts[i].data) + skip, static_cast<int>(part), 0);
      length -= part;
      skip = 0;
    }
  }
  log_line(log(), 10, "%s::svc()=>envio OK (RC=%d, H=%d)", n.c_str(), sent, static_cast<int>(socket_.get_handle()));
}

int WriterHost::heartbeat_wait() const {
  // Returns latido_seg_ unchanged when the heartbeat is off or no direct write is recent. Example:
  // with an interval of 30 s and a direct write 12 s ago, left_ms is 18000 and the wait is 18 s. A
  // write 29.5 s ago leaves 500 ms, which rounds up to 1 s, and the floor of 1 keeps the wait from
  // being 0.
  if (latido_seg_ <= 0 || !wrote_directly_since(latido_seg_)) return latido_seg_;
  const int64_t left_ms = latido_seg_ * 1000LL - (steady_ms() - last_direct_ms_);
  return static_cast<int>(std::max<int64_t>(1, (left_ms + 999) / 1000));
}

void WriterHost::close_direct() { direct_open_ = false; }

void WriterHost::note_written(size_t blocks) {
  // written_ above handed_over_ means the thread wrote blocks the reader never announced.
  // direct_broken_ is then set and nothing here clears it.
  if ((written_ += blocks) > handed_over_) direct_broken_ = true;
}

bool WriterHost::wrote_directly_since(int seconds) const {
  const int64_t last = last_direct_ms_;
  // A last value of 0 means no direct write has happened, so the answer is false.
  return last != 0 && steady_ms() - last < seconds * 1000LL;
}

int WriterHost::after_send(int rc, bool heartbeat) {
  const char* n = thread_name();
  // An rc of 0 also counts as a failure. A failed heartbeat also sets desconectado_, so finish
  // does not disconnect a second time.
  if (rc < 1) {
    log_line(log(), 0, "%s::svc()=>ERROR enviando a HOST", n);
    desconectar();
    log_line(log(), 300, "%s::svc()=>>desconectar 8 ...\n", n);
    stop_reader(true);
    if (heartbeat) desconectado_ = true;
    return -1;
  }
  log_line(log(), 10, "%s::svc()=>envio OK (RC=%d, H=%d)", n, rc, static_cast<int>(socket_.get_handle()));
  return 0;
}

int WriterHost::presentarse(const unsigned char* data_bytes, size_t largo) {
  const std::string current_name = nombre();
  const char* n = current_name.c_str();
  // At most 10 bytes are copied, with zero fill when fewer arrive. Bytes 5 to 8 are the EBCDIC
  // agent code, and code[4] stays 0 so the code reads as a C string.
  unsigned char first_message[10] = {};
  std::memcpy(first_message, data_bytes, std::min(largo, sizeof first_message));
  const std::string date_text = host_session::presentation_timestamp();
  char code[5] = {};
  ebcdic_a_ascii(first_message + 5, code, 4);
  log_line(log(), 50, "presentarse: mercado-agente %4s, fecha %s\n", code, date_text.c_str());
  if (const auto status = session().status()) status->set_agent_code(std::string(code, 4));
  note_session_central();
  std::string message = host_session::build_presentation(code, date_text, st_wrk::instance().verinfo, nro_sesion_);
  if (log() && log()->getNivel() >= 400) log()->volcar(400, 0, message.data(), static_cast<int>(message.size()), 0);
  // The conversion to EBCDIC is done in place after the level-400 dump, so that trace shows the
  // ASCII text.
  ascii_a_ebcdic(message.data(), &message[0], static_cast<int>(message.size()));
  log_line(log(), 50, "%s::svc()=>>set buffer presentacion ...\n", n);
  com_->set_log(log());
  // No write_lock_ is taken here, because handle_data sets direct_open_ only after this returns,
  // so no direct write can run yet.
  const int rc = send_to_host(message.data(), static_cast<int>(message.size()));
  if (rc > 0) {
    log_line(log(), 50, "%s::svc()=>envio OK mensaje 0007 (RC=%d, H=%d)", n, rc,
             static_cast<int>(socket_.get_handle()));
    log_line(log(), 300, "%s::svc()=>>delete buffer.ptr ...\n", n);
    return 0;
  }
  log_line(log(), 0, "%s::svc()=>ERROR enviando a HOST MANEJO COMPRESION", n);
  // Same failure path as after_send, except that desconectado_ is not set.
  desconectar();
  log_line(log(), 300, "%s::svc()=>>desconectar 4 ...\n", n);
  stop_reader(true);
  return -1;
}
