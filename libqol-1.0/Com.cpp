/*
 * Sends byte segments that belong to the caller through enviar_, after optional compression and
 * then ciphering chosen by the two codes. set_puntero starts a new list when cont is 0 and
 * otherwise appends. clean drops the list and resets both codes to '0'. With several segments and
 * both codes '0', send_in_parts gathers pieces straight from the segments. Otherwise content
 * yields one block, which after coding goes out in pieces of at most MAX_PIEZA bytes. The segments
 * must stay valid until the send returns.
 */
#include "Com.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "libqol-1.0/log_line.h"
#include "qolLog.h"

namespace QOL {

namespace {
constexpr int kTraceLevel = 75;
constexpr int kDumpLevel = 99;
}  // namespace

// The codecs are owned here and may be null; then only sends with both codes '0' can work.
Com::Com(int rol_, std::unique_ptr<ChannelCodecs> codecs_) : codecs(std::move(codecs_)), rol(rol_) {}

Com::~Com() {
  log_line(log, kTraceLevel, "%s Com::~Com ...\n", nombre);
  clean();
  log_line(log, kTraceLevel, "%s Com::~Com=>OK\n", nombre);
}

// Copies at most sizeof nombre minus one characters and always ends with a null; a null name
// becomes empty.
void Com::set_name(const char* fresh) { std::snprintf(nombre, sizeof nombre, "%s", fresh ? fresh : ""); }

void Com::set_log(qolLog* fresh) { attach_log(log, fresh); }

int Com::set_puntero(const char* data_bytes, int len, int cont) {
  log_line(log, kTraceLevel, "%s Com::set_puntero(len=%d, cont=%d)\n", nombre, len, cont);
  // cont 0 starts a new message, so earlier segments and the codes are dropped even when the new
  // segment is then rejected.
  if (cont == 0) clean();
  // A negative length, or null bytes with a positive length, is refused; null with length 0 is
  // kept as an empty segment.
  if (len < 0 || (data_bytes == nullptr && len > 0)) return -1;
  segmentos.push_back(Segment{data_bytes, static_cast<uint32_t>(len)});
  return 0;
}

void Com::clean() {
  if (log) {
    log->escribir(kTraceLevel, "%s Com::clean() size=%d\n", nombre, static_cast<int>(segmentos.size()));
    log->escribir(kTraceLevel, "%s Com::clean() header => init\n", nombre);
  }
  // Segments only reference the owner's bytes; there is nothing to free.
  segmentos.clear();
  // Both codes '0' mean the bytes are sent as they are.
  codes[0] = '0';
  codes[1] = '0';
  log_line(log, kTraceLevel, "%s Com::clean() header=>init=>OK\n", nombre);
}

bool Com::content(const char*& data_bytes, int& largo, std::vector<char>& together) const {
  // A single segment is used in place without copying. Otherwise every segment is copied into
  // together, which must outlive the use of data_bytes.
  if (segmentos.size() == 1) {
    data_bytes = segmentos[0].data_bytes;
    largo = static_cast<int>(segmentos[0].largo);
    return true;
  }
  size_t total = 0;
  for (const Segment& s : segmentos) total += s.largo;
  // A total above INT_MAX cannot be held in the int length, so it is refused.
  if (total > static_cast<size_t>(INT_MAX)) return false;
  together.reserve(total);
  for (const Segment& s : segmentos) together.insert(together.end(), s.data_bytes, s.data_bytes + s.largo);
  data_bytes = together.data();
  largo = static_cast<int>(total);
  return true;
}

int Com::enviar(int modo, int seconds_count) {
  log_line(log, kTraceLevel, "%s Com::enviar()\n", nombre);
  // Only modo 1 is handled; any other value returns -1.
  if (modo != 1) {
    log_line(log, 0, "%s Com::enviar()=>ERROR modo=%d\n", nombre, modo);
    return -1;
  }
  // Several uncoded segments are sent from their own memory instead of being joined first.
  if (segmentos.size() > 1 && codes[0] == '0' && codes[1] == '0') {
    size_t total = 0;
    for (const Segment& s : segmentos) total += s.largo;
    if (total > static_cast<size_t>(INT_MAX)) return -1;
    return send_in_parts(total, seconds_count);
  }
  const char* data_bytes = nullptr;
  int largo = 0;
  std::vector<char> together;
  if (!content(data_bytes, largo, together)) return -1;

  // input keeps the length before coding for the log line below; largo is what is sent.
  const int input = largo;
  // Codes '0' leave the bytes as they are: they go out from where they lie.
  std::unique_ptr<char[]> buffer;
  const char* output = data_bytes;
  if (codes[0] != '0' || codes[1] != '0') {
    if (!codecs) {
      log_line(log, 0, "%s Com::enviar()=>ERROR sin codecs para %c%c\n", nombre, codes[0], codes[1]);
      return -1;
    }
    buffer = codecs->comprimir(data_bytes, largo, codes[0]);
    if (buffer && codes[1] != '0') buffer = codecs->cifrar(buffer.get(), largo, codes[1]);
    if (!buffer) {
      log_line(log, kTraceLevel, "%s Com::enviar()=> ZIP => longitud=%d\n", nombre, largo);
      return -1;
    }
    output = buffer.get();
  }
  if (log) {
    log->escribir(kTraceLevel, "%s Com::enviar()=> ZIP => longitud=%d\n", nombre, largo);
    log->escribir(kTraceLevel, "%s Com::enviar()=>LONG ENTRADA=%d => COMPRESION => LONG =%d", nombre, input, largo);
    // The dump happens only when the log level is 99 or more.
    if (largo > 0 && log->getNivel() > kDumpLevel - 1) log->volcar(kDumpLevel, 1, output, largo, 0);
  }

  int sent = 0;
  while (sent < largo) {
    // Example: largo = 2 * MAX_PIEZA + 10 goes out as two full pieces and one of 10 bytes.
    const int piece = largo - sent > MAX_PIEZA ? MAX_PIEZA : largo - sent;
    const int rc = enviar_(output + sent, piece, seconds_count);
    // A zero or negative result is returned as is, and the count already sent is lost. A short
    // write advances by rc, so the next piece starts where it stopped.
    if (rc <= 0) return rc;
    sent += rc;
    if (log) {
      log->escribir(kTraceLevel, "%s Com::enviar() ENVIADO=%d RESTANTE=%d TOTAL=%d\n", nombre, sent, largo - sent,
                    largo);
    }
  }
  log_line(log, kTraceLevel, "%s Com::enviar() RC=%d\n", nombre, sent);
  return sent;
}

int Com::send_in_parts(size_t total, int seconds_count) {
  const int largo = static_cast<int>(total);
  if (log) {
    log->escribir(kTraceLevel, "%s Com::enviar()=> ZIP => longitud=%d\n", nombre, largo);
    log->escribir(kTraceLevel, "%s Com::enviar()=>LONG ENTRADA=%d => COMPRESION => LONG =%d", nombre, largo, largo);
    if (largo > 0 && log->getNivel() > kDumpLevel - 1) {
      for (const Segment& s : segmentos) {
        if (s.largo > 0) log->volcar(kDumpLevel, 1, s.data_bytes, static_cast<int>(s.largo), 0);
      }
    }
  }
  // Pieces of at most MAX_PIEZA bytes, each gathered from the parts it
  // covers; a part may end one piece and start the next.
  size_t part = 0;
  size_t offset = 0;
  int sent = 0;
  while (sent < largo) {
    piece_.clear();
    int in_piece = 0;
    while (in_piece < MAX_PIEZA && part < segmentos.size()) {
      const Segment& s = segmentos[part];
      // take is bounded by what the segment still holds and by the room left in the piece.
      // Example: segments of 3 and 5 bytes with room for 4 give pieces of 3+1 and 4.
      const size_t take = std::min<size_t>(s.largo - offset, static_cast<size_t>(MAX_PIEZA - in_piece));
      // Empty segments give take 0 and add no buffer; the offset check below then moves past them.
      if (take > 0) piece_.push_back(platform::ConstBuffer{s.data_bytes + offset, take});
      in_piece += static_cast<int>(take);
      offset += take;
      if (offset == s.largo) {
        ++part;
        offset = 0;
      }
    }
    // piece_ is a member cleared for each piece, so its storage is reused across pieces and sends.
    const int rc = send_parts_(piece_.data(), piece_.size(), in_piece, seconds_count);
    if (rc <= 0) return rc;
    sent += rc;
    if (log) {
      log->escribir(kTraceLevel, "%s Com::enviar() ENVIADO=%d RESTANTE=%d TOTAL=%d\n", nombre, sent, largo - sent,
                    largo);
    }
  }
  log_line(log, kTraceLevel, "%s Com::enviar() RC=%d\n", nombre, sent);
  return sent;
}

// Joins the listed buffers into one temporary vector and hands it to enviar_ in a single call.
int Com::send_parts_(const platform::ConstBuffer* parts, size_t count, int len, int seconds_count) {
  std::vector<char> joined;
  joined.reserve(static_cast<size_t>(len));
  for (size_t i = 0; i < count; ++i) {
    const char* data_bytes = static_cast<const char*>(parts[i].data);
    joined.insert(joined.end(), data_bytes, data_bytes + parts[i].size);
  }
  return enviar_(joined.data(), len, seconds_count);
}

int Com::set_clave(const unsigned char* bytes, int len) {
  // The same rule as set_puntero: null bytes are accepted only with length 0.
  if (len < 0 || (bytes == nullptr && len > 0)) return -1;
  clave.Assign(bytes, static_cast<size_t>(len));
  return 0;
}

int Com::set_cipher_key(const unsigned char* bytes, int len, char code) {
  // Without codecs no cipher key can be set, and -1 is returned.
  if (!codecs) return -1;
  return codecs->set_cipher_key(bytes, len, code);
}

}  // namespace QOL
