#pragma once
// Derivation of the 32-byte session key from the deployment's 9-character text
// and the date of the host's answer to the presentation. Pure function, any
// thread. The result is a secret: callers never log it, and it lives in memory
// that is wiped when released (as do the buffers of the derivation).
#include <cstdint>
#include <string_view>

#include "platform/secure_memory.h"

using SessionKey = platform::SecretBytes<32>;

namespace codec {

// A 16-byte buffer, zeroed, receives the text followed by the six date
// characters as "%s%s" would write them (each stops at a NUL; at most 15
// characters in all, so the last byte stays NUL); the key is the MD5 digest of
// all 16 bytes followed by the same digest again.
SessionKey session_key(std::string_view semilla, const char date_text[6]);

}  // namespace codec
