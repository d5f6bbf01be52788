/*
 * Builds the bytes the simulated host sends and reads the blocks the agent sends. Texts are put
 * together in ASCII and turned into EBCDIC as the last step. A record starts with four digits
 * giving its total length minus one. Each Codec owns a compression pool and a cipher pool. set_key
 * must succeed before make_kind3 can encipher or unpack can decipher a kind-2 block.
 */
#include "tools/hostsim/wire.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "agent/host/host_session.h"
#include "agent/relay/record_layout.h"
#include "libqol-1.0/text_utils.h"
#include "tools/hostsim/framing.h"

namespace hostsim {

namespace {

Bytes ebcdic(std::string ascii) {
  ascii_a_ebcdic(ascii.data(), &ascii[0], static_cast<int>(ascii.size()));
  return ascii;
}

// Pads to at least four digits: 57 gives "0057", while a value above 9999 gives more than four
// digits.
std::string digits4(size_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%4.4d", static_cast<int>(n));
  return text;
}

}  // namespace

// The prefix is the text length plus 3, i.e. the total length minus one: a 3-character text gives
// a 7-byte record with prefix "0006".
Bytes make_record(const std::string& text) { return ebcdic(digits4(text.size() + 3) + text); }

Bytes heartbeat() {
  return Bytes(reinterpret_cast<const char*>(record_layout::kHeartbeat), record_layout::kHeartbeatSize);
}

// The date goes at offset 10, zeros fill up to 27, then come "0007", 10 session digits and the
// flag at 41. The text is then padded with spaces or cut to `size`. Last, the first four
// characters become size minus one: with size 60 the prefix is "0059".
Bytes make_answer(const std::string& date, const std::string& session, const std::string& flag, int size) {
  std::string text = "0000R00000" + date.substr(0, 6);
  text.resize(27, '0');
  text += "0007" + session.substr(0, 10) + flag.substr(0, 1);
  text.resize(static_cast<size_t>(size), ' ');
  text.replace(0, 4, digits4(text.size() - 1));
  return ebcdic(text);
}

std::string readable(const Bytes& bytes) {
  std::string text(bytes.size(), ' ');
  ebcdic_a_ascii(bytes.data(), &text[0], static_cast<int>(bytes.size()));
  for (char& c : text) {
    if (!std::isprint(static_cast<unsigned char>(c))) c = '.';
  }
  return text;
}

std::string to_hex(const Bytes& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// `out` is cleared first. Whitespace is skipped, so "F0 F0" gives two bytes; any other non-hex
// character, or an odd number of digits, gives false.
bool from_hex(const std::string& hex, Bytes& out) {
  out.clear();
  std::string digits;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += c;
    else if (!std::isspace(static_cast<unsigned char>(c)))
      return false;
  }
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return true;
}

std::string today() { return host_session::presentation_timestamp().substr(0, 6); }

Codec::Codec() = default;

// If the key cannot be derived, key_set_ keeps its earlier value. Otherwise it becomes true only
// when the pool has a codec for '3' and that codec takes the key.
void Codec::set_key(const std::string& date) {
  platform::SecretBytes<32> key;
  if (!host_session::derive_session_key(date, key)) return;
  Cifrado_i* aes = cipher_.cipher_pool().find_codec('3');
  key_set_ = aes && aes->set_clave(key.data(), static_cast<int>(key.size()), 0) == 0;
}

// The records are joined, compressed with method '1' and, when asked, enciphered with codec '3';
// `len` is then used as the payload length. The block is four EBCDIC digits giving the payload
// length plus the header size, then the kBlockFromHost kind byte, then the payload.
Bytes Codec::make_kind3(const std::vector<Bytes>& records, bool cipher) {
  Bytes plain;
  for (const Bytes& r : records) plain += r;
  int len = static_cast<int>(plain.size());
  std::unique_ptr<char[]> packed = compression_.compressor().comprimir(plain.data(), len, '1');
  if (!packed) return {};
  std::unique_ptr<char[]> ciphered;
  const char* payload = packed.get();
  if (cipher) {
    if (!key_set_) return {};
    ciphered = cipher_.cipher_pool().cifrar(packed.get(), len, '3');
    if (!ciphered) return {};
    payload = ciphered.get();
  }
  // The size check comes after ciphering, because the payload length is only final at that point.
  if (len + record_layout::kHeaderSize > record_layout::kMaxLengthValue) return {};
  Bytes block = ebcdic(digits4(static_cast<size_t>(len) + record_layout::kHeaderSize));
  block += static_cast<char>(record_layout::kBlockFromHost);
  block.append(payload, static_cast<size_t>(len));
  return block;
}

// Reads the kind byte at kKindOffset. A ciphered block is deciphered first, and only then
// decompressed.
bool Codec::unpack(const Bytes& block, std::vector<Bytes>& records, std::string& error) {
  const unsigned char kind = static_cast<unsigned char>(block[record_layout::kKindOffset]);
  int len = static_cast<int>(block.size()) - record_layout::kHeaderSize;
  const char* payload = block.data() + record_layout::kHeaderSize;
  std::unique_ptr<char[]> deciphered;
  if (kind == record_layout::kBlockCiphered) {
    if (!key_set_) {
      error = "kind-2 block but no session key (use --key and --encrypt S)";
      return false;
    }
    deciphered = cipher_.cipher_pool().descifrar(payload, len, '3');
    if (!deciphered) {
      error = "cannot decipher";
      return false;
    }
    payload = deciphered.get();
  }
  std::unique_ptr<char[]> plain = compression_.compressor().descomprimir(payload, len, '1');
  if (!plain) {
    error = "cannot decompress";
    return false;
  }
  const unsigned char* data = reinterpret_cast<const unsigned char*>(plain.get());
  // Frames are walked from one to the next; heartbeats are skipped, and any other frame that is
  // not a record fails the whole block. Records found before the failure stay in `records`.
  for (size_t at = 0; at < static_cast<size_t>(len);) {
    const Frame f = frame_at(data, static_cast<size_t>(len), at);
    if (f.kind == FrameKind::Record) records.emplace_back(reinterpret_cast<const char*>(data + f.offset), f.size);
    if (f.kind != FrameKind::Record && f.kind != FrameKind::Heartbeat) {
      error = "block holds a broken record";
      return false;
    }
    at = f.offset + f.size;
  }
  return true;
}

}  // namespace hostsim
