// Deciphers arbitrary bytes with a fixed AES-256 key and IV, as the host reader
// does with a host block. A block that deciphers must encipher back to the very
// same bytes (CBC with PKCS #7 padding is a bijection on valid blocks); nothing
// may crash, throw or leak.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Cifrado_aes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::array<uint8_t, 16> kIv = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                              0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  static const std::array<uint8_t, 32> kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  Cifrado_Pool pool;
  auto* aes = static_cast<Cifrado_aes*>(pool.cipher_pool().find_codec('3'));
  aes->set_iv(kIv);
  aes->set_clave(kKey.data(), static_cast<int>(kKey.size()), 0);

  int len = static_cast<int>(size);
  int rc = 0;
  std::unique_ptr<char[]> plain = pool.cipher_pool().descifrar(reinterpret_cast<const char*>(data), len, '3', &rc);
  if (!plain) {
    if (len != 0 || rc != Cifrado_i::ERROR_LIBRERIA) __builtin_trap();
    return 0;
  }
  if (size % 16 != 0 || static_cast<size_t>(len) >= size) __builtin_trap();
  std::unique_ptr<char[]> sealed = pool.cipher_pool().cifrar(plain.get(), len, '3');
  if (!sealed || static_cast<size_t>(len) != size || std::memcmp(sealed.get(), data, size) != 0) {
    __builtin_trap();
  }
  return 0;
}
