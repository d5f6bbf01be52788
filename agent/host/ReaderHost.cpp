/*
 * Runs one thread that reads records from the host socket and passes them to the local writer.
 * iniciar sets the keys and starts svc, which builds a per-thread Work from the settings and runs
 * read_loop. process cuts each read into whole records, unpack_block deciphers and decompresses
 * blocks from the host, and hand_over queues one read's records at once or may send single records
 * through direct_. parar_, set by detener or any error, ends the loop, after which a hangup goes
 * to the local queue. The host's answer sets the encryption flag and key in the session state
 * shared with other readers.
 */
#include "agent/host/ReaderHost.h"

#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/OS_NS_sys_time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/host/host_session.h"
#include "agent/relay/block_packing.h"
#include "agent/relay/direct_send.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/receive_buffer.h"
#include "agent/relay/record_batch.h"
#include "agent/relay/record_cutter.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/record_stream_read.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"

namespace {

// The receive buffer's size; each read is offered whatever part of it the kept tail leaves free.
constexpr size_t kBufferSize = 0x80000;  // 512 KiB receive buffer
// Used when TMAX or MMAX is zero or negative.
constexpr int kDefaultTmaxMs = 100;
constexpr int kDefaultMmax = 50000;

}  // namespace

// Per-thread state, allocated in svc with nothrow new so that a failure is logged instead of
// thrown.
struct ReaderHost::Work {
  ReceiveBuffer buffer;
  relay::RecordBatch pending_records;  // the records of the current read, for one hand-off
  bool only_records = true;            // no agent block among them
  std::vector<unsigned char> records;  // a kind-3 block's records, unpacked
  Compresion_Pool compresion;
  Cifrado_Pool cifrado;
  int tmax_ms = kDefaultTmaxMs;
  int mmax = kDefaultMmax;
  // TIMEOUT as read; the wait in unpack_block raises it to at least one second.
  int timeout_s = 30;
  bool key_loaded = false;
  // window and window_start mark the current TMAX window; read_loop opens a new one whenever
  // window is false.
  bool window = false;
  ACE_Time_Value window_start;
};

// A null settings pointer becomes default Settings. handle_ is kept apart from the socket so
// detener can shut the read side down. direct_ is cola_lw viewed as DirectSend, and null when
// cola_lw is some other queue.
ReaderHost::ReaderHost(SharedSettings settings, ACE_SOCK_Stream* socket, interface_msg_queue* cola_lw,
                       message_queue* cola_writer, interface_conexion* conexion, relay::SessionState* session)
    : settings_(settings ? std::move(settings) : std::make_shared<const Settings>()),
      socket_(socket),
      handle_(socket ? socket->get_handle() : ACE_INVALID_HANDLE),
      cola_lw_(cola_lw),
      cola_writer_(cola_writer),
      conexion_(conexion),
      session_(session),
      direct_(dynamic_cast<DirectSend*>(cola_lw)),
      log_(st_wrk::instance().log) {
  const char* n = nombre_.c_str();
  log_line(log_, 10, "%s::%s=>stream=%lx", n, n, reinterpret_cast<unsigned long>(socket_));
  log_line(log_, 10, "%s::%s=>QUEUES=%lx %lx ", n, n, reinterpret_cast<unsigned long>(cola_lw_),
           reinterpret_cast<unsigned long>(cola_writer_));
}

// A thread still running is stopped and joined first, then the log is detached from com_.
ReaderHost::~ReaderHost() {
  if (thr_count() > 0) detener();
  com_.set_log(nullptr);
  log_line(log_, 10, "%s::~%s", nombre_.c_str(), nombre_.c_str());
}

// The name is set before the thread starts, so svc logs under it. The call returns once svc has
// signalled startup, which happens before the receive buffer is allocated, so 0 does not mean the
// reader is ready.
int ReaderHost::iniciar(const unsigned char* clave, int largo) {
  log_line(log_, 10, "%s::iniciar()", nombre_.c_str());
  com_.set_clave(clave, clave ? largo : 0);
  com_.set_cipher_key(clave, clave ? largo : 0, '0');
  if (settings_->debug_comm > 0) com_.set_log(log_);
  nombre_ = "ReaderHost" + std::to_string(id_.load());
  if (activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1) {
    log_line(log_, 0, "%s::iniciar()=>ERROR ACTIVANDO THREAD %s\n", nombre_.c_str(), texto_error_sistema().c_str());
    return -1;
  }
  startup_.wait_for_thread();
  return 0;
}

// Sets parar_, shuts the read side so a read blocked in the thread returns, then joins the thread.
// Every loop in the thread checks parar_.
int ReaderHost::detener() {
  log_line(log_, 10, "%s=>detener()>>>%d H=%d", nombre_.c_str(), static_cast<int>(thr_count()),
           static_cast<int>(handle_));
  parar_ = true;
  // The owner normally shut the socket already; doing it here too means a
  // reader can never be left blocked in a read.
  if (handle_ != ACE_INVALID_HANDLE) ACE_OS::shutdown(handle_, ACE_SHUTDOWN_READ);
  wait();
  log_line(log_, 10, "%s=>detener()<<<%d FIN", nombre_.c_str(), static_cast<int>(thr_count()));
  return 0;
}

int ReaderHost::svc() {
  const char* n = nombre_.c_str();
  log_line(log_, 10, "%s::svc()", n);
  // thread_activated comes right after the allocation and before its check, so iniciar is released
  // even when the allocation failed. An early return here skips hang_up_local.
  std::unique_ptr<Work> w(new (std::nothrow) Work);
  startup_.thread_activated();
  if (!w) {
    log_line(log_, 0, "%s::Svc() badalloc ERROR new %d %s\n", n, static_cast<int>(sizeof(Work)), "sin memoria");
    inicializado_ = true;
    return 0;
  }
  w->tmax_ms = settings_->tmax;
  w->mmax = settings_->mmax;
  w->timeout_s = settings_->timeout;
  // Zero or negative settings fall back to 100 ms and 50000.
  if (w->tmax_ms <= 0) w->tmax_ms = kDefaultTmaxMs;
  if (w->mmax <= 0) w->mmax = kDefaultMmax;
  log_line(log_, 300, "%s::svc() espera max=%d, MMax=%d.\n", n, w->tmax_ms, w->mmax);
  try {
    w->buffer.allocate(kBufferSize);
  } catch (const std::bad_alloc& e) {
    log_line(log_, 0, "%s::Svc() badalloc ERROR new %d %s\n", n, static_cast<int>(kBufferSize), e.what());
    inicializado_ = true;
    return 0;
  }
  log_line(log_, 300, "%s::svc()=>asigna %d ..\n", n, w->mmax);
  // Decompression is limited to MMAX bytes, the same limit unpack_block passes to unpack.
  w->compresion.compressor().set_limit(static_cast<size_t>(w->mmax));
  if (settings_->debug_comm > 0) {
    w->compresion.set_log(log_);
    w->cifrado.set_log(log_);
  }

  // start_ is already past when hand_over uses it as the enqueue deadline, so a full local queue
  // fails at once instead of blocking the read.
  start_ = ACE_OS::gettimeofday();
  ACE_INET_Addr remote, local;
  if (socket_) {
    socket_->get_remote_addr(remote);
    socket_->get_local_addr(local);
  }
  puerto_local_ = local.get_port_number();
  log_line(log_, 10, "%s::svc()=>puerto remoto %d..%d.", n, remote.get_port_number(), local.get_port_number());

  // A stop that came before the loop skips reading, but the hangup is still sent.
  if (!parar_) read_loop(*w);
  inicializado_ = true;
  log_line(log_, 10, "%s::svc()=>Reader inicializado en true ..\n", n);
  hang_up_local();
  log_line(log_, 10, "%s::svc() FIN", n);
  return 0;
}

void ReaderHost::read_loop(Work& w) {
  const char* n = nombre_.c_str();
  log_line(log_, 10, "%s::svc()=>recibiendo mensajes de host H=%d...", n, static_cast<int>(handle_));
  size_t k = 0;  // bytes kept at the front of the buffer from the last cycle
  unsigned char* buffer = w.buffer.data();
  while (!parar_) {
    // The kept tail is never a whole record (the cutter took every whole one),
    // so there is nothing to cut before reading more.
    log_line(log_, 300, "%s::svc()=> copia regTemp %d..\n", n, static_cast<int>(k));

    log_line(log_, 300, "%s::svc()=> valido espera == 0..\n", n);
    const ACE_Time_Value ahora = ACE_OS::gettimeofday();
    // Each read waits only for the rest of the TMAX window. With TMAX 100 and 30 ms gone, it waits
    // 70 ms; at 100 ms or more the window closes and the next pass opens a new full one. Records
    // are handed over after every read, so the window only bounds each wait.
    long remaining_ms = w.tmax_ms;
    if (!w.window) {
      w.window = true;
      w.window_start = ahora;
      log_line(log_, 100, "%s::svc()=>comienza espera mmax.. %d", n, w.tmax_ms);
    } else {
      log_line(log_, 300, "%s::svc()=>esSTRFIX calculo tstop..\n", n);
      const long elapsed = static_cast<long>((ahora - w.window_start).msec());
      if (elapsed >= w.tmax_ms) {
        log_line(log_, 100, "%s::svc()=>supero el tiempo espera mmax.. To%d", n, static_cast<int>(elapsed));
        w.window = false;
        continue;
      }
      remaining_ms = w.tmax_ms - elapsed;
      log_line(log_, 100, "%s::svc()=>nueva espera.. To%d", n, static_cast<int>(remaining_ms));
    }
    log_line(log_, 100, "%s::svc()=>lectura inicial por registro... H=%d", n, 10055);
    log_line(log_, 100, "%s::svc()=>lectura por registro... H=%d", n, static_cast<int>(handle_));

    {
      ACE_Time_Value plazo;
      plazo.msec(remaining_ms);
      int resultado = 0;
      // The tail is never more than one incomplete record, so the whole free
      // part of the buffer can be offered to the read; behind a tail, every
      // byte continues it, down to the record's last one.
      const int r = k > 0 ? read_rest_of_record(buffer + k, &handle_, &plazo, w.buffer.size() - k)
                          : REGZUR_Read(buffer, &handle_, resultado, &plazo, n, true, w.buffer.size(), log_);
      // A 1 with nothing kept is a heartbeat answer; behind a tail it is one byte of the record
      // and goes on to process.
      if (r == 1 && k == 0) {
        log_line(log_, 10, "%s::svc()=>Respuesta al latido\n", n);
        continue;
      }
      if (r == 0) {
        log_line(log_, 0, "%s::svc()=>ERROR Desconexion\n", n);
        parar_ = true;
        break;
      }
      // A timeout keeps the tail in k for the next pass.
      if (r == -2) {
        log_line(log_, 100, "%s::svc()=>timeout\n", n);
        continue;
      }
      if (r < 0) {
        log_line(log_, 0, "%s::svc()=>ERROR (%d) LEYENDO REGISTRO ZUR\n", n, errno);
        parar_ = true;
        break;
      }
      if (r == 5) log_line(log_, 10, "%s::svc()=>copio 5 bytes y releo\n", n);
      // process gets the kept and new bytes together and returns the new tail length. hand_over
      // then sends whatever process left pending.
      k = process(w, k + static_cast<size_t>(r));
      hand_over(w);
    }
  }
}

size_t ReaderHost::process(Work& w, size_t n) {
  const char* nombre = nombre_.c_str();
  unsigned char* data = w.buffer.data();
  // Every whole record goes at once, however short; only an incomplete
  // record or header is kept for the next read.
  relay::RecordCutter cutter(data, n, record_layout::kHeaderSize);
  // Only the first record of a read is checked as the host's presentation answer.
  bool first = true;
  while (!parar_) {
    const relay::CutUnit unit = cutter.next();
    switch (unit.kind) {
      case relay::CutKind::Heartbeat:
        log_line(log_, 10, "%s::svc()=>Respuesta al latido\n", nombre);
        continue;
      case relay::CutKind::Record: {
        const unsigned char* record = data + unit.offset;
        // handle_answer may stop the reader, and the rest of the read is then dropped.
        if (first && host_session::is_presentation_answer(record, unit.size)) {
          handle_answer(w, record);
          if (parar_) return 0;
        }
        first = false;
        // Host blocks are unpacked into their records; any other record is passed on as a pointer
        // into the buffer.
        if (record[record_layout::kKindOffset] == record_layout::kBlockFromHost) {
          unpack_block(w, record, unit.size);
        } else {
          log_line(log_, 300, "%s::svc()=>antes crear bloque len%d..indice %d..largo %d\n", nombre, static_cast<int>(n),
                   static_cast<int>(unit.offset), static_cast<int>(unit.size));
          forward(w, record, unit.size, true);
        }
        continue;
      }
      case relay::CutKind::FramingError:
        log_line(log_, 0, ZUR_FRAMING_ERROR_LINE, nombre, EPROTO, static_cast<int>(unit.size));
        parar_ = true;
        return 0;
      case relay::CutKind::Short:
      case relay::CutKind::Incomplete: {
        // The records handed on point into the buffer: they go before the
        // tail moves over them.
        hand_over(w);
        // With n=1000 and the incomplete record at 940, 60 bytes move to the front and the next
        // read appends at 60.
        const size_t tail = n - unit.offset;
        if (tail > 0 && unit.offset > 0) std::memmove(data, data + unit.offset, tail);
        return tail;
      }
    }
  }
  // Reached only when parar_ was set while cutting; any tail is dropped.
  return 0;
}

// Records the host's answer in the shared session: its encryption flag, the answer flag and the
// status. Derives the session key when encryption is asked for and no key has been set yet, then
// writes the session file, stopping on failure.
void ReaderHost::handle_answer(Work& w, const unsigned char* record) {
  const char* n = nombre_.c_str();
  relay::SessionState& wrk = *session_;
  log_line(log_, 50, "%s::Svc() respuesta msj 7  \n", n);
  const host_session::PresentationAnswer ans = host_session::parse_presentation_answer(record);
  log_line(log_, 50, "%s::Svc() respuesta msj 7  sesion %s \n", n, ans.session_number.c_str());
  log_line(log_, 50, "%s::Svc() respuesta msj 7  fechs %s \n", n, ans.date.c_str());
  log_line(log_, 50, "%s::Svc() respuesta msj 7  encrypt %s\n", n, ans.flag.c_str());
  wrk.encriptar = ans.encrypt();
  wrk.respuesta_msj7 = true;
  if (const auto status = wrk.status()) {
    status->set_session_number(ans.session_number);
    status->set_ciphered(ans.encrypt());
  }
  log_line(log_, 0, "%s::Svc() encriptar es  %d\n", n, ans.encrypt() ? 1 : 0);

  if (ans.encrypt() && !wrk.key_defined()) {
    platform::SecretBytes<32> clave;
    if (!host_session::derive_session_key(ans.date, clave)) {
      log_line(log_, 0,
               "%s::svc()=>ERROR el host pide trafico cifrado y no hay secretos cargados (ZURBEX.key): "
               "se cierra la sesion\n",
               n);
      parar_ = true;
      return;
    }
    wrk.set_session_key(clave);
    // key_loaded is false when codec '3' is absent or refuses the key; unpack_block then loads it
    // again before the next block that needs it.
    w.key_loaded = load_session_key(w);
    log_line(log_, 400, "%s::svc() clave de encripcion generacion.\n", n);
  }
  log_line(log_, 0, "%s::svc()=>Respuesta a msj 7 (%.10s)\n", n, ans.session_number.c_str());
  if (host_session::write_session_file(n, ans.session_number, log_) == -1) parar_ = true;
}

// Copies the key out of the shared session and gives it to the pool's codec '3'. Returns false
// when that codec is missing or set_clave does not return 0.
bool ReaderHost::load_session_key(Work& w) {
  const platform::SecretBytes<32> clave = session_->clave_sesion();
  Cifrado_i* aes = w.cifrado.cipher_pool().find_codec('3');
  return aes && aes->set_clave(clave.data(), static_cast<int>(clave.size()), 0) == 0;
}

void ReaderHost::unpack_block(Work& w, const unsigned char* record, size_t size) {
  const char* n = nombre_.c_str();
  const relay::SessionState& wrk = *session_;
  const bool descifrar = wrk.encriptar;
  // The key may come from another reader's answer, so this polls every 100 ms for at most TIMEOUT
  // seconds, and at least one. With TIMEOUT 30 that is about 300 rounds, logged every tenth.
  if (descifrar && !w.key_loaded) {
    // The key comes from whichever reader got the answer; wait for it a
    // bounded time, and never past a stop.
    const auto limit_value = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(w.timeout_s, 1));
    int round = 0;
    while (!wrk.key_defined() && !parar_ && !st_wrk::instance().stop &&
           std::chrono::steady_clock::now() < limit_value) {
      if (round++ % 10 == 0) log_line(log_, 400, "comparacion %d", round / 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!wrk.key_defined()) {
      log_line(log_, 0, "%s::Svc() ERROR sin clave de sesion para descifrar\n", n);
      parar_ = true;
      return;
    }
    w.key_loaded = load_session_key(w);
    log_line(log_, 400, "%s::svc() clave de encripcion.\n", n);
  }
  size_t deciphered = 0;
  // Unpacks the whole block into w.records, deciphering only when the session says so; deciphered
  // receives the length after deciphering.
  const block_packing::unpack_result rc =
      block_packing::unpack(record, size, descifrar, static_cast<size_t>(w.mmax), w.compresion.compressor(),
                            w.cifrado.cipher_pool(), w.records, &deciphered, block_packing::PayloadLayout::Bare);
  if (rc == block_packing::unpack_result::decipher_error) {
    log_line(log_, 0, "%s::Svc() ERROR EN DESENCRIPCION\n", n);
    parar_ = true;
    return;
  }
  if (descifrar) {
    log_line(log_, 0, "%s::Svc() info luego del descifrado length %u\n", n, static_cast<unsigned>(deciphered));
    log_line(log_, 10, "%s::Svc() data comprimida %d , %d\n", n, static_cast<int>(size) - record_layout::kHeaderSize,
             static_cast<int>(deciphered));
    log_line(log_, 300, "%s::svc()=>delete[] crypt..\n", n);
    log_line(log_, 300, "%s::svc()=>asigno crypt a buffer.ptr ..\n", n);
  }
  log_line(log_, 300, "%s::svc()=>descomprimiendo ..\n", n);
  switch (rc) {
    case block_packing::unpack_result::ok:
      break;
    case block_packing::unpack_result::excessive_length:
      log_line(log_, 0, "%s::Svc() ERROR EN DESCOMPRESION LARGO EXCESIVO %d\n", n, w.mmax);
      log_line(log_, 300, "%s::svc()=>eliminado ptrdata ..\n", n);
      parar_ = true;
      return;
    case block_packing::unpack_result::decompression_error:
    case block_packing::unpack_result::decipher_error:
    // A heartbeat is not valid content for a host block, so it stops the reader like a damaged
    // one.
    case block_packing::unpack_result::heartbeat:  // not a payload of the host's blocks
      log_line(log_, 0, "%s::Svc() ERROR EN DESCOMPRESION\n", n);
      parar_ = true;
      return;
  }
  log_line(log_, 300, "%s::svc()=>descomprimido ptrdata ..\n", n);
  log_line(log_, 300, "%s::Svc() copia ptrdata a buffer.ptr len=%d \n", n, static_cast<int>(w.records.size()));
  const unsigned char* data = w.records.data();
  // The unpacked bytes are cut like a read, but a tail here means damage rather than a record to
  // wait for.
  relay::RecordCutter cutter(data, w.records.size(), record_layout::kHeaderSize);
  while (!parar_) {
    const relay::CutUnit unit = cutter.next();
    if (unit.kind == relay::CutKind::Heartbeat) continue;
    if (unit.kind == relay::CutKind::Record) {
      log_line(log_, 300, "%s::svc()=>antes crear bloque len%d..\n", n, static_cast<int>(unit.size));
      // The unpacked records are overwritten by the next block: copied.
      forward(w, data + unit.offset, unit.size, false);
      continue;
    }
    // A block holds whole records only: anything left over means it is damaged.
    if (unit.kind != relay::CutKind::Short || unit.size != 0) {
      log_line(log_, 0, "%s::Svc() ERROR EN DESCOMPRESION\n", n);
      parar_ = true;
    }
    return;
  }
}

// Adds one record to the pending batch. in_buffer keeps a pointer into the receive buffer;
// otherwise a copy is made. A block-kind record, checked only when at least a header long, marks
// the batch as not only records, which keeps hand_over from sending it directly.
void ReaderHost::forward(Work& w, const unsigned char* record, size_t size, bool in_buffer) {
  const char* n = nombre_.c_str();
  log_line(log_, 300, "%s::svc()=>despues crear bloque ..\n", n);
  if (size >= static_cast<size_t>(record_layout::kHeaderSize) &&
      record_layout::is_block_kind(record[record_layout::kKindOffset])) {
    w.only_records = false;
  }
  if (!(in_buffer ? w.pending_records.add(record, size) : w.pending_records.add_copy(record, size))) {
    log_line(log_, 0, "%s::Svc() badalloc ERROR new Mb3 %s\n", n, "sin memoria");
    parar_ = true;
    return;
  }
  log_line(log_, 300, "%s::svc()=>se creo bloque ..\n", n);
  log_line(log_, 300, "%s::svc()=>se asigna tipo mb_data ..\n", n);
  log_line(log_, 300, "%s::svc()=>copy ptr al bloque ..\n", n);
}

// Sends the batch of one read and resets only_records for the next. hand_off may send single
// records straight through direct_ and returns in list the blocks still to queue. The writer is
// told their count before they are queued, and a failed enqueue releases them and stops the
// reader.
void ReaderHost::hand_over(Work& w) {
  if (w.pending_records.empty()) return;
  const char* n = nombre_.c_str();
  st_wrk::instance().mark_activity();
  log_line(log_, 300, "%s::svc()=>update workspace ..\n", n);
  // The records cut from one read go to the local writer in one hand-off,
  // one block each, with the past deadline: a full local queue ends the
  // session instead of holding the host connection.
  message_queue* cola = cola_lw_ ? cola_lw_->getMsgQueue() : nullptr;
  const bool only_records = w.only_records;
  w.only_records = true;
  // Single records may go straight to the client while the local writer
  // has nothing waiting; blocks it must unpack always go through its queue.
  ACE_Message_Block* list = nullptr;
  if (w.pending_records.hand_off(only_records ? direct_ : nullptr, false, cola, list) < 0) {
    log_line(log_, 0, "%s::Svc() badalloc ERROR new Mb3 %s\n", n, "sin memoria");
    parar_ = true;
    return;
  }
  if (!list) return;
  if (direct_) {
    size_t count = 0;
    for (const ACE_Message_Block* mb = list; mb; mb = mb->next()) ++count;
    direct_->handing_over(count);
  }
  if (enqueue_list(cola, list, &start_) == -1) {
    release_list(cola, list);
    log_line(log_, 0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA LOCAL\n", n);
    parar_ = true;
  }
}

// Asks the local writer to hang up, waiting for queue room up to TIMEOUT seconds and at least one
// (TIMEOUT 0 waits 1 s). A missing block or a failed enqueue is only logged.
void ReaderHost::hang_up_local() {
  const char* n = nombre_.c_str();
  message_queue* cola = cola_lw_ ? cola_lw_->getMsgQueue() : nullptr;
  ACE_Message_Block* mb = make_block(ACE_Message_Block::MB_HANGUP, nullptr, 0);
  log_line(log_, 10, "%s::svc()=>Enviando HangUp a (%lx)", n, reinterpret_cast<unsigned long>(cola));
  // The local writer drains its queue while it can write to its client, and a
  // client that stops reading ends that writer within TIMEOUT: waiting that
  // long for room is enough and never hangs the host writer that stops us.
  int seconds_count = settings_->timeout;
  if (seconds_count < 1) seconds_count = 1;
  const ACE_Time_Value plazo = deadline_from_now(seconds_count);
  if (!mb || enqueue(cola, mb, &plazo) == -1) {
    log_line(log_, 0, "%s::svc()=>ERROR Enviando HangUp a (%lx)", n, reinterpret_cast<unsigned long>(cola));
  }
}
