#include "agent/local/LocalReader.h"

#include <ace/OS_NS_unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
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

// The loop's own answer "go on with the next turn"; every other value ends
// the session with that result (0, -1, -3).
constexpr int kGoOn = 1;
// Read succeeded: cut what is held now.
constexpr int kCut = 2;

constexpr size_t kCutBeforeReading = 3000;
constexpr int kReadyPauseMs = 10;
constexpr int kDefaultQueueDeadline = 30;

using Clock = std::chrono::steady_clock;

}  // namespace

// Working state of one session's thread. Bytes read but not yet handed on are
// held at the front of `data_bytes`; a read never asks for more than the free part,
// so nothing is dropped or split whatever one read brings.
struct LocalReader::ClientSession {
  QOL::qolLog* log = nullptr;
  int tmax_ms = 100;
  size_t mmax = 50000;
  int queue_deadline = kDefaultQueueDeadline;
  bool esMCAS = false;

  ReceiveBuffer data_bytes;
  size_t held = 0;
  relay::RecordBatch batch;  // the whole records of the current read
  bool primer = true;
  bool block_mode = false;

  std::vector<unsigned char> block;
  bool wait_hint = false;
  Clock::time_point wait_start;
  bool key_loaded = false;
  Compresion_Pool compresion;
  Cifrado_Pool cifrado;
  block_packing::PackingHint packing;
};

LocalReader::LocalReader(interface_msg_queue* cola_host, const ACE_HANDLE* socket, int rol,
                         interface_conexion* conexion_host, interface_msg_queue* cola_local, int indice, int id,
                         SharedSettings settings)
    : LocalReaderBase("LocalReader", cola_host, socket, rol, conexion_host, cola_local, id, std::move(settings)),
      indice_(indice),
      direct_(dynamic_cast<DirectSend*>(conexion_host)) {}

LocalReader::~LocalReader() { stop_on_destroy(); }

bool LocalReader::cancelled() const { return detenido_ || st_wrk::instance().stop; }

int LocalReader::svc() {
  thread_activated();
  st_wrk& w = st_wrk::instance();
  const Settings& settings = *settings_;
  const int queue_deadline = settings.time_queue;
  std::unique_ptr<ClientSession> s(new (std::nothrow) ClientSession);
  if (!s) {
    log_line(w.log, 0, "%s::Svc() badalloc ERROR new Sesion\n", nombre_.c_str());
    detenido_ = true;
    return finish(w.log, queue_deadline > 0 ? queue_deadline : kDefaultQueueDeadline, -1);
  }
  s->log = w.log;
  s->queue_deadline = queue_deadline > 0 ? queue_deadline : kDefaultQueueDeadline;
  s->tmax_ms = std::max(0, settings.tmax);
  s->mmax = static_cast<size_t>(std::max(1, settings.mmax));
  log_line(s->log, 300, "%s::svc()\n", nombre_.c_str());
  log_line(s->log, 300, "%s::svc()=>ROL=%c indice=%d cola local=%p\n", nombre_.c_str(), role_letter(rol_), indice_,
           static_cast<void*>(cola_local_));
  log_line(s->log, 300, "%s::svc() espera max=%d, MMax=%d.\n", nombre_.c_str(), s->tmax_ms, static_cast<int>(s->mmax));
  if (settings.rol == "MCAS") {
    log_line(s->log, 300, "%s::svc() esMCAS.\n", nombre_.c_str());
    s->esMCAS = true;
  }
  // Twice MMAX as the rules ask, and never less than two of the largest
  // records, so that an incomplete record always leaves room to read.
  s->data_bytes.allocate(std::max(2 * s->mmax, static_cast<size_t>(2 * record_layout::kMaxRecordSize)));
  s->block.reserve(s->mmax);

  int r;
  while ((r = turn(*s)) == kGoOn) {
  }
  return finish(s->log, s->queue_deadline, r);
}

int LocalReader::turn(ClientSession& s) {
  st_wrk& w = st_wrk::instance();
  if (detenido_) return 0;
  if (!conexion_host_->listo()) {
    // Nothing is read from the client until the host side is ready.
    if (w.stop) return 0;
    ACE_OS::sleep(ACE_Time_Value(0, 1000 * (kReadyPauseMs)));
    return kGoOn;
  }
  mark_reading_started();
  s.block_mode = s.esMCAS && session().respuesta_msj7;
  log_line(s.log, 10, "%s::svc()=>copia de reg temp al blq... %d", nombre_.c_str(), static_cast<int>(s.held));

  if (s.block_mode) {
    if (s.block.size() >= s.mmax) {
      log_line(s.log, 10, "%s::svc()=>supero max bloque.. %d", nombre_.c_str(), static_cast<int>(s.block.size()));
      return send_block(s);
    }
    const Clock::time_point ahora = Clock::now();
    if (!s.wait_hint) {
      log_line(s.log, 100, "%s::svc()=>comienza espera mmax.. %d", nombre_.c_str(), s.tmax_ms);
      s.wait_hint = true;
      s.wait_start = ahora;
    } else {
      log_line(s.log, 300, "%s::svc()=>esMCAS calculo tstop..\n", nombre_.c_str());
      const auto past = std::chrono::duration_cast<std::chrono::milliseconds>(ahora - s.wait_start).count();
      if (past < s.tmax_ms) {
        log_line(s.log, 100, "%s::svc()=>nueva espera.. To%d", nombre_.c_str(), static_cast<int>(s.tmax_ms - past));
      } else {
        log_line(s.log, 100, "%s:svc()=>supero el tiempo espera mmax.. To%d", nombre_.c_str(), static_cast<int>(past));
        if (!s.block.empty()) {
          log_line(s.log, 300, "%s::svc()=>regresa a RegTemp inicio =%d..\n", nombre_.c_str(),
                   static_cast<int>(s.held));
          return send_block(s);
        }
        log_line(s.log, 300, "%s::svc()=>esMCNG bloqueLen==0 espera =0..\n", nombre_.c_str());
        s.wait_start = ahora;
      }
    }
  }

  const int got = leer(s);
  if (got != kCut) return got;
  if (s.primer) {
    // The agent code sits at bytes 4..7: wait for them.
    if (s.held < 8) return kGoOn;
    const int rc = send_first_message(s);
    if (rc != kGoOn) return rc;
  }
  return s.block_mode ? cut_into_block(s) : cut_records(s);
}

int LocalReader::leer(ClientSession& s) {
  if (s.held >= kCutBeforeReading) {
    // Cut first when the held bytes start with something whole; an
    // incomplete record needs the read whatever its size.
    relay::RecordCutter cutter(s.data_bytes.data(), s.held, record_layout::kHeaderSize);
    const relay::CutUnit first = cutter.next();
    if (first.is_unit() || first.kind == relay::CutKind::FramingError) return kCut;
  }

  ACE_Time_Value plazo;
  const bool with_deadline = s.block_mode && !s.block.empty();
  if (with_deadline) {
    const auto past = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.wait_start).count();
    plazo = ACE_Time_Value(0, 1000 * (std::max<long>(0, s.tmax_ms - past)));
  }
  int r;
  if (s.held > 0) {
    // The held bytes begin an incomplete record: whatever comes continues
    // it, down to its very last byte.
    r = read_rest_of_record(s.data_bytes.data() + s.held, socket_, with_deadline ? &plazo : nullptr,
                            s.data_bytes.size() - s.held);
  } else {
    int resultado = 0;
    r = REGZUR_Read(s.data_bytes.data(), socket_, resultado, with_deadline ? &plazo : nullptr, nombre_.c_str(),
                    !with_deadline, s.data_bytes.size(), s.log);
    if (r == 1) return kGoOn;  // a heartbeat on its own: not data
  }
  if (r == -2) {
    log_line(s.log, 100, "%s=>TIMEOUT EN Lectura ..REINTENTANDO\n", nombre_.c_str());
    return kGoOn;
  }
  if (r == 0) {
    log_line(s.log, 0, "%s::svc()=>ERROR Desconexion\n", nombre_.c_str());
    // A client that closes after sending still gets its last records through.
    if (!detenido_) drain_on_close(s);
    detenido_ = true;
    return -1;
  }
  if (r < 0) {
    log_line(s.log, 0, "%s::svc()=>ERROR (%d) LEYENDO REGISTRO ZUR\n", nombre_.c_str(), r);
    detenido_ = true;
    return -1;
  }
  s.held += static_cast<size_t>(r);
  return kCut;
}

int LocalReader::send_first_message(ClientSession& s) {
  const unsigned char* d = s.data_bytes.data();
  const char* n = nombre_.c_str();
  log_line(s.log, 0, "%s::svc()=>Primermsj\n", n);
  if (s.log) s.log->volcar(0, 1, d, static_cast<int>(std::min<size_t>(31, s.held)), 0);
  const std::array<unsigned char, 10> msg = build_first_message(d);
  char largo[5] = {}, agent[5] = {};
  ebcdic_a_ascii(msg.data(), largo, 4);
  ebcdic_a_ascii(msg.data() + 5, agent, 4);
  log_line(s.log, 0, "%s::svc()=>Primermsj inicializa largom %s\n", n, largo);
  log_line(s.log, 0, "%s::svc()=>Primermsj transform ASCII\n", n);
  log_line(s.log, 0, "%s::svc()=>Primermsj EBCDICTOASCII agente %s\n", n, agent);
  log_line(s.log, 0, "%s::svc()=>Primermsj copia largo %s\n", n, largo);
  log_line(s.log, 0, "%s::svc()=>Primermsj copia agente %s\n", n, agent);
  if (enqueue_record(msg.data(), msg.size()) != 0) {
    log_line(s.log, 0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA HOST Primermsj\n", n);
    detenido_ = true;
    return -1;
  }
  log_line(s.log, 100, "%s::svc()=>Envio al WriterHost Primermsj\n", n);
  s.primer = false;
  return kGoOn;
}

int LocalReader::cut_records(ClientSession& s) {
  // Every whole record goes at once, however short; only an incomplete
  // record or header waits for more bytes. The records of one read reach the
  // host writer in one hand-off: written straight from the receive buffer
  // as far as the host socket takes them, the rest queued a block each.
  relay::RecordBatch& batch = s.batch;
  relay::RecordCutter cutter(s.data_bytes.data(), s.held, record_layout::kHeaderSize);
  relay::CutUnit unit = cutter.next();
  uint64_t records = 0, bytes = 0;
  for (; unit.is_unit(); unit = cutter.next()) {
    log_line(s.log, 10, "%s::Svc() indice=%d, largo=%d, Length %d\n", nombre_.c_str(), static_cast<int>(unit.offset),
             static_cast<int>(unit.size), static_cast<int>(s.held));
    if (unit.kind == relay::CutKind::Heartbeat) continue;
    ++records;
    bytes += unit.size;
    mark_record_received();
    if (!batch.add(s.data_bytes.data() + unit.offset, unit.size)) {
      batch.clear();
      log_line(s.log, 0, "%s::svc() badalloc ERROR new MB_DATA\n", nombre_.c_str());
      detenido_ = true;
      return -1;
    }
  }
  // What came before a broken frame still goes.
  if (!batch.empty()) {
    ACE_Message_Block* rest = nullptr;
    if (batch.hand_off(direct_, true, cola_host_->getMsgQueue(), rest) < 0) {
      log_line(s.log, 0, "%s::svc() badalloc ERROR new MB_DATA\n", nombre_.c_str());
      detenido_ = true;
      return -1;
    }
    if (hand_over(rest, false, true) != 0) {
      log_line(s.log, 0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA HOST\n", nombre_.c_str());
      detenido_ = true;
      return -1;
    }
  }
  if (const auto status = session().status(); records > 0 && status) status->count_to_host(records, bytes);
  if (unit.kind == relay::CutKind::FramingError) {
    log_line(s.log, 0, ZUR_FRAMING_ERROR_LINE, nombre_.c_str(), static_cast<int>(unit.size),
             static_cast<int>(unit.size));
    detenido_ = true;
    return -1;
  }
  std::memmove(s.data_bytes.data(), s.data_bytes.data() + unit.offset, s.held - unit.offset);
  s.held -= unit.offset;
  return kGoOn;
}

int LocalReader::cut_into_block(ClientSession& s) {
  if (s.log && s.log->getNivel() >= 99) s.log->volcar(99, 1, s.data_bytes.data(), static_cast<int>(s.held), 0);
  // Every whole record held goes into a block now: one left behind a full
  // block would wait for the client's next bytes, for ever if none come.
  for (;;) {
    relay::RecordCutter cutter(s.data_bytes.data(), s.held, record_layout::kHeaderSize);
    size_t used = 0;
    bool full = false;
    uint64_t records = 0, bytes = 0;
    relay::CutUnit unit = cutter.next();
    for (; unit.is_unit(); unit = cutter.next()) {
      if (unit.kind == relay::CutKind::Record) {
        // A record that would take the block past MMAX opens the next one.
        if (!s.block.empty() && s.block.size() + unit.size > s.mmax) {
          full = true;
          break;
        }
        mark_record_received();
        s.block.insert(s.block.end(), s.data_bytes.begin() + unit.offset,
                       s.data_bytes.begin() + unit.offset + unit.size);
        ++records;
        bytes += unit.size;
      }
      used = unit.offset + unit.size;
    }
    if (const auto status = session().status(); records > 0 && status) status->count_to_host(records, bytes);
    if (!full && unit.kind == relay::CutKind::FramingError) {
      log_line(s.log, 0, ZUR_FRAMING_ERROR_LINE, nombre_.c_str(), static_cast<int>(unit.size),
               static_cast<int>(unit.size));
      if (!s.block.empty()) send_block(s);
      detenido_ = true;
      return -1;
    }
    std::memmove(s.data_bytes.data(), s.data_bytes.data() + used, s.held - used);
    s.held -= used;
    log_line(s.log, 10, "%s::svc()=> bloque. len=%d\n", nombre_.c_str(), static_cast<int>(s.block.size()));
    if (!full) return kGoOn;
    const int rc = send_block(s);
    if (rc != kGoOn) return rc;
  }
}

int LocalReader::send_block(ClientSession& s) {
  const char* n = nombre_.c_str();
  if (detenido_) return 0;
  if (!conexion_host_->listo()) {
    log_line(s.log, 0, "Sin conexion ");
    detenido_ = true;
    return -3;
  }
  const bool cifrar = session().encriptar;
  if (cifrar && !s.key_loaded) {
    if (block_packing::load_session_key(
            s.cifrado.cipher_pool(), session(), s.queue_deadline, [this] { return cancelled(); }, s.log, n, 100) !=
        block_packing::key_result::list) {
      detenido_ = true;
      return -1;
    }
    s.key_loaded = true;
  }

  log_line(s.log, 10, "%s::svc()=>ingreso a comprimir.\n", n);
  std::vector<block_packing::PackedUnit> units;
  const block_packing::pack_result rc = block_packing::pack(
      s.block.data(), s.block.size(), cifrar, s.compresion.compressor(), s.cifrado.cipher_pool(), units, &s.packing);
  log_line(s.log, 10, "%s::svc()=>egreso de comprimir.\n", n);
  if (rc == block_packing::pack_result::cipher_error) {
    log_line(s.log, 0, "%s::Svc() ERROR EN CIFRADO\n", n);
    detenido_ = true;
    return -1;
  }
  if (rc == block_packing::pack_result::compression_error) {
    // The records that could not be packed go plain, in their place.
    log_line(s.log, 0, "%s::svc()=>ERROR en compresion.\n", n);
  }
  s.block.clear();
  s.wait_hint = false;
  log_line(s.log, 10, "%s::svc()=>limpio variables.\n", n);
  log_line(s.log, 10, "%s::svc()=>inicializo 50k.\n", n);

  message_queue* cola = cola_host_->getMsgQueue();
  BlockList list(cola);
  for (const block_packing::PackedUnit& u : units) {
    if (cifrar && u.es_bloque) {
      log_line(s.log, 10, "%s::Svc() info luego del cifrado length %u\n", n,
               static_cast<unsigned>(u.bytes.size() - record_layout::kHeaderSize));
    }
    log_line(s.log, 10, "%s::svc()=>ptrdataBloque %d.\n", n, static_cast<int>(u.bytes.size()));
    if (!list.add(u.bytes.data(), u.bytes.size())) {
      log_line(s.log, 0, "%s::svc() badalloc ERROR new MB_DATA\n", n);
      detenido_ = true;
      return -1;
    }
    log_line(s.log, 10, "%s::svc()=>encolando (%d)\n", n, static_cast<int>(u.bytes.size()));
  }
  log_line(s.log, 10, "%s::svc()=>Q-HOST=> Count=%d, Bytes=%d", n, static_cast<int>(cola->message_count()),
           static_cast<int>(cola->message_bytes()));
  // A packed block never waits for room: a full queue ends the session.
  if (hand_over(list.take(), true, false) != 0) {
    log_line(s.log, 0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA HOST\n", n);
    detenido_ = true;
    return -1;
  }
  return kGoOn;
}

int LocalReader::drain_on_close(ClientSession& s) {
  if (!conexion_host_->listo() || s.held == 0) {
    return s.block_mode && !s.block.empty() ? send_block(s) : kGoOn;
  }
  if (s.primer && s.held >= 8 && send_first_message(s) != kGoOn) return -1;
  BlockList list(cola_host_->getMsgQueue());
  relay::RecordCutter cutter(s.data_bytes.data(), s.held, record_layout::kHeaderSize);
  for (relay::CutUnit unit = cutter.next(); unit.is_unit(); unit = cutter.next()) {
    if (unit.kind != relay::CutKind::Record) continue;
    const unsigned char* record = s.data_bytes.data() + unit.offset;
    if (!s.block_mode) {
      if (!list.add(record, unit.size)) return -1;
      continue;
    }
    if (!s.block.empty() && s.block.size() + unit.size > s.mmax && send_block(s) != kGoOn) return -1;
    s.block.insert(s.block.end(), record, record + unit.size);
  }
  s.held = 0;
  if (!list.empty() && hand_over(list.take(), true, true) != 0) return -1;
  return s.block_mode && !s.block.empty() ? send_block(s) : kGoOn;
}

int LocalReader::enqueue_record(const unsigned char* data_bytes, size_t largo) {
  BlockList list(cola_host_->getMsgQueue());
  if (!list.add(data_bytes, largo)) {
    log_line(st_wrk::instance().log, 0, "%s::svc() badalloc ERROR new MB_DATA\n", nombre_.c_str());
    return -1;
  }
  // Through the queue: the host writer turns the first message into the
  // presentation.
  return hand_over(list.take(), false, true);
}

int LocalReader::hand_over(ACE_Message_Block* blocks, bool write_now, bool wait_for_room) {
  st_wrk::instance().mark_activity();
  message_queue* cola = cola_host_->getMsgQueue();
  if (write_now && direct_) write_list_now(direct_, cola, blocks);
  if (!blocks) return 0;
  if (direct_) {
    size_t count = 0;
    for (const ACE_Message_Block* mb = blocks; mb; mb = mb->next()) ++count;
    direct_->handing_over(count);
  }
  if (!wait_for_room) {
    const ACE_Time_Value past = ACE_Time_Value::zero;  // an absolute time long past
    if (::enqueue_list(cola, blocks, &past) == 0) return 0;
  } else {
    // Waits for room as long as the session lives, in one-second slices so
    // that a stop or the end of the session is seen.
    for (;;) {
      const ACE_Time_Value plazo = deadline_from_now(1);
      if (::enqueue_list(cola, blocks, &plazo) == 0) return 0;
      if (errno != EWOULDBLOCK || cancelled()) break;
    }
  }
  release_list(cola, blocks);
  return -1;
}
