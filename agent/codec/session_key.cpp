#include "agent/codec/session_key.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <algorithm>
#include <cstring>

namespace codec {

SessionKey session_key(std::string_view semilla, const char date_text[6]) {
  constexpr size_t kBufferSize = 16;
  constexpr size_t kDateLength = 6;
  platform::SecretBytes<kBufferSize> buffer;
  // The text stops at its first NUL, as "%s" does, and never past 15 bytes, so
  // a text longer than 9 characters can neither overflow nor drop the final NUL.
  const size_t text_length = std::min(semilla.find('\0'), semilla.size());
  size_t used = std::min(text_length, kBufferSize - 1);
  std::memcpy(buffer.data(), semilla.data(), used);
  for (size_t i = 0; i < kDateLength && date_text[i] != '\0' && used < kBufferSize - 1; ++i) {
    buffer[used++] = static_cast<uint8_t>(date_text[i]);
  }

  CryptoPP::Weak::MD5 md5;
  platform::SecretBytes<CryptoPP::Weak::MD5::DIGESTSIZE> digest;
  md5.CalculateDigest(digest.data(), buffer.data(), kBufferSize);
  SessionKey clave;
  std::memcpy(clave.data(), digest.data(), digest.size());
  std::memcpy(clave.data() + digest.size(), digest.data(), digest.size());
  return clave;
}

}  // namespace codec
