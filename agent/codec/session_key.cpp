#include "agent/codec/session_key.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <algorithm>
#include <cstring>

namespace codec {

std::array<uint8_t, 32> session_key(const std::string& semilla, const char fecha[6]) {
  constexpr size_t kBufferSize = 16;
  constexpr size_t kDateLength = 6;
  uint8_t buffer[kBufferSize] = {};
  // The text stops at its first NUL, as "%s" does, and never past 15 bytes, so
  // a text longer than 9 characters can neither overflow nor drop the final NUL.
  size_t used = std::min(std::strlen(semilla.c_str()), kBufferSize - 1);
  std::memcpy(buffer, semilla.data(), used);
  for (size_t i = 0; i < kDateLength && fecha[i] != '\0' && used < kBufferSize - 1; ++i) {
    buffer[used++] = static_cast<uint8_t>(fecha[i]);
  }

  CryptoPP::Weak::MD5 md5;
  uint8_t digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  md5.CalculateDigest(digest, buffer, kBufferSize);
  std::array<uint8_t, 32> clave{};
  std::memcpy(clave.data(), digest, sizeof digest);
  std::memcpy(clave.data() + sizeof digest, digest, sizeof digest);
  return clave;
}

}  // namespace codec
