/*
 * Writes to one local client whatever its host side queues, and creates the LocalReader that
 * serves the same client's socket. The svc thread takes one message at a time. Agent blocks are
 * unpacked into their records, or under MCNG sent as they are after the records packed so far.
 * Single records are written in gathered runs, or under MCNG collected and packed into blocks that
 * leave at MMAX bytes or after TMAX ms. The host reader may also write single records straight to
 * the socket through write_now; write_lock_ and the written_ and handed_over_ counters keep those
 * writes in order with the queue.
 */
#include "agent/local/LocalWriter.h"

#include <ace/OS_NS_sys_time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <vector>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/local/LocalReader.h"
#include "agent/relay/block_packing.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/record_cutter.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/relay_queue.h"
#include "agent/relay/st_wrk.h"
#include "agent/relay/tcp_options.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "platform/sockets.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Working state of the writer's thread.
struct LocalWriter::PendingSend {
  // Defaults only; svc replaces mmax and tmax_ms from the settings before the first message is
  // taken.
  QOL::qolLog* log = nullptr;
  size_t mmax = 50000;
  int tmax_ms = 100;
  bool packs = false;  // "MCNG": records go to the client packed

  // Grows by whole records until adding one would pass mmax; a single record larger than mmax is
  // kept alone and sent on the next turn.
  std::vector<unsigned char> packet;  // records waiting to be packed
  // Set once a write to the client (or the packing that precedes it) has
  // failed: the socket can take nothing more, so nothing is flushed.
  bool failure = false;
  // True once a TMAX wait has begun at wait_start; send_packet clears it so the next turn starts a
  // fresh wait.
  bool wait_hint = false;
  Clock::time_point wait_start;
  // Only a successful load is remembered, so a failed one is tried again on the next enciphered
  // block or packet.
  bool key_loaded = false;
  Compresion_Pool compresion;
  Cifrado_Pool cifrado;
  // Kept across calls to block_packing::pack for the whole session.
  block_packing::PackingHint packing;
};

LocalWriter::LocalWriter(int rol, interface_conexion* conexion_host, interface_msg_queue* cola_host, int indice,
                         int /*reservado*/, SharedSettings settings, interface_msg_queue* cola_acceptor, bool esMCAS)
    : LocalWriterBase("LocalWriter", rol, conexion_host, cola_host, indice, std::move(settings), cola_acceptor,
                      esMCAS) {}

LocalWriter::~LocalWriter() { stop_on_destroy(); }

// Options whose setting is "0" or missing are not applied; the buffer sizes logged at the end are
// the ones the socket reports, which may differ from those asked for.
void LocalWriter::prepare_socket(QOL::qolLog* log) {
  const char* s = settings_->section.c_str();
  const TcpSettings& tcp = settings_->tcp;
  SetTcpOption(handle_, "TCP_SNDBUF", tcp.sndbuf, s, log);
  SetTcpOption(handle_, "TCP_RCVBUF", tcp.rcvbuf, s, log);
  // As a plain lookup reads them: "0" for a missing key.
  const std::string keepalive = tcp.keepalive.value_or("0");
  log_line(log, 10, "%s::open()=>TCP_KEEPALIVE=%s, TCP_SNDBUF=%s, TCP_RCVBUF=%s\n", nombre_.c_str(), keepalive.c_str(),
           tcp.sndbuf.value_or("0").c_str(), tcp.rcvbuf.value_or("0").c_str());
  if (keepalive != "0") SetKeepaliveOptions(handle_, tcp, log);
  const std::string nodelay = tcp.nodelay.value_or("0");
  if (nodelay != "0") {
    SetTcpOption(handle_, "TCP_NODELAY", tcp.nodelay, s, log);
  } else {
    log_line(log, 10, "%s::open()=>sin TCP_NODELAY=%s\n", nombre_.c_str(), nodelay.c_str());
  }
  int rcvbuf = 0, sndbuf = 0;
  platform::get_socket_option(handle_, platform::SocketOption::ReceiveBuffer, &rcvbuf);
  platform::get_socket_option(handle_, platform::SocketOption::SendBuffer, &sndbuf);
  log_line(log, 10, "%s::open()=>SO_RCVBUF=%d\n", nombre_.c_str(), rcvbuf);
  log_line(log, 10, "%s::open()=>SO_SNDBUF=%d\n", nombre_.c_str(), sndbuf);
}

std::unique_ptr<LocalReaderBase> LocalWriter::make_reader(int puerto) {
  try {
    // The reader reads through a pointer to handle_ and uses this writer as its local queue, so it
    // must be stopped before the socket is closed (end_thread keeps that order).
    return std::make_unique<LocalReader>(cola_host_, &handle_, rol_, conexion_host_, this, indice_, puerto, settings_);
  } catch (const std::bad_alloc& e) {
    log_line(st_wrk::instance().log, 0, "%s::Svc() badalloc ERROR new LocalReader %s\n", nombre_.c_str(), e.what());
  }
  return nullptr;
}

// Runs until a non-data message, a failed take or write, a stop, or the reader finishing; it
// always returns -1, and end_thread runs on every way out of the loop except a failed PendingSend
// allocation.
int LocalWriter::svc() {
  thread_activated();
  st_wrk& w = st_wrk::instance();
  std::unique_ptr<PendingSend> e;
  try {
    e = std::make_unique<PendingSend>();
  } catch (const std::bad_alloc& ex) {
    log_line(w.log, 0, "%s::Svc() badalloc ERROR new Envio %s\n", nombre_.c_str(), ex.what());
    return -1;
  }
  e->log = w.log;
  const char* n = nombre_.c_str();
  log_line(e->log, 10, "%s::svc()", n);
  read_deadlines();
  // MMAX is at least 1 byte and TMAX at least 0 ms, whatever the settings hold.
  e->mmax = static_cast<size_t>(std::max(1, settings_->mmax));
  e->tmax_ms = std::max(0, settings_->tmax);
  const std::string& rol = settings_->rol;
  // Only MCNG packs; NGMC, like any other role, writes records as they come.
  if (rol == "MCNG") {
    log_line(e->log, 300, "%s::svc() esMCNG.\n", n);
    e->packs = true;
    e->packet.reserve(e->mmax);
  } else if (rol == "NGMC") {
    log_line(e->log, 300, "%s::svc() esNGMC.\n", n);
  }

  // In the normal mode the host reader may write single records itself.
  if (!e->packs) direct_open_ = true;
  for (;;) {
    log_line(e->log, 10, "%s::svc()=>esperando un mensaje para monitor ROL=%c...\n", n, role_letter(rol_));
    // Checked before each take, so a stop is seen at most one take late; in the non-packing role
    // the take itself has no time limit.
    if (w.stop) break;
    ACE_Message_Block* mb = nullptr;
    if (!take_one(*e, mb)) break;
    // Under MCNG a take that timed out, or only sent the packet, returns no message; the loop just
    // takes again.
    if (!mb) continue;  // a packing turn with nothing new
    log_line(e->log, 10, "%s::svc()=>mensaje recibido para monitor ROL=%c...\n", n, role_letter(rol_));
    // Any message type other than data, such as a hang-up, ends the session.
    if (mb->msg_type() != ACE_Message_Block::MB_DATA) {
      log_line(e->log, 0, "%s::svc()=>DESCONECTANDO\n", n);
      mb->release();
      break;
    }
    const unsigned char* data_bytes = reinterpret_cast<const unsigned char*>(mb->rd_ptr());
    const size_t largo = mb->length();
    // The rest of a record begun by a direct write is never a block, whatever
    // its bytes look like.
    const bool block = !is_rest_of_record(mb) && largo >= static_cast<size_t>(record_layout::kHeaderSize) &&
                       record_layout::is_block_kind(data_bytes[record_layout::kKindOffset]);
    log_line(e->log, 10, "%s::svc()=>enviando mensaje a %d...\n", n, static_cast<int>(handle_));
    int rc;
    if (block) {
      rc = agent_block(*e, data_bytes, largo);
    } else if (e->packs) {
      rc = record(*e, data_bytes, largo);
    } else {
      rc = write_record_run(*e, mb);
      mb = nullptr;
    }
    // A block or a packed record counts as one message written; write_record_run has already
    // counted and released its own run, which is why it leaves mb null.
    if (mb) note_written(1);
    release_list(msg_queue(), mb);
    if (rc != 0) {
      e->failure = true;
      break;
    }
    // The writer also ends when its reader has finished, after the message in hand has been
    // handled.
    if (reader_->finished()) break;
  }
  // Whatever way the session ends, the records still waiting to be packed
  // reach the client while its socket can take them: not after a failed
  // write, nor once detener has shut the socket down.
  if (e->packs && !e->packet.empty() && !e->failure && !detener_) send_packet(*e);
  end_thread(*e);
  return -1;
}

bool LocalWriter::take_one(PendingSend& e, ACE_Message_Block*& mb) {
  const char* n = nombre_.c_str();
  mb = nullptr;
  if (!e.packs) {
    log_line(e.log, 300, "%s::svc()=>antes lectura getq sin timeout ..\n", n);
    return take_without_limit(mb);
  }

  // Packing: a block goes out when it reaches MMAX or has waited TMAX.
  if (e.packet.size() >= e.mmax) {
    // A packet at or over MMAX goes out before anything more is taken.
    log_line(e.log, 10, "%s::svc()=>supero max bloque.. %d", n, static_cast<int>(e.packet.size()));
    return send_packet(e) == 0;
  }
  const Clock::time_point ahora = Clock::now();
  long remaining_ms = e.tmax_ms;
  // TMAX is counted from the turn that began the wait, not from the first record in the packet, so
  // records wait at most TMAX however late in the wait they came.
  if (!e.wait_hint) {
    log_line(e.log, 10, "%s::svc()=>comienza espera mmax.. %d", n, e.tmax_ms);
    e.wait_hint = true;
    e.wait_start = ahora;
  } else {
    log_line(e.log, 300, "%s::svc()=>esMCNG calculo tstop..\n", n);
    const long past = std::chrono::duration_cast<std::chrono::milliseconds>(ahora - e.wait_start).count();
    // Example: TMAX 100 ms and 70 ms past gives a 30 ms take; at 100 ms or more the packet is
    // sent, or, if empty, a new wait begins.
    if (past >= e.tmax_ms) {
      log_line(e.log, 10, "%s::svc()=>supero el tiempo espera mmax.. To%d", n, static_cast<int>(past));
      if (!e.packet.empty()) return send_packet(e) == 0;
      log_line(e.log, 300, "%s::svc()=>esMCNG bloqueLen==0 espera =0..\n", n);
      e.wait_start = ahora;
      // With nothing to send, an expired wait is the turn that checks whether the session must end
      // and whether the first record came too late.
      if (must_end()) return false;
      close_if_first_record_late();
    } else {
      remaining_ms = e.tmax_ms - past;
    }
  }
  log_line(e.log, 300, "%s::svc()=>esMCNG calculo tv y getq(mb,&tv)..\n", n);
  // The take waits at least 1 ms, so a TMAX of 0 still blocks briefly instead of spinning.
  ACE_Time_Value plazo = ACE_OS::gettimeofday() + ACE_Time_Value(0, 1000 * (std::max(1L, remaining_ms)));
  if (getq(mb, &plazo) != -1) return true;
  mb = nullptr;
  // A timeout is an ordinary turn: true with no message; any other getq failure ends the session.
  if (errno == EWOULDBLOCK) return true;
  log_line(e.log, 0, "%s::svc()=>ERROR DECOLANDO %s\n", n, texto_error_sistema().c_str());
  return false;
}

int LocalWriter::record(PendingSend& e, const unsigned char* data_bytes, size_t largo) {
  const char* n = nombre_.c_str();
  log_line(e.log, 10, "%s::Svc() data sin comprimir\n", n);
  if (!e.packs) {
    if (escribir(data_bytes, largo, true) != 0) return -1;
    log_line(e.log, 10, "%s::svc()=>envio OK \n", n);
    return 0;
  }
  // Example: MMAX 2000, packet at 1900 bytes and a 200-byte record: the 1900 bytes are sent first
  // and the record starts a new packet; an empty packet takes any record whole.
  if (!e.packet.empty() && e.packet.size() + largo > e.mmax && send_packet(e) != 0) return -1;
  log_line(e.log, 10, "%s::svc()=>copio mb al bloque. len=%d lenmb=%d\n", n, static_cast<int>(e.packet.size()),
           static_cast<int>(largo));
  e.packet.insert(e.packet.end(), data_bytes, data_bytes + largo);
  log_line(e.log, 10, "%s::svc()=>copiado mb al bloque. len=%d\n", n, static_cast<int>(e.packet.size()));
  log_line(e.log, 10, "%s::svc()=> bloque. len=%d\n", n, static_cast<int>(e.packet.size()));
  return 0;
}

namespace {

bool is_single_record(const ACE_Message_Block* mb) {
  const size_t largo = mb->length();
  const unsigned char* data_bytes = reinterpret_cast<const unsigned char*>(mb->rd_ptr());
  // True for the rest of a record begun by a direct write and for anything too short or not of a
  // block kind, the same rule svc uses to tell a block from a record.
  return is_rest_of_record(mb) || largo < static_cast<size_t>(record_layout::kHeaderSize) ||
         !record_layout::is_block_kind(data_bytes[record_layout::kKindOffset]);
}

}  // namespace

int LocalWriter::write_record_run(PendingSend& e, ACE_Message_Block* mb) {
  const char* n = nombre_.c_str();
  log_line(e.log, 10, "%s::Svc() data sin comprimir\n", n);
  // The single records queued behind this one go with it in one gathered
  // write; a block, or anything else, waits for its own turn.
  relay::RelayQueue* cola = relay::relay_queue_of(msg_queue());
  // The run holds at most kRecordsPerWrite messages and, with the first one, fewer than
  // kBytesPerWrite bytes; a first record of kBytesPerWrite bytes or more goes alone.
  ACE_Message_Block* batch[kRecordsPerWrite];
  batch[0] = mb;
  size_t count = 1;
  if (cola && mb->length() < kBytesPerWrite) {
    // Only single records are gathered, so a queued block ends the run and keeps its place after
    // it.
    count += cola->take_data_run(batch + 1, kRecordsPerWrite - 1, kBytesPerWrite - mb->length(), is_single_record);
  }
  platform::ConstBuffer parts[kRecordsPerWrite];
  for (size_t i = 0; i < count; ++i) parts[i] = platform::ConstBuffer{batch[i]->rd_ptr(), batch[i]->length()};
  const int rc = locked_write(parts, count, true);
  // Linking the run lets one release_list free every message of it.
  for (size_t i = 0; i + 1 < count; ++i) batch[i]->next(batch[i + 1]);
  release_list(msg_queue(), batch[0]);
  // Counted even when the write failed, since the messages have left the queue either way.
  note_written(count);
  if (rc != 0) return -1;
  log_line(e.log, 10, "%s::svc()=>envio OK \n", n);
  return 0;
}

int LocalWriter::agent_block(PendingSend& e, const unsigned char* data_bytes, size_t largo) {
  const char* n = nombre_.c_str();
  log_line(e.log, 300, "%s::Svc() req5.tipo \n", n);
  log_line(e.log, 300, "%s::Svc() avanza 5 \n", n);
  if (e.packs) {
    // The records that came before the block go first: nothing overtakes.
    if (!e.packet.empty() && send_packet(e) != 0) return -1;
    log_line(e.log, 10, "%s=>enviando comprimido\n", n);
    // Under MCNG a block from the host goes on as it is, without the two blanks a plain record
    // gets.
    if (escribir(data_bytes, largo, false) != 0) return -1;
    log_line(e.log, 300, "%s::svc()=>enviado ..\n", n);
    return 0;
  }

  // Only a kind-2 block needs the session key; a key that cannot be loaded ends the session.
  const bool cifrado = data_bytes[record_layout::kKindOffset] == record_layout::kBlockCiphered;
  if (cifrado && !load_key(e)) return -1;
  std::vector<unsigned char> records;
  size_t deciphered = 0;
  const block_packing::unpack_result rc = block_packing::unpack(
      data_bytes, largo, cifrado, e.mmax, e.compresion.compressor(), e.cifrado.cipher_pool(), records, &deciphered);
  // The deciphered length is logged whenever deciphering itself did not fail, even if
  // decompressing then did.
  if (cifrado && rc != block_packing::unpack_result::decipher_error) {
    log_line(e.log, 0, "%s::Svc() info luego del descifrado length %u\n", n, static_cast<unsigned>(deciphered));
    log_line(e.log, 10, "%s::Svc() data comprimida %d , %d\n", n, static_cast<int>(largo),
             static_cast<int>(deciphered));
  }
  // A heartbeat block writes nothing but does not end the session.
  if (rc == block_packing::unpack_result::heartbeat) {
    log_line(e.log, 75, "%s=>latido BEX ...\n", n);
    return 0;
  }
  if (report_unpacking_failure(rc, e.mmax)) return -1;
  log_line(e.log, 300, "%s::svc()=>descomprimiendo ..\n", n);
  log_line(e.log, 50, "%s::Svc() info DESCOMPRESION OK length actual %d\n", n, static_cast<int>(records.size()));
  // One write per block, heartbeats left out.
  const auto pieces = block_packing::pieces_without_heartbeats(records.data(), records.size());
  // Heartbeats inside the block are cut out and the remaining records joined, so the client still
  // gets one write per block.
  if (pieces.size() != 1 || pieces[0].second != records.size()) {
    std::vector<unsigned char> together;
    together.reserve(records.size());
    for (const auto& [since, how_much] : pieces) {
      together.insert(together.end(), records.begin() + since, records.begin() + since + how_much);
    }
    records.swap(together);
  }
  // A block holding only heartbeats writes nothing.
  if (records.empty()) return 0;
  platform::ConstBuffer todo{records.data(), records.size()};
  if (locked_write(&todo, 1, false) != 0) return -1;
  log_line(e.log, 10, "%s::svc()=>envio OK \n", n);
  return 0;
}

bool LocalWriter::load_key(PendingSend& e) {
  if (!e.key_loaded) {
    // must_end lets a wait for the key stop when the session is ending; only key_result::list
    // counts as loaded.
    e.key_loaded = block_packing::load_session_key(
                       e.cifrado.cipher_pool(), session_, key_deadline_, [this] { return must_end(); }, e.log,
                       nombre_.c_str(), 10) == block_packing::key_result::list;
  }
  return e.key_loaded;
}

int LocalWriter::send_packet(PendingSend& e) {
  const char* n = nombre_.c_str();
  log_line(e.log, 10, "%s::svc()=>es envio.\n", n);
  // Whether to encipher is read from the session at each send.
  const bool cifrar = session_.encriptar;
  if (cifrar && !load_key(e)) {
    e.failure = true;
    return -1;
  }
  std::vector<block_packing::PackedUnit> units;
  const block_packing::pack_result rc = block_packing::pack(
      e.packet.data(), e.packet.size(), cifrar, e.compresion.compressor(), e.cifrado.cipher_pool(), units, &e.packing);
  if (rc == block_packing::pack_result::cipher_error) {
    log_line(e.log, 0, "%s::Svc() ERROR EN CIFRADO\n", n);
    e.failure = true;
    return -1;
  }
  // Records that could not be packed go plain, in their place.
  if (rc == block_packing::pack_result::compression_error) log_line(e.log, 10, "%s::svc()=>ERROR en compresion.\n", n);
  // Blocks are written as they are and plain records with their two blanks; the first failed write
  // stops the rest and marks the session as failed.
  for (const block_packing::PackedUnit& u : units) {
    if (escribir(u.bytes.data(), u.bytes.size(), !u.es_bloque) != 0) {
      e.failure = true;
      return -1;
    }
  }
  // The packet is kept on any failure; failure then stops svc from trying to flush it again.
  e.packet.clear();
  e.wait_hint = false;
  log_line(e.log, 10, "%s::svc()=>limpio variables.\n", n);
  log_line(e.log, 10, "%s::svc()=>inicializo %d.\n", n, 0);
  return 0;
}

void LocalWriter::note_written(size_t blocks) {
  // Once more messages are counted written than were handed over, direct writes are closed for
  // good, since write_now refuses while direct_broken_ is set.
  if ((written_ += blocks) > handed_over_) direct_broken_ = true;
}

int LocalWriter::locked_write(platform::ConstBuffer* parts, size_t count, bool two_blanks) {
  // The same lock write_now tries, so a direct write never lands in the middle of one from the
  // queue.
  std::lock_guard<std::mutex> guard(write_lock_);
  return write_parts(parts, count, two_blanks);
}

namespace {

// Records begun in the first `length` bytes of the parts, each of which holds
// whole records one after the other: a record the write cut counts here, its
// rest goes through the queue.
uint64_t records_begun(const platform::ConstBuffer* parts, size_t count, size_t length) {
  // Example: one 100-byte part holding records of 40 and 60 bytes, cut at 50: the first record is
  // a whole unit and the second begun at offset 40, giving 2; units of kinds other than Record are
  // not counted.
  uint64_t records = 0;
  for (size_t i = 0; i < count && length > 0; ++i) {
    const size_t in_part = std::min(length, parts[i].size);
    relay::RecordCutter cutter(static_cast<const unsigned char*>(parts[i].data), in_part, record_layout::kHeaderSize);
    relay::CutUnit unit = cutter.next();
    for (; unit.is_unit(); unit = cutter.next()) {
      if (unit.kind == relay::CutKind::Record) ++records;
    }
    // Bytes left over after the last whole unit are a record the cut began.
    if (unit.offset < in_part) ++records;
    length -= in_part;
  }
  return records;
}

}  // namespace

size_t LocalWriter::write_now(const platform::ConstBuffer* parts, size_t count, bool) {
  // Never waits: a client that reads slowly must not hold the host reader.
  if (!direct_open_ || direct_broken_ || detener_ || fin_host_ || st_wrk::instance().stop) return 0;
  // The lock is only tried; while the writer thread holds it, nothing is written here.
  std::unique_lock<std::mutex> writing(write_lock_, std::try_to_lock);
  // Queued messages still waiting to be written must go before any direct write, or records would
  // overtake them.
  if (!writing.owns_lock() || handed_over_ != written_) return 0;
  long rc;
  ACE_HANDLE handle;
  {
    // The handle stays valid while its lock is held (cerrar_socket).
    std::lock_guard<std::mutex> socket(socket_lock_);
    handle = handle_;
    if (!direct_open_ || handle == ACE_INVALID_HANDLE) return 0;
    rc = platform::send_available(handle, parts, count);
  }
  // Zero tells the caller nothing went out, so the whole record takes the queue's path; a part
  // write returns how many bytes went.
  if (rc <= 0) return 0;  // full, or failed: the queue's path meets it
  // Counts only what actually reached the socket, with a cut record counted as one.
  if (const auto status = session_.status()) {
    status->count_to_client(records_begun(parts, count, static_cast<size_t>(rc)), static_cast<uint64_t>(rc));
  }
  QOL::qolLog* log = st_wrk::instance().log;
  log_line(log, 10, "%s::svc()=>enviando mensaje a %d...\n", nombre_.c_str(), static_cast<int>(handle));
  log_line(log, 10, "%s::svc()=>envio OK \n", nombre_.c_str());
  return static_cast<size_t>(rc);
}

void LocalWriter::end_thread(PendingSend& e) {
  // Closed first, so no direct write starts while the socket is being shut down.
  direct_open_ = false;
  const char* n = nombre_.c_str();
  if (e.packs) log_line(e.log, 300, "%s::svc()=>elimino BloquePtr \n", n);
  log_line(e.log, 300, "%s::svc()=>close_writer \n", n);
  peer().close_writer();
  log_line(e.log, 300, "%s::svc()=>close_reader \n", n);
  peer().close_reader();
  log_line(e.log, 300, "%s::svc()=>LocalReader->detener \n", n);
  // The reader is stopped before close_socket, since it reads through a pointer to handle_.
  reader_->detener();
  log_line(e.log, 300, "%s::svc()=>peer close \n", n);
  close_socket();
  log_line(e.log, 10, "%s::svc()=>FIN", n);
}
