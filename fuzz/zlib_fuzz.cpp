// Decompresses arbitrary bytes as a zlib block with the relay's block limit.
// Whatever comes back must be within the limit and must survive a round trip
// through the compressor; nothing may crash, leak or hold more than the limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "agent/codec/Compresion_Pool.h"

namespace {
constexpr size_t kLimit = 50000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  Compresion_Pool pool;
  pool.compressor().set_limit(kLimit);
  int len = static_cast<int>(size);
  int rc = 0;
  std::unique_ptr<char[]> plain = pool.compressor().descomprimir(reinterpret_cast<const char*>(data), len, '1', &rc);
  if (!plain) {
    if (len != 0 || rc == Compresion_i::OK) __builtin_trap();
    return 0;
  }
  if (rc != Compresion_i::OK || static_cast<size_t>(len) > kLimit) __builtin_trap();

  const int plain_len = len;
  std::unique_ptr<char[]> packed = pool.compressor().comprimir(plain.get(), len, '1');
  if (!packed) __builtin_trap();
  std::unique_ptr<char[]> again = pool.compressor().descomprimir(packed.get(), len, '1');
  if (!again || len != plain_len || std::memcmp(again.get(), plain.get(), len) != 0) {
    __builtin_trap();
  }
  return 0;
}
