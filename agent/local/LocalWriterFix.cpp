/*
 * Runs the FIX session writer's thread. svc takes queued blocks one at a time: plain messages go
 * to the client as they are, while packed blocks are decompressed, or deciphered when the session
 * key can be loaded, and cut into records that are written one by one. PendingSend holds the
 * thread's state for the whole session: the single key attempt, a reused unpacking buffer and the
 * codec pools. Any non-data block, failed write or unpacking error ends the loop. end_thread then
 * drains the queue, half-closes the socket, stops the reader and closes the socket, in that order.
 */
#include "agent/local/LocalWriterFix.h"

#include <new>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/local/LocalReaderFix.h"
#include "agent/relay/block_packing.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"

// Working state of the writer's thread.
struct LocalWriterFix::PendingSend {
  QOL::qolLog* log = nullptr;
  bool key_loaded = false;
  // Set on the first ciphered block, so the key is waited for at most once per session, whether or
  // not the load succeeds.
  bool key_tried = false;
  std::vector<unsigned char> unpacking;  // the unpacking buffer, one per session
  Compresion_Pool compresion;
  Cifrado_Pool cifrado;
};

LocalWriterFix::LocalWriterFix(int rol, interface_conexion* conexion_host, interface_msg_queue* cola_host, int indice,
                               int /*reservado*/, SharedSettings settings, interface_msg_queue* cola_acceptor,
                               bool esMCAS)
    : LocalWriterBase("LocalWriterFix", rol, conexion_host, cola_host, indice, std::move(settings), cola_acceptor,
                      esMCAS) {}

LocalWriterFix::~LocalWriterFix() { stop_on_destroy(); }

std::unique_ptr<LocalReaderBase> LocalWriterFix::make_reader(int puerto) {
  try {
    // The reader gets the address of handle_, which is why close_socket runs only after the reader
    // has stopped.
    return std::make_unique<LocalReaderFix>(cola_host_, &handle_, rol_, conexion_host_, this, puerto, settings_);
  } catch (const std::bad_alloc& e) {
    log_line(st_wrk::instance().log, 0, "%s::Svc() badalloc Error new LocalReader %s\n", nombre_.c_str(), e.what());
  }
  return nullptr;
}

int LocalWriterFix::svc() {
  st_wrk& w = st_wrk::instance();
  const char* n = nombre_.c_str();
  log_line(w.log, 10, "%s::svc()", n);
  if (settings_->host_queue_buffer_high > 0) set_water_marks(msg_queue(), *settings_, w.log, n);
  // Reported after the water marks are set; this lets open, waiting in wait_for_thread, return on
  // the reactor thread.
  thread_activated();
  std::unique_ptr<PendingSend> e;
  try {
    e = std::make_unique<PendingSend>();
    // Capacity is reserved once here, so unpacking does not regrow the buffer for every block.
    e->unpacking.reserve(kUnpackBuffer);
  } catch (const std::bad_alloc&) {
    e.reset();
  }
  // When memory runs out the session ends at once, with the same cleanup as a normal end.
  if (!e) {
    log_line(w.log, 0, "%s::Svc() Fallo copia mb \n", n);
    end_thread(w.log);
    return -1;
  }
  e->log = w.log;
  read_deadlines();

  for (;;) {
    log_line(e->log, 10, "%s::svc()=>esperando un mensaje para monitor ROL=%c...\n", n, role_letter(rol_));
    ACE_Message_Block* mb = nullptr;
    if (!take_without_limit(mb)) break;
    log_line(e->log, 10, "%s::svc()=>mensaje recibido para monitor ROL=%c...\n", n, role_letter(rol_));
    // Any block that is not data, a hang-up included, ends the session after the DESCONECTANDO
    // line.
    if (mb->msg_type() != ACE_Message_Block::MB_DATA) {
      log_line(e->log, 0, "%s::svc()=>DESCONECTANDO\n", n);
      mb->release();
      break;
    }
    const unsigned char* data_bytes = reinterpret_cast<const unsigned char*>(mb->rd_ptr());
    const size_t largo = mb->length();
    log_line(e->log, 10, "%s::svc()=>enviando mensaje a %d...\n", n,
             largo > static_cast<size_t>(record_layout::kKindOffset) ? data_bytes[record_layout::kKindOffset] : 0);
    // A block needs a whole header with a block kind in it. Anything shorter, or of another kind,
    // is written as a plain message.
    const bool es_bloque = largo >= static_cast<size_t>(record_layout::kHeaderSize) &&
                           record_layout::is_block_kind(data_bytes[record_layout::kKindOffset]);
    const int rc = es_bloque ? write_block(*e, data_bytes, largo) : write_message(data_bytes, largo);
    mb->release();
    if (rc != 0) break;
    log_line(e->log, 10, "%s::svc()=>envio OK \n", n);
    // The loop also ends once the reader has finished or w.fuera_horario is set; both are checked
    // after each block is written.
    if (reader_->finished() || w.fuera_horario) break;
  }
  e.reset();  // frees the unpacking buffer
  end_thread(w.log);
  return 0;
}

std::vector<std::pair<size_t, size_t>> LocalWriterFix::cut_records(const unsigned char* data_bytes, size_t largo,
                                                                   bool& overflow) {
  std::vector<std::pair<size_t, size_t>> records;
  overflow = false;
  size_t offset = 0;
  // Each length field is one less than its record's size, so a field of 9 marks a 10-byte record
  // at the current offset. Heartbeats are skipped and a zero field stops the walk quietly. A tail
  // too short for a length field, or a record that runs past the end, sets overflow.
  while (offset < largo) {
    const size_t rest = largo - offset;
    if (rest >= static_cast<size_t>(record_layout::kHeartbeatSize) &&
        record_layout::is_heartbeat(data_bytes + offset)) {
      offset += record_layout::kHeartbeatSize;
      continue;
    }
    if (rest < static_cast<size_t>(record_layout::kLengthFieldSize)) {
      overflow = true;
      break;
    }
    const int field = record_layout::parse_length_field(data_bytes + offset);
    if (field == 0) break;
    const size_t size_value = static_cast<size_t>(field) + 1;
    if (size_value > rest) {
      overflow = true;
      break;
    }
    records.emplace_back(offset, size_value);
    offset += size_value;
  }
  return records;
}

int LocalWriterFix::write_block(PendingSend& e, const unsigned char* data_bytes, size_t largo) {
  const char* n = nombre_.c_str();
  const unsigned char type = data_bytes[record_layout::kKindOffset];
  const unsigned payload = static_cast<unsigned>(largo - record_layout::kHeaderSize);
  if (type == record_layout::kBlockCompressed) {
    log_line(e.log, 0, "%s::Svc() info DESCOMPRESION OK length antes %u\n", n, payload);
  } else {
    log_line(e.log, 0, "%s::Svc() info DESENCRIPCION OK length antes %u\n", n, payload);
  }
  // Kind 0x02 is deciphered when the session key can be had (waiting for it
  // at most TIME_QUEUE seconds, once per session); without it the block is
  // only decompressed, which fails for an enciphered payload.
  if (type == record_layout::kBlockCiphered && !e.key_tried) {
    e.key_tried = true;
    // Only key_result::list counts as loaded. The must_end callback lets the wait of up to
    // key_deadline_ seconds give up early when the session is ending.
    e.key_loaded = block_packing::load_session_key(
                       e.cifrado.cipher_pool(), session_, key_deadline_, [this] { return must_end(); }, e.log, n, 10) ==
                   block_packing::key_result::list;
  }
  const bool descifrar = type == record_layout::kBlockCiphered && e.key_loaded;
  // Cleared but not freed, so the reserved capacity is reused for every block.
  e.unpacking.clear();
  const block_packing::unpack_result rc = block_packing::unpack(
      data_bytes, largo, descifrar, kUnpackBuffer, e.compresion.compressor(), e.cifrado.cipher_pool(), e.unpacking);
  // A heartbeat block carries nothing for the client and is not an error.
  if (rc == block_packing::unpack_result::heartbeat) return 0;
  if (report_unpacking_failure(rc, kUnpackBuffer)) return -1;
  // An unpack that reports success but yields no bytes is also treated as a decompression error.
  if (e.unpacking.empty()) {
    log_line(e.log, 0, "%s::Svc() ERROR EN DESCOMPRESION\n", n);
    return -1;
  }
  log_line(e.log, 0, "%s::Svc() info DESCOMPRESION OK length actual %d\n", n, static_cast<int>(e.unpacking.size()));
  bool overflow = false;
  const auto records = cut_records(e.unpacking.data(), e.unpacking.size(), overflow);
  for (const auto& [since, size_value] : records) {
    log_line(e.log, 0, "%s::svc()=>data descomp 5 bytes (%u),((%d)) %d\n", n, static_cast<unsigned>(since),
             static_cast<int>(size_value) - 1, static_cast<int>(size_value));
    // A failed write ends the session: going on would lose the rest of the
    // block and might leave the client half a message.
    if (escribir(e.unpacking.data() + since, size_value, false) != 0) return -1;
  }
  // The records before the one that overflowed have already been written. The overflow is logged,
  // and the session goes on with the next block.
  if (overflow) {
    log_line(e.log, 0, "%s::svc()=>ERROR registro excede el bloque descomprimido (%d)\n", n,
             static_cast<int>(e.unpacking.size()));
  } else if (records.empty() || records.back().first + records.back().second < e.unpacking.size()) {
    log_line(e.log, 300, "%s::svc()=>salimos largo es cero\n", n);
  }
  return 0;
}

int LocalWriterFix::write_message(const unsigned char* data_bytes, size_t largo) {
  log_line(st_wrk::instance().log, 0, "%s::Svc() data sin comprimir\n", nombre_.c_str());
  // two_blanks true selects the form of the error line used for single messages.
  return escribir(data_bytes, largo, true);
}

void LocalWriterFix::end_thread(QOL::qolLog* log) {
  ACE_Message_Block* mb = nullptr;
  ACE_Time_Value ya = ACE_Time_Value::zero;
  while (!msg_queue()->is_empty() && getq(mb, &ya) != -1) mb->release();
  // Half-closes first so the client sees the end of the stream. The reader is stopped before the
  // close, because it reads through handle_.
  peer().close_writer();
  if (reader_) reader_->detener();
  close_socket();
  log_line(log, 10, "%s::svc()=>FIN", nombre_.c_str());
}
