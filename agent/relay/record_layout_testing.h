#pragma once
// Test helper: builds ZUR records, agent blocks, heartbeats and FIX-type
// messages as byte strings, so tests can state streams the way they appear
// on the wire. For tests only; no state.
#include <cstdio>
#include <string>

#include "agent/relay/record_layout.h"
#include "libqol-1.0/text_utils.h"

namespace record_testing {

inline std::string ebcdic(const std::string& ascii) {
  std::string out(ascii.size(), '\0');
  ascii_a_ebcdic(ascii.data(), out.data(), static_cast<int>(ascii.size()));
  return out;
}

inline std::string length_field(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%4.4d", value);
  return ebcdic(text);
}

// A plain record of `size` bytes in all (its field says size - 1), kind byte
// EBCDIC 'A', contents `fill` repeated.
inline std::string plain(int size, char fill = 'x') {
  return length_field(size - 1) + ebcdic("A") + std::string(static_cast<size_t>(size - 5), fill);
}

// An agent block of `size` bytes in all, header included.
inline std::string block(int size, unsigned char kind = record_layout::kBlockCompressed) {
  return length_field(size) + std::string(1, static_cast<char>(kind)) +
         std::string(static_cast<size_t>(size > 5 ? size - 5 : 0), 'p');
}

inline std::string heartbeat() {
  return std::string(reinterpret_cast<const char*>(record_layout::kHeartbeat), record_layout::kHeartbeatSize);
}

// A FIX message with a body of `body` bytes: begin string, "9=<body>", the
// body (starting with tag 35) and the 7-byte checksum field.
inline std::string fix_message(int body) {
  std::string msg = std::string("8=FIX.4.4\x01") + "9=" + std::to_string(body) + "\x01";
  std::string text = "35=D\x01";
  while (static_cast<int>(text.size()) < body) text += "58=filler\x01";
  msg += text.substr(0, static_cast<size_t>(body));
  return msg + "10=000\x01";
}

// `text` cut or padded to a 20-byte FIX-type lead-in.
inline std::string lead_in(std::string text) {
  text.resize(record_layout::kFixLeadInSize, 'z');
  return text;
}

inline const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace record_testing
