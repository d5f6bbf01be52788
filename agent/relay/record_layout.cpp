#include "agent/relay/record_layout.h"

#include <cstring>

#include "libqol-1.0/text_utils.h"

namespace record_layout {

namespace {
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The digit each byte stands for once translated from EBCDIC, or -1: the
// translation of the usual length field in one look-up per byte.
struct EbcdicDigits {
  signed char value[256];
  EbcdicDigits() {
    for (int b = 0; b < 256; ++b) {
      const unsigned char in = static_cast<unsigned char>(b);
      unsigned char out = 0;
      ebcdic_a_ascii(&in, &out, 1);
      value[b] = static_cast<signed char>(is_digit(out) ? out - '0' : -1);
    }
  }
};

const EbcdicDigits& ebcdic_digits() {
  static const EbcdicDigits table;
  return table;
}
}  // namespace

int leading_digits(const unsigned char* text, int width) {
  int value = 0;
  for (int i = 0; i < width && is_digit(text[i]); ++i) value = value * 10 + (text[i] - '0');
  return value;
}

int parse_length_field(const unsigned char* field) {
  // Four EBCDIC digits, as nearly every record has them.
  const signed char* digit = ebcdic_digits().value;
  const int d0 = digit[field[0]], d1 = digit[field[1]], d2 = digit[field[2]], d3 = digit[field[3]];
  if ((d0 | d1 | d2 | d3) >= 0) return ((d0 * 10 + d1) * 10 + d2) * 10 + d3;
  unsigned char text[kLengthFieldSize];
  ebcdic_a_ascii(field, text, kLengthFieldSize);
  // A field that does not read as digits after one translation gets a second
  // one over the translated bytes; ASCII digits therefore never parse.
  if (is_digit(text[0])) return leading_digits(text, kLengthFieldSize);
  unsigned char again[kLengthFieldSize];
  ebcdic_a_ascii(text, again, kLengthFieldSize);
  return leading_digits(again, kLengthFieldSize);
}

bool is_heartbeat(const unsigned char* bytes) {
  return bytes[kKindOffset] == kHeartbeatKind && parse_length_field(bytes) == 1;
}

}  // namespace record_layout

int largo_registro(const unsigned char* record) {
  using namespace record_layout;
  return size_from_field(parse_length_field(record), record[kKindOffset]);
}

int fix_message_length(const unsigned char lead[record_layout::kFixLeadInSize]) {
  using namespace record_layout;
  if (lead[kKindOffset] == kBlockCompressed) {
    // Bytes 0..3 are read as they come when they start with an ASCII digit,
    // otherwise translated once from EBCDIC.
    unsigned char text[kLengthFieldSize];
    if (is_digit(lead[0])) {
      std::memcpy(text, lead, kLengthFieldSize);
    } else {
      ebcdic_a_ascii(lead, text, kLengthFieldSize);
    }
    return leading_digits(text, kLengthFieldSize);
  }

  // The body length field: the text from byte 10 up to the first 0x01 or NUL,
  // taken after its first '='. It must end inside the lead-in and be 1 to 4
  // digits; anything else is no length at all rather than a guessed one.
  const unsigned char* text = lead + kFixBodyLengthOffset;
  const int room = kFixLeadInSize - kFixBodyLengthOffset;
  int end = 0;
  while (end < room && text[end] != 0x01 && text[end] != 0) ++end;
  if (end == room) return -1;
  int equals = 0;
  while (equals < end && text[equals] != '=') ++equals;
  if (equals == end) return -1;
  const unsigned char* value = text + equals + 1;
  const int digits = end - equals - 1;
  if (digits < 1 || digits > 4) return -1;
  for (int i = 0; i < digits; ++i) {
    if (!is_digit(value[i])) return -1;
  }
  return leading_digits(value, digits) + digits + kFixLeadInSize;
}
