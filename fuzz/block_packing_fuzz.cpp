// Packs records into agent blocks and unpacks them again, as the local reader
// and the writers do. The first byte picks the check:
//  - round trip: the rest describes a stream of plain records and heartbeats
//    (3 bytes per unit: two for the size, one for the contents, which are
//    either one repeated byte or noise, so that blocks both shrink and need
//    splitting). Every unit must be framed right, every block fit its length
//    field, a record go plain only when it cannot fit a block alone, and the
//    units, blocks unpacked, must give back the stream byte for byte;
//  - unpacking: the rest is a block as a peer might send it. Unpacking must
//    never produce more than its limit, and a heartbeat-free reading of the
//    same bytes must cover them exactly, leaving out only heartbeats.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Cifrado_aes.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/relay/block_packing.h"
#include "agent/relay/record_layout.h"
#include "libqol-1.0/text_utils.h"

namespace {

using Bytes = std::vector<unsigned char>;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// About four MMAX of records; the stream may pass it by its last record.
constexpr size_t kMaxStream = 200000;
constexpr size_t kUnpackLimit = 50000;

struct Codecs {
  Codecs() {
    auto* aes = dynamic_cast<Cifrado_aes*>(cifrado.cipher_pool().find_codec('3'));
    std::array<uint8_t, 16> iv{};
    for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(i + 1);
    aes->set_iv(iv);
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 7);
    aes->set_clave(key, 32, 0);
  }
  Compresion_Pool compresion;
  Cifrado_Pool cifrado;
};

Codecs& codecs() {
  static Codecs* shared = new Codecs();
  return *shared;
}

// A plain record of `size` bytes (6..10000) whose kind byte is never a block
// kind: repeated `fill`, or noise from `seed`.
void append_record(Bytes& stream, size_t size, unsigned char fill, bool noise) {
  const size_t at = stream.size();
  stream.resize(at + size);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%4.4d", static_cast<int>(size - 1));
  ascii_a_ebcdic(digits, stream.data() + at, record_layout::kLengthFieldSize);
  uint32_t state = 0x9E3779B9u ^ fill;
  for (size_t i = at + record_layout::kLengthFieldSize; i < at + size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    stream[i] = noise ? static_cast<unsigned char>(state) : fill;
  }
  stream[at + record_layout::kKindOffset] = 0xC1;
}

Bytes describe_stream(const uint8_t* spec, size_t size) {
  Bytes stream;
  for (size_t i = 0; i + 3 <= size && stream.size() < kMaxStream; i += 3) {
    const unsigned value = (static_cast<unsigned>(spec[i]) << 8) | spec[i + 1];
    if (value % 17 == 0) {
      stream.insert(stream.end(), record_layout::kHeartbeat, record_layout::kHeartbeat + record_layout::kHeartbeatSize);
      continue;
    }
    const size_t record_size = 6 + value % (record_layout::kMaxRecordSize - 5);
    append_record(stream, record_size, spec[i + 2], (spec[i + 2] & 1) != 0);
  }
  return stream;
}

void round_trip(bool cipher, const uint8_t* spec, size_t size) {
  const Bytes stream = describe_stream(spec, size);
  Codecs& c = codecs();
  std::vector<block_packing::PackedUnit> units;
  const block_packing::pack_result rc = block_packing::pack(stream.data(), stream.size(), cipher,
                                                            c.compresion.compressor(), c.cifrado.cipher_pool(), units);
  check(rc == block_packing::pack_result::ok);
  Bytes back;
  for (const block_packing::PackedUnit& u : units) {
    check(u.bytes.size() >= static_cast<size_t>(record_layout::kHeaderSize));
    check(static_cast<size_t>(largo_registro(u.bytes.data())) == u.bytes.size());
    if (!u.es_bloque) {
      // Only a record that alone packs beyond a block goes plain.
      check(!record_layout::is_block_kind(u.bytes[record_layout::kKindOffset]));
      check(u.bytes.size() > block_packing::kMaxPayload - 64);
      back.insert(back.end(), u.bytes.begin(), u.bytes.end());
      continue;
    }
    check(u.bytes.size() <= static_cast<size_t>(record_layout::kMaxLengthValue));
    check(u.bytes[record_layout::kKindOffset] ==
          (cipher ? record_layout::kBlockCiphered : record_layout::kBlockCompressed));
    // What the host gets: the payload, deciphered, is the compressed records
    // (a block may carry the whole stream when it packs small).
    Bytes records;
    const block_packing::unpack_result out =
        block_packing::unpack(u.bytes.data(), u.bytes.size(), cipher, stream.size(), c.compresion.compressor(),
                              c.cifrado.cipher_pool(), records, nullptr, block_packing::PayloadLayout::Bare);
    check(out == block_packing::unpack_result::ok);
    back.insert(back.end(), records.begin(), records.end());
  }
  check(back == stream);
}

void unpack(bool cipher, bool bare, const uint8_t* block, size_t size) {
  if (size < static_cast<size_t>(record_layout::kHeaderSize)) return;
  // An exactly sized copy, so any read past the end is caught.
  const Bytes bytes(block, block + size);
  Codecs& c = codecs();
  Bytes records;
  size_t deciphered = 0;
  const block_packing::unpack_result rc = block_packing::unpack(
      bytes.data(), bytes.size(), cipher, kUnpackLimit, c.compresion.compressor(), c.cifrado.cipher_pool(), records,
      &deciphered, bare ? block_packing::PayloadLayout::Bare : block_packing::PayloadLayout::Framed);
  check(records.size() <= kUnpackLimit);
  if (rc != block_packing::unpack_result::ok) check(records.empty());

  // Heartbeats left out of the same bytes: the pieces are in order, inside
  // the buffer, and every gap between them is exactly one or more heartbeats.
  const auto pieces = block_packing::pieces_without_heartbeats(bytes.data(), bytes.size());
  size_t at = 0;
  for (const auto& piece : pieces) {
    check(piece.first >= at && piece.second > 0 && piece.first + piece.second <= bytes.size());
    for (; at < piece.first; at += record_layout::kHeartbeatSize) {
      check(at + record_layout::kHeartbeatSize <= piece.first && record_layout::is_heartbeat(bytes.data() + at));
    }
    at = piece.first + piece.second;
  }
  for (; at < bytes.size(); at += record_layout::kHeartbeatSize) {
    check(at + record_layout::kHeartbeatSize <= bytes.size() && record_layout::is_heartbeat(bytes.data() + at));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size == 0 || size > (1u << 16)) return 0;
  const uint8_t mode = input[0];
  const bool cipher = (mode & 1) != 0;
  if ((mode & 2) == 0) {
    round_trip(cipher, input + 1, size - 1);
  } else {
    unpack(cipher, (mode & 4) != 0, input + 1, size - 1);
  }
  return 0;
}
