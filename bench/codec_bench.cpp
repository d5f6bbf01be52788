// Throughput of the block codecs on the blocks the agent packs: 50000 bytes of
// plain-stream records (4 EBCDIC length digits, then contents of text and
// digits). Reports bytes per second of the 50000-byte plain block.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Cifrado_aes.h"
#include "agent/codec/Compresion_Pool.h"
#include "libqol-1.0/text_utils.h"

namespace {

// Every benchmark works on one block of exactly this many bytes, and byte rates count these bytes
// even where the packed or sealed form is shorter.
constexpr size_t kBlockSize = 50000;

// Records as a client sends them: an order-like text with accounts, prices and
// quantities that vary from record to record.
std::string record_block() {
  std::string block;
  // The seed is fixed, so every run and every benchmark sees the same block; account, side, price
  // and quantity each take different bits of the state.
  unsigned lcg_state = 12345;
  for (unsigned i = 0; block.size() < kBlockSize; ++i) {
    lcg_state = lcg_state * 1103515245u + 12345u;
    char contents[256];
    const int n = std::snprintf(contents, sizeof contents,
                                "ORDEN;AGENTE=%04u;CUENTA=%08u;SIMBOLO=%s;LADO=%c;PRECIO=%u.%02u;CANT=%u;REF=%010u;",
                                1000 + i % 50, (lcg_state >> 3) % 100000000u, (i % 3 == 0) ? "BONO2030" : "ACCION01",
                                (lcg_state & 1) ? 'C' : 'V', 100 + (lcg_state >> 8) % 900, (lcg_state >> 4) % 100,
                                1 + (lcg_state >> 12) % 5000, i);
    // The length field counts one byte less than the whole record.
    char length[5];
    // Example: contents of 120 bytes make a 124-byte record whose field reads 0123, since the
    // field counts the four digits plus the contents, less one.
    std::snprintf(length, sizeof length, "%04d", n + 4 - 1);
    std::string record = std::string(length) + std::string(contents, n);
    // Converts the whole record in place, length digits included, because the same buffer is
    // passed as both source and destination.
    ascii_a_ebcdic(record.data(), &record[0], static_cast<int>(record.size()));
    block += record;
  }
  // The loop overshoots by part of a record, so cutting back truncates the last record and leaves
  // the block at exactly 50000 bytes.
  block.resize(kBlockSize);
  return block;
}

const std::string& plain_block() {
  // Built once on first use and shared by every benchmark, so building the block is never timed.
  static const std::string block = record_block();
  return block;
}

void keyed(Cifrado_Pool& pool) {
  std::array<unsigned char, 32> key{};
  // The key bytes are fixed at 1, 8, 15 and so on up to 218 for byte 31, and the IV is fixed too,
  // so both AES benchmarks run under the same key.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
  auto* aes = static_cast<Cifrado_aes*>(pool.cipher_pool().find_codec('3'));
  aes->set_iv(std::array<uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  aes->set_clave(key.data(), static_cast<int>(key.size()), 0);
}

void BM_ZlibCompress(benchmark::State& state) {
  Compresion_Pool pool;
  const std::string& block = plain_block();
  int len = 0;
  for (auto _ : state) {
    // Reset on each pass because the call may leave a new length in len; after the loop, the ratio
    // divides that last length by the 50000 input bytes.
    len = static_cast<int>(block.size());
    std::unique_ptr<char[]> out = pool.compressor().comprimir(block.data(), len, '1');
    benchmark::DoNotOptimize(out.get());
  }
  state.counters["ratio"] = static_cast<double>(len) / static_cast<double>(block.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.size());
}
BENCHMARK(BM_ZlibCompress);

void BM_ZlibDecompress(benchmark::State& state) {
  Compresion_Pool pool;
  // The limit is set before any call, and the block is packed once outside the loop, so only
  // decompression is timed.
  pool.compressor().set_limit(kBlockSize);
  const std::string& block = plain_block();
  int len = static_cast<int>(block.size());
  std::unique_ptr<char[]> packed = pool.compressor().comprimir(block.data(), len, '1');
  const int packed_len = len;
  for (auto _ : state) {
    // Each pass starts from the packed length, since the previous call may have rewritten len.
    len = packed_len;
    std::unique_ptr<char[]> out = pool.compressor().descomprimir(packed.get(), len, '1');
    if (!out) state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.size());
}
BENCHMARK(BM_ZlibDecompress);

void BM_Aes256CbcEncrypt(benchmark::State& state) {
  Cifrado_Pool pool;
  keyed(pool);
  const std::string& block = plain_block();
  for (auto _ : state) {
    int len = static_cast<int>(block.size());
    std::unique_ptr<char[]> out = pool.cipher_pool().cifrar(block.data(), len, '3');
    if (!out) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.size());
}
BENCHMARK(BM_Aes256CbcEncrypt);

void BM_Aes256CbcDecrypt(benchmark::State& state) {
  Cifrado_Pool pool;
  keyed(pool);
  const std::string& block = plain_block();
  int len = static_cast<int>(block.size());
  // Sealed once before the loop under the same key and IV, so the timed loop only deciphers; after
  // this call, len holds the sealed length.
  std::unique_ptr<char[]> sealed = pool.cipher_pool().cifrar(block.data(), len, '3');
  const int sealed_len = len;
  for (auto _ : state) {
    len = sealed_len;
    std::unique_ptr<char[]> out = pool.cipher_pool().descifrar(sealed.get(), len, '3');
    if (!out) state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.size());
}
BENCHMARK(BM_Aes256CbcDecrypt);

}  // namespace
