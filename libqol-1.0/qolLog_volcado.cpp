// The dump writer: hexadecimal lines of 40 bytes with their characters,
// long buffers cut to their ends, identical lines folded.
#include <cstring>

#include "libqol-1.0/text_utils.h"
#include "qolLog.h"

namespace QOL {
namespace {

// Buffers up to kWholeDumpLimit bytes are always dumped whole. Longer ones are dumped whole only
// when the threshold is above kWholeDumpLevel; otherwise only their first and last kEndBytes bytes
// are shown.
const int kBytesPerLine = 40;
const int kWholeDumpLimit = 300;
const int kWholeDumpLevel = 90;
const int kEndBytes = 80;

// With the EBCDIC flag the byte is first mapped through the translation table. Only printable
// ASCII, 0x20 to 0x7E, is shown; anything else becomes '.'.
char shown_character(unsigned char byte, bool ebcdic) {
  unsigned char c = ebcdic ? ebcdic_to_ascii_table[byte] : byte;
  return (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
}

void write_repeat_line(std::FILE* out, const char* prefix, int lines) {
  std::fprintf(out, "%s                    *** ultima linea se repite %d %s ***\n", prefix, lines, "veces");
}

}  // namespace

void qolLog::write_dump(int level, int ebcdic, const char* prefix, const unsigned char* data, int length,
                        bool hex_only) {
  // Example: 301 bytes at threshold 90 prints bytes 0 to 79, a truncation mark with 301 - 160 =
  // 141, then bytes 221 to 300.
  if (length <= kWholeDumpLimit || getNivel() > kWholeDumpLevel) {
    write_dump_run(prefix, data, length, ebcdic != 0, hex_only);
  } else {
    write_dump_run(prefix, data, kEndBytes, ebcdic != 0, hex_only);
    std::fprintf(output(), "%s             ***     Truncados (%d)     ***\n", prefix, length - 2 * kEndBytes);
    write_dump_run(prefix, data + length - kEndBytes, kEndBytes, ebcdic != 0, hex_only);
  }
  flush_if(level);
}

void qolLog::write_dump_run(const char* prefix, const unsigned char* data, int length, bool ebcdic, bool hex_only) {
  std::FILE* out = output();
  const unsigned char* shown = nullptr;  // last whole line written, start of the current run
  int skipped = 0;
  for (int offset = 0; offset < length; offset += kBytesPerLine) {
    const int count = length - offset < kBytesPerLine ? length - offset : kBytesPerLine;
    const unsigned char* line = data + offset;
    // Only full 40-byte lines fold, and only against the last full line written.
    if (shown != nullptr && count == kBytesPerLine && std::memcmp(line, shown, kBytesPerLine) == 0) {
      ++skipped;
      continue;
    }
    // The count includes the line already printed, so 400 zero bytes print one line and then a
    // repeat count of 10.
    if (skipped > 0) write_repeat_line(out, prefix, skipped + 1);
    skipped = 0;
    char hex[2 * kBytesPerLine + 1];
    char characters[2 * kBytesPerLine + 1];
    for (int i = 0; i < count; ++i) {
      // Each call writes two hex digits plus a terminator, which the next call overwrites; only
      // the last terminator remains.
      std::snprintf(hex + 2 * i, 3, "%.2X", line[i]);
      characters[2 * i] = ' ';
      characters[2 * i + 1] = shown_character(line[i], ebcdic);
    }
    hex[2 * count] = '\0';
    characters[2 * count] = '\0';
    std::fprintf(out, "%s%s\n", prefix, hex);
    if (!hex_only) std::fprintf(out, "%s%s\n", prefix, characters);
    // A short line clears shown, so nothing after it is compared with it.
    shown = count == kBytesPerLine ? line : nullptr;
  }
  // Reports a run that reaches the end of the buffer, since no later differing line triggered the
  // report inside the loop.
  if (skipped > 0) write_repeat_line(out, prefix, skipped + 1);
}

}  // namespace QOL
