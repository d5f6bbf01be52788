#pragma once
// Derivation of the 32-byte session key from the deployment's 9-character text
// and the date of the host's answer to the presentation. Pure function, any
// thread. The result is a secret: callers never log it.
#include <array>
#include <cstdint>
#include <string>

// A 16-byte buffer, zeroed, receives the text followed by the six date
// characters as "%s%s" would write them (each stops at a NUL; at most 15
// characters in all, so the last byte stays NUL); the key is the MD5 digest of
// all 16 bytes followed by the same digest again.
namespace codec {

std::array<uint8_t, 32> session_key(const std::string& semilla, const char fecha[6]);

}  // namespace codec
