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

WriterHost::WriterHost(const char* nombre, int indice, bool esMCAS, SharedSettings settings, QOL::Com_TCP* com)
    : host::HostWriterBase(nombre ? nombre : "WriterHost", indice, esMCAS, std::move(settings), com),
      nro_sesion_(host_session::kSessionNumberSize, '0') {}

WriterHost::~WriterHost() {
  if (thr_count() > 0) detener();
}

void WriterHost::before_start() {
  // Read before the thread exists, so that the thread never races the file.
  nro_sesion_ = host_session::read_session_file(nombre().c_str(), log());
}

int WriterHost::close() {
  log_line(log(), 15, "%s::close()", nombre().c_str());
  salir_ = true;
  activo_ = false;
  return 0;
}

bool WriterHost::may_connect() {
  if (outside_hours()) {
    st_wrk::instance().fuera_horario = 1;
    desconectar();
    return false;  // reached only when the process-exit hook returns (tests)
  }
  return host::HostWriterBase::may_connect();
}

void WriterHost::after_disconnect() {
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
    std::lock_guard<std::mutex> guard(write_lock_);
    rc = send_to_host(data_bytes, len);
  }
  return after_send(rc, heartbeat);
}

int WriterHost::send_blocks(ACE_Message_Block* const* batch, size_t count) {
  com_->set_log(log());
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
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

size_t WriterHost::write_now(const platform::ConstBuffer* parts, size_t count) {
  if (!direct_open_ || direct_broken_ || !activo_ || salir_ || st_wrk::instance().stop) return 0;
  // Outside the working hours every record goes through the relay loop,
  // which notes the window's end and acts on it; the answer is cached per
  // second, so this costs a clock read.
  if (outside_hours()) return 0;
  std::unique_lock<std::mutex> writing(write_lock_, std::try_to_lock);
  if (!writing.owns_lock() || handed_over_ != written_) return 0;
  long rc;
  {
    // The socket stays open while its lock is held (desconectar closes it
    // under the same lock).
    std::lock_guard<std::mutex> socket(mtx_);
    if (!conectado_ || !direct_open_) return 0;
    rc = platform::send_available(socket_.get_handle(), parts, count);
  }
  if (rc <= 0) return 0;  // full, or failed: the queue's path meets it
  last_direct_ms_ = steady_ms();
  if (log() && log()->getNivel() >= 10) {
    const std::string n = nombre();
    log_line(log(), 10, "%s::svc()=>enviando ... BYTES=%d", n.c_str(), static_cast<int>(rc));
    if (log()->getNivel() >= 400) {
      long left = rc;
      for (size_t i = 0; i < count && left > 0; ++i) {
        const long part = std::min<long>(left, static_cast<long>(parts[i].size));
        log()->volcar(400, esMCAS_ ? 1 : 0, parts[i].data, static_cast<int>(part), 0);
        left -= part;
      }
    }
    log_line(log(), 10, "%s::svc()=>envio OK (RC=%d, H=%d)", n.c_str(), static_cast<int>(rc),
             static_cast<int>(socket_.get_handle()));
  }
  return static_cast<size_t>(rc);
}

int WriterHost::heartbeat_wait() const {
  if (latido_seg_ <= 0 || !wrote_directly_since(latido_seg_)) return latido_seg_;
  const int64_t left_ms = latido_seg_ * 1000LL - (steady_ms() - last_direct_ms_);
  return static_cast<int>(std::max<int64_t>(1, (left_ms + 999) / 1000));
}

void WriterHost::close_direct() { direct_open_ = false; }

void WriterHost::note_written(size_t blocks) {
  if ((written_ += blocks) > handed_over_) direct_broken_ = true;
}

bool WriterHost::wrote_directly_since(int seconds) const {
  const int64_t last = last_direct_ms_;
  return last != 0 && steady_ms() - last < seconds * 1000LL;
}

int WriterHost::after_send(int rc, bool heartbeat) {
  const char* n = thread_name();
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
  ascii_a_ebcdic(message.data(), &message[0], static_cast<int>(message.size()));
  log_line(log(), 50, "%s::svc()=>>set buffer presentacion ...\n", n);
  com_->set_log(log());
  const int rc = send_to_host(message.data(), static_cast<int>(message.size()));
  if (rc > 0) {
    log_line(log(), 50, "%s::svc()=>envio OK mensaje 0007 (RC=%d, H=%d)", n, rc,
             static_cast<int>(socket_.get_handle()));
    log_line(log(), 300, "%s::svc()=>>delete buffer.ptr ...\n", n);
    return 0;
  }
  log_line(log(), 0, "%s::svc()=>ERROR enviando a HOST MANEJO COMPRESION", n);
  desconectar();
  log_line(log(), 300, "%s::svc()=>>desconectar 4 ...\n", n);
  stop_reader(true);
  return -1;
}
