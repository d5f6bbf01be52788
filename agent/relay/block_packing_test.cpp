/*
 * Tests the block packer and unpacker by round trips: records are packed, each unit's framing is
 * checked, blocks are deciphered and decompressed by hand with the same codec pools, and the bytes
 * that come back must equal the records given. Codecs supplies a fresh compression pool and cipher
 * pool, with cipher '3' keyed only when asked. Table-driven cases cover splitting large runs,
 * packing hints that are too hopeful or too gloomy, a record too big for any block, enciphering
 * without a key, the host's Framed and Bare payload layouts, and heartbeats at record boundaries.
 */
#include "agent/relay/block_packing.h"

#include <gtest/gtest.h>

#include <memory>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Cifrado_aes.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/test_records.h"

namespace {

using test_records::Bytes;

// One compression pool and one cipher pool for a test. With `keyed`, cipher '3' gets a fixed IV
// and a 32-byte key whose byte i is i * 7, so the packer and the hand-made deciphering below work
// with the same key.
class Codecs {
 public:
  explicit Codecs(bool keyed) {
    if (!keyed) return;
    // A keyed Codecs relies on the pool's codec '3' being a Cifrado_aes, since the cast's result
    // is used directly.
    auto* aes = dynamic_cast<Cifrado_aes*>(cifrado.cipher_pool().find_codec('3'));
    aes->set_iv(std::array<uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 7);
    aes->set_clave(key, 32, 0);
  }
  Compresion_Pool compresion;
  Cifrado_Pool cifrado;
};

// Packs `records`, checks every unit's framing, and returns what a reader of
// the units gets back: blocks unpacked, plain records as they are.
Bytes pack_and_unpack(const Bytes& records, bool cipher, std::vector<block_packing::PackedUnit>& units,
                      block_packing::PackingHint* hint = nullptr) {
  // One Codecs serves both the packing and the unpacking below, so both sides use the same key.
  Codecs codecs(cipher);
  EXPECT_EQ(block_packing::pack(records.data(), records.size(), cipher, codecs.compresion.compressor(),
                                codecs.cifrado.cipher_pool(), units, hint),
            block_packing::pack_result::ok);
  Bytes back;
  for (const auto& u : units) {
    // A block's length field tops out at 9999. A plain unit may reach 10000 bytes, the size of the
    // big record in the test further down.
    EXPECT_LE(u.bytes.size(), u.es_bloque ? 9999u : 10000u);
    // Every unit, block or plain, must carry its own exact size in its leading length field, so
    // that a reader can cut the units apart.
    EXPECT_EQ(static_cast<size_t>(largo_registro(u.bytes.data())), u.bytes.size()) << "unit framing";
    if (!u.es_bloque) {
      test_records::append(back, u.bytes);
      continue;
    }
    // Byte 4 is the block kind: 0x02 for compressed and enciphered, 0x01 for compressed only.
    EXPECT_EQ(u.bytes[4], cipher ? 0x02 : 0x01);
    Bytes payload(u.bytes.begin() + 5, u.bytes.end());
    // Steps run in the reverse order of packing: decipher with '3', then decompress with '1'. Each
    // codec call leaves the output length in `len`, and that value is used to copy its result.
    if (cipher) {
      int len = static_cast<int>(payload.size());
      auto plain = codecs.cifrado.cipher_pool().descifrar(reinterpret_cast<const char*>(payload.data()), len, '3');
      EXPECT_TRUE(plain);
      // When deciphering fails, the bytes recovered so far are returned, and the caller's
      // comparison then fails.
      if (!plain) return back;
      payload.assign(plain.get(), plain.get() + len);
    }
    int len = static_cast<int>(payload.size());
    auto plain = codecs.compresion.compressor().descomprimir(reinterpret_cast<const char*>(payload.data()), len, '1');
    EXPECT_TRUE(plain);
    if (plain) back.insert(back.end(), plain.get(), plain.get() + len);
  }
  return back;
}

}  // namespace

// Each case checks three things: the round trip, the least number of blocks, and the exact number
// of plain units. For the random cases, about 100 x 500 = 50000 bytes that barely compress cannot
// fit in fewer than 5 payloads of at most 9994 bytes.
TEST(BlockPacking, PackedRecordsComeBackUnchangedAndInOrder) {
  struct Case {
    const char* what;
    Bytes records;
    bool cipher;
    size_t min_blocks, plain_units;
    double hint;  // what earlier blocks taught the packer; 0: nothing
  } cases[] = {
      {"a few small records: one block", test_records::stream(20, 20, 200, 1), false, 1, 0, 0},
      {"enciphered", test_records::stream(20, 20, 200, 2), true, 1, 0, 0},
      // Random bytes barely compress: 50000 of them cannot fit one block.
      {"a full MMAX of random records is split", test_records::stream(100, 300, 700, 3), false, 5, 0, 0},
      {"split and enciphered", test_records::stream(100, 300, 700, 4), true, 5, 0, 0},
      {"cut ahead by what the last blocks taught", test_records::stream(100, 300, 700, 8), true, 5, 0, 1.0},
      {"a hint far too hopeful: runs are still halved until they fit", test_records::stream(100, 300, 700, 9), true, 5,
       0, 0.01},
      {"a hint far too gloomy: only smaller blocks", test_records::stream(40, 20, 200, 10), false, 2, 0, 20.0},
  };
  for (const auto& c : cases) {
    std::vector<block_packing::PackedUnit> units;
    block_packing::PackingHint hint{c.hint};
    // The hint is passed only when the case gives one. Otherwise the packer gets nullptr and has
    // nothing to learn from or update.
    const Bytes back = pack_and_unpack(c.records, c.cipher, units, c.hint > 0 ? &hint : nullptr);
    EXPECT_TRUE(back == c.records) << c.what;
    size_t blocks = 0, plain = 0;
    for (const auto& u : units) (u.es_bloque ? blocks : plain)++;
    EXPECT_GE(blocks, c.min_blocks) << c.what;
    EXPECT_EQ(plain, c.plain_units) << c.what;
    // When given a hint, the packer must overwrite the ratio with what it measured on these
    // blocks. An unchanged value would mean it learned nothing.
    if (c.hint > 0) {
      EXPECT_NE(hint.ratio, c.hint) << c.what << ": the packer learns from these blocks";
    }
  }
}

// The 10000-byte noise record stays above kMaxPayload even once compressed, so it must go out
// plain. The three small records on each side of it go into separate blocks, and all units keep
// their order.
TEST(BlockPacking, ARecordTooBigForABlockGoesPlainBetweenItsNeighbours) {
  Bytes records = test_records::stream(3, 30, 60, 5);
  const Bytes big = test_records::record(10000, 6, nullptr, true);  // noise: packs to more than 9994 bytes
  test_records::append(records, big);
  test_records::append(records, test_records::stream(3, 30, 60, 7));

  std::vector<block_packing::PackedUnit> units;
  EXPECT_TRUE(pack_and_unpack(records, false, units) == records);
  // Exactly three units come out: the big record splits the run into two blocks rather than being
  // folded into either of them.
  ASSERT_EQ(units.size(), 3u);
  EXPECT_TRUE(units[0].es_bloque);
  EXPECT_FALSE(units[1].es_bloque);
  EXPECT_TRUE(units[1].bytes == big);
  EXPECT_TRUE(units[2].es_bloque);
}

// Codecs(false) leaves cipher '3' without a key. Packing must then report cipher_error and append
// nothing; no record goes out plain instead.
TEST(BlockPacking, EncipheringWithoutAKeyFailsAndSendsNothing) {
  Codecs codecs(false);
  const Bytes records = test_records::stream(5, 20, 50, 8);
  std::vector<block_packing::PackedUnit> units;
  EXPECT_EQ(block_packing::pack(records.data(), records.size(), true, codecs.compresion.compressor(),
                                codecs.cifrado.cipher_pool(), units),
            block_packing::pack_result::cipher_error);
  EXPECT_TRUE(units.empty());
}

// Host blocks are built by hand. block_header writes the header, and the test's own pools compress
// and encipher the payloads, with each codec call leaving its output length in `len`.
TEST(BlockPacking, UnpackingHostBlocks) {
  Codecs codecs(true);
  const Bytes records = test_records::stream(10, 20, 100, 9);
  auto block_of = [&](const Bytes& payload, unsigned char kind) {
    Bytes b(5);
    block_packing::block_header(payload.size(), kind, b.data());
    test_records::append(b, payload);
    return b;
  };
  auto compressed = [&](const Bytes& plain) {
    int len = static_cast<int>(plain.size());
    auto c = codecs.compresion.compressor().comprimir(reinterpret_cast<const char*>(plain.data()), len, '1');
    return Bytes(c.get(), c.get() + len);
  };
  auto enciphered = [&](const Bytes& plain) {
    int len = static_cast<int>(plain.size());
    auto c = codecs.cifrado.cipher_pool().cifrar(reinterpret_cast<const char*>(plain.data()), len, '3');
    return Bytes(c.get(), c.get() + len);
  };
  const Bytes kind1 = block_of(compressed(records), 0x01);
  // Flipping bytes 8 and 9 damages the compressed payload past the 5-byte header. Decompression of
  // that payload is expected to fail.
  Bytes damaged = kind1;
  damaged[8] ^= 0xFF;
  damaged[9] ^= 0xFF;

  // The limit cases are records.size() and records.size() - 1, which makes the limit inclusive.
  // Kind 2 wraps the whole kind1 block: Framed drops its inner header, while Bare keeps those 5
  // bytes, so decompression fails.
  struct Case {
    const char* what;
    Bytes block;
    bool decipher;
    size_t max;
    block_packing::unpack_result expected;
    block_packing::PayloadLayout layout = block_packing::PayloadLayout::Framed;
  } cases[] = {
      {"kind 1", kind1, false, 50000, block_packing::unpack_result::ok},
      // A ciphered block from the host carries a whole block inside.
      {"kind 2 with its inner header", block_of(enciphered(kind1), 0x02), true, 50000,
       block_packing::unpack_result::ok},
      {"heartbeat payload", block_of(test_records::heartbeat(), 0x01), false, 50000,
       block_packing::unpack_result::heartbeat},
      {"ciphered heartbeat", block_of(enciphered(test_records::heartbeat()), 0x02), true, 50000,
       block_packing::unpack_result::heartbeat},
      {"one byte over the limit", kind1, false, records.size() - 1, block_packing::unpack_result::excessive_length},
      {"exactly the limit", kind1, false, records.size(), block_packing::unpack_result::ok},
      {"damaged payload", damaged, false, 50000, block_packing::unpack_result::decompression_error},
      {"not ciphered at all", kind1, true, 50000, block_packing::unpack_result::decipher_error},
      // The host's kind-3 blocks: the deciphered payload is the compressed
      // records themselves, and a heartbeat is no payload of theirs.
      {"bare kind 3", block_of(compressed(records), 0x03), false, 50000, block_packing::unpack_result::ok,
       block_packing::PayloadLayout::Bare},
      {"bare ciphered kind 3", block_of(enciphered(compressed(records)), 0x03), true, 50000,
       block_packing::unpack_result::ok, block_packing::PayloadLayout::Bare},
      {"bare keeps the first 5 deciphered bytes", block_of(enciphered(kind1), 0x03), true, 50000,
       block_packing::unpack_result::decompression_error, block_packing::PayloadLayout::Bare},
      {"bare heartbeat bytes do not decompress", block_of(test_records::heartbeat(), 0x03), false, 50000,
       block_packing::unpack_result::decompression_error, block_packing::PayloadLayout::Bare},
      {"bare over the limit", block_of(compressed(records), 0x03), false, records.size() - 1,
       block_packing::unpack_result::excessive_length, block_packing::PayloadLayout::Bare},
  };
  for (const auto& c : cases) {
    Bytes out;
    EXPECT_EQ(block_packing::unpack(c.block.data(), c.block.size(), c.decipher, c.max, codecs.compresion.compressor(),
                                    codecs.cifrado.cipher_pool(), out, nullptr, c.layout),
              c.expected)
        << c.what;
    // Only an ok result is checked against the records; for the other results the content of `out`
    // is left unchecked.
    if (c.expected == block_packing::unpack_result::ok) {
      EXPECT_TRUE(out == records) << c.what;
    }
  }
}

// The data is hb a hb b hb, and each heartbeat is 5 bytes. Record a spans 5..35 and record b spans
// 40..80, which gives the pieces {5,30} and {40,40}.
TEST(BlockPacking, HeartbeatsAtRecordBoundariesAreLeftOut) {
  const Bytes a = test_records::record(30, 1), b = test_records::record(40, 2), hb = test_records::heartbeat();
  Bytes data;
  for (const Bytes* part : {&hb, &a, &hb, &b, &hb}) test_records::append(data, *part);
  using Pieces = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(block_packing::pieces_without_heartbeats(data.data(), data.size()), (Pieces{{5, 30}, {40, 40}}));

  Bytes joined = a;
  test_records::append(joined, b);
  joined.push_back(0xF0);  // a stray tail byte is delivered, not lost
  // The adjacent records a (30 bytes) and b (40 bytes) join into one piece, and the stray byte is
  // kept too: 30 + 40 + 1 = 71 bytes from offset 0.
  EXPECT_EQ(block_packing::pieces_without_heartbeats(joined.data(), joined.size()), (Pieces{{0, 71}}));
}
