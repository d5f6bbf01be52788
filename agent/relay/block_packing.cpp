/*
 * Turns a run of whole records into compressed, and optionally ciphered, blocks behind a
 * length-and-kind header, and turns such blocks back into records. pack cuts the input into record
 * pieces and groups them into runs sized by the compression ratio learned from earlier blocks.
 * Packer compresses and ciphers each run into one block; when the result overflows kMaxPayload it
 * splits the run in two at the byte middle and packs each half again. A single record that is too
 * big goes out unchanged, and so does every piece of a run that fails to compress. unpack
 * deciphers, recognises heartbeats and decompresses within a limit. load_session_key waits for the
 * session key and installs it on codec '3'.
 */
#include "agent/relay/block_packing.h"

#include <ace/OS_NS_unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/codec/Compresion_i.h"
#include "agent/relay/record_cutter.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/session_state.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/deployment_secrets.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "qolLog.h"

namespace block_packing {

namespace {

using Piece = std::pair<size_t, size_t>;  // offset, length

// Record boundaries of a run the caller says holds whole records. A tail that
// does not cut (it should not happen) is kept as one more piece.
std::vector<Piece> record_pieces(const unsigned char* data_bytes, size_t largo) {
  std::vector<Piece> pieces;
  relay::RecordCutter cutter(data_bytes, largo, record_layout::kHeaderSize);
  relay::CutUnit unit = cutter.next();
  for (; unit.is_unit(); unit = cutter.next()) pieces.emplace_back(unit.offset, unit.size);
  // After the cutter stops, a non-empty remainder is kept as one more piece, e.g. 30 bytes with
  // the cutter stopping at 24 add (24, 6).
  if (unit.offset < largo) pieces.emplace_back(unit.offset, largo - unit.offset);
  return pieces;
}

class Packer {
 public:
  Packer(const unsigned char* data_bytes, bool cifrar, Comprime& compressor, Cifra& cipher_pool,
         std::vector<PackedUnit>& output, PackingHint* hint)
      : data_(data_bytes),
        cifrar_(cifrar),
        compressor_(compressor),
        cipher_(cipher_pool),
        output_(output),
        hint_(hint) {}

  // Packs pieces [a, b) into one block, or splits them in two by size when the
  // block would not fit its length field.
  void pack(const std::vector<Piece>& pieces, size_t a, size_t b) {
    // After a cipher error nothing more is packed; pack() then discards all of this call's output.
    if (result_ == pack_result::cipher_error || a >= b) return;
    const size_t start = pieces[a].first;
    const size_t end = pieces[b - 1].first + pieces[b - 1].second;
    // len goes in as the raw length and is read back after each call as the length of what that
    // call returned.
    int len = static_cast<int>(end - start);
    std::unique_ptr<char[]> packed = compressor_.comprimir(reinterpret_cast<const char*>(data_ + start), len, '1');
    if (!packed) {
      result_ = pack_result::compression_error;
      // These pieces go out unchanged and later ranges are still packed; the result stays
      // compression_error.
      for (size_t i = a; i < b; ++i) emit_plain(pieces[i]);
      return;
    }
    if (cifrar_) {
      packed = cipher_.cifrar(packed.get(), len, '3');
      if (!packed) {
        result_ = pack_result::cipher_error;
        return;
      }
    }
    // The ratio is learned before the size check, so an oversize result still teaches the next
    // runs to be smaller.
    learn(end - start, static_cast<size_t>(len));
    if (static_cast<size_t>(len) <= kMaxPayload) {
      emit_block(packed.get(), static_cast<size_t>(len));
      return;
    }
    // One record whose block would not fit is sent as its plain bytes.
    if (b - a == 1) {
      emit_plain(pieces[a]);
      return;
    }
    // The split goes before the first piece that starts at or past the byte middle, with at least
    // one piece on each side. E.g. pieces at 0, 100, 200 and 300, each 100 bytes long, give half =
    // 200 and m = 2, so [0,2) and [2,4) are packed.
    const size_t half = start + (end - start) / 2;
    size_t m = a + 1;
    while (m + 1 < b && pieces[m].first < half) ++m;
    pack(pieces, a, m);
    pack(pieces, m, b);
  }

  pack_result result() const { return result_; }

 private:
  void learn(size_t raw, size_t packed) {
    if (!hint_ || raw == 0) return;
    const double ratio = static_cast<double>(packed) / static_cast<double>(raw);
    // The first sample sets the ratio; each later one is averaged with it, e.g. 0.4 then 0.6 gives
    // 0.5, then 0.2 gives 0.35.
    hint_->ratio = hint_->ratio > 0 ? (hint_->ratio + ratio) / 2 : ratio;
  }

  void emit_plain(const Piece& piece) {
    PackedUnit u;
    u.bytes.assign(data_ + piece.first, data_ + piece.first + piece.second);
    output_.push_back(std::move(u));
  }

  void emit_block(const char* payload, size_t len) {
    PackedUnit u;
    u.es_bloque = true;
    u.bytes.resize(len + record_layout::kHeaderSize);
    // The kind byte tells the reader whether the payload was ciphered as well as compressed.
    block_header(len, cifrar_ ? record_layout::kBlockCiphered : record_layout::kBlockCompressed, u.bytes.data());
    std::memcpy(u.bytes.data() + record_layout::kHeaderSize, payload, len);
    output_.push_back(std::move(u));
  }

  const unsigned char* data_;
  bool cifrar_;
  Comprime& compressor_;
  Cifra& cipher_;
  std::vector<PackedUnit>& output_;
  PackingHint* const hint_;
  pack_result result_ = pack_result::ok;
};

}  // namespace

// The length field counts the payload plus the header, written as four zero-padded digits and
// converted to EBCDIC, e.g. a 95-byte payload behind a 5-byte header gives "0100".
void block_header(size_t payload, unsigned char type, unsigned char header[5]) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%4.4d", static_cast<int>(payload + record_layout::kHeaderSize));
  ascii_a_ebcdic(digits, header, record_layout::kLengthFieldSize);
  header[record_layout::kKindOffset] = type;
}

pack_result pack(const unsigned char* records, size_t largo, bool cifrar, Comprime& compressor, Cifra& cipher_pool,
                 std::vector<PackedUnit>& output, PackingHint* hint) {
  // Empty input adds nothing and reports ok.
  if (largo == 0) return pack_result::ok;
  const std::vector<Piece> pieces = record_pieces(records, largo);
  const size_t before = output.size();
  Packer packer(records, cifrar, compressor, cipher_pool, output, hint);
  // Runs of the size that the last blocks say will fit, with a margin; a run
  // that still does not fit is halved as before. Without a hint, or when the
  // whole fits, one run.
  constexpr double kMargin = 0.85;
  // E.g. a learned ratio of 0.5 gives runs of 1.7 times kMaxPayload raw bytes. Without a hint a
  // run is the whole input.
  const size_t run = hint && hint->ratio > 0 ? static_cast<size_t>(kMaxPayload * kMargin / hint->ratio) : largo;
  size_t a = 0;
  while (a < pieces.size() && packer.result() != pack_result::cipher_error) {
    // A run always takes at least one piece, even when that piece alone is larger than run.
    size_t b = a + 1;
    size_t bytes = pieces[a].second;
    while (b < pieces.size() && bytes + pieces[b].second <= run) bytes += pieces[b++].second;
    packer.pack(pieces, a, b);
    a = b;
  }
  // Output goes back to its earlier size, so on a cipher error the caller gets none of this call's
  // units.
  if (packer.result() == pack_result::cipher_error) output.resize(before);
  return packer.result();
}

unpack_result unpack(const unsigned char* block, size_t largo, bool descifrar, size_t maximum, Comprime& compressor,
                     Cifra& cipher_pool, std::vector<unsigned char>& records, size_t* deciphered_length,
                     PayloadLayout layout) {
  using record_layout::kHeaderSize;
  records.clear();
  // Anything shorter than a header cannot hold a block.
  if (largo < static_cast<size_t>(kHeaderSize)) return unpack_result::decompression_error;
  const char* payload = reinterpret_cast<const char*>(block + kHeaderSize);
  int len = static_cast<int>(largo - kHeaderSize);

  std::unique_ptr<char[]> deciphered;
  if (descifrar) {
    deciphered = cipher_pool.descifrar(payload, len, '3');
    if (!deciphered || len <= 0) return unpack_result::decipher_error;
    if (deciphered_length) *deciphered_length = static_cast<size_t>(len);
    payload = deciphered.get();
    // In the Framed layout the deciphered bytes start with their own header, which is skipped only
    // when something follows it.
    if (layout == PayloadLayout::Framed && len > kHeaderSize) {
      payload += kHeaderSize;
      len -= kHeaderSize;
    }
  }

  // A heartbeat is known by its exact length and kind byte and is never decompressed.
  if (layout == PayloadLayout::Framed && len == record_layout::kHeartbeatSize &&
      static_cast<unsigned char>(payload[record_layout::kKindOffset]) == record_layout::kHeartbeatKind) {
    return unpack_result::heartbeat;
  }

  compressor.set_limit(maximum);
  int code = Compresion_i::ERROR;
  std::unique_ptr<char[]> plain = compressor.descomprimir(payload, len, '1', &code);
  // The limit is checked before the null result, so an over-long block reports excessive_length
  // and not a decompression error.
  if (code == Compresion_i::LIMITE_EXCEDIDO) return unpack_result::excessive_length;
  if (!plain || len <= 0) return unpack_result::decompression_error;
  // records receives exactly the len bytes that the decompressor reported.
  records.assign(plain.get(), plain.get() + len);
  return unpack_result::ok;
}

// Only Record units are kept, and spans that touch are merged, so a heartbeat splits the pieces.
// E.g. records (0,10) and (10,20), a heartbeat (30,5) and a record (35,10) give (0,30) and
// (35,10).
std::vector<std::pair<size_t, size_t>> pieces_without_heartbeats(const unsigned char* data_bytes, size_t largo) {
  std::vector<Piece> pieces;
  auto add = [&pieces](size_t offset, size_t length) {
    if (length == 0) return;
    if (!pieces.empty() && pieces.back().first + pieces.back().second == offset) {
      pieces.back().second += length;
    } else {
      pieces.emplace_back(offset, length);
    }
  };
  relay::RecordCutter cutter(data_bytes, largo, record_layout::kHeaderSize);
  relay::CutUnit unit = cutter.next();
  for (; unit.is_unit(); unit = cutter.next()) {
    if (unit.kind == relay::CutKind::Record) add(unit.offset, unit.size);
  }
  // The uncut tail is kept as well, merged when it touches the last piece; an empty tail is
  // skipped.
  add(unit.offset, largo - unit.offset);
  return pieces;
}

}  // namespace block_packing

namespace block_packing {

key_result load_session_key(Cifra& cipher_pool, const relay::SessionState& session, int seconds_count,
                            const std::function<bool()>& cancelled, QOL::qolLog* log, const char* nombre,
                            int trace_level) {
  // Without loaded secrets no key can exist, so the wait is not even started.
  if (!secrets_value().loaded_count) {
    log_line(log, 0, "%s::svc()=>ERROR el host pide cifrado y no hay secretos (ZURBEX.key): fin de la sesion\n",
             nombre);
    return key_result::without_secrets;
  }
  const relay::SessionState& w = session;
  constexpr int kSlicesPerSecond = 10;
  // Polls every 100 ms for up to seconds_count seconds, e.g. 3 seconds make 30 slices. cancelled
  // is checked on each slice, and a trace line gives the whole seconds elapsed. An already defined
  // key means no wait.
  for (int slice = 0; !w.key_defined(); ++slice) {
    if (cancelled && cancelled()) return key_result::cancelled;
    if (slice >= seconds_count * kSlicesPerSecond) {
      log_line(log, 0, "%s::svc()=>ERROR sin clave de sesion para cifrar: fin de la sesion\n", nombre);
      return key_result::without_key;
    }
    if (slice % kSlicesPerSecond == 0) log_line(log, trace_level, "comparacion %d", slice / kSlicesPerSecond);
    ACE_OS::sleep(ACE_Time_Value(0, 1000000 / kSlicesPerSecond));
  }
  const platform::SecretBytes<32> clave = w.clave_sesion();
  Cifrado_i* aes = cipher_pool.find_codec('3');
  // The key goes on codec '3', the one that pack uses for cifrar; a missing codec or a rejected
  // key ends the session like a missing key.
  if (!aes || aes->set_clave(clave.data(), static_cast<int>(clave.size()), 0) != 0) {
    log_line(log, 0, "%s::svc()=>ERROR sin clave de sesion para cifrar: fin de la sesion\n", nombre);
    return key_result::without_key;
  }
  log_line(log, 400, "%s::svc() clave de encripcion.\n", nombre);
  return key_result::list;
}

}  // namespace block_packing
