/*
 * Writes one timestamped line per event to standard error, after passing the text through
 * escape_log_text. Escaping doubles every backslash and writes control bytes and DEL as hex, so a
 * text can never break the line.
 */
#include "tools/zursvcd/daemon_log.h"

#include <ctime>
#include <iostream>

namespace zursvcd {

std::string escape_log_text(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      // Doubling keeps a literal "\x0a" in the text apart from an escaped newline.
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      // For example ESC (0x1b) gives kHex[1] and kHex[11], which is "\x1b".
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

void daemon_log(const char* level, const std::string& text) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // localtime_r fills the caller's tm, and std::endl flushes so each line appears at once.
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);
  std::cerr << stamp << " zursvcd " << level << ": " << escape_log_text(text) << std::endl;
}

}  // namespace zursvcd
