// Computes the total length of a FIX-type message from arbitrary 20-byte
// lead-ins, as REG_ReadFix does with whatever a peer sends. The function must
// read only the lead-in, answer -1 or a length the lead-in can justify, and
// agree with a plain re-reading of the body length field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "agent/relay/record_layout.h"

namespace {
void check(bool condition) {
  if (!condition) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  using namespace record_layout;
  if (size < static_cast<size_t>(kFixLeadInSize)) return 0;
  // An exactly sized copy, so any read past the lead-in is caught.
  std::unique_ptr<unsigned char[]> lead(new unsigned char[kFixLeadInSize]);
  std::memcpy(lead.get(), input, kFixLeadInSize);

  const int total = fix_message_length(lead.get());
  if (lead[kKindOffset] == kBlockCompressed) {
    check(total >= 0 && total <= kMaxLengthValue);
    return 0;
  }
  if (total == -1) return 0;
  // A FIX length is B + D + 20 with 1 to 4 digits: re-read the digits that
  // end right before the terminator and compare.
  check(total >= kFixLeadInSize + 1 && total <= 9999 + 4 + kFixLeadInSize);
  const unsigned char* text = lead.get() + kFixBodyLengthOffset;
  const int room = kFixLeadInSize - kFixBodyLengthOffset;
  int end = 0;
  while (end < room && text[end] != 0x01 && text[end] != 0) ++end;
  check(end < room);
  int digits = 0, body = 0, scale = 1;
  while (digits < end && text[end - 1 - digits] >= '0' && text[end - 1 - digits] <= '9') {
    body += (text[end - 1 - digits] - '0') * scale;
    scale *= 10;
    ++digits;
  }
  check(digits >= 1 && digits <= 4 && digits < end && text[end - 1 - digits] == '=');
  check(std::memchr(text, '=', static_cast<size_t>(end - 1 - digits)) == nullptr);  // the first '='
  check(total == body + digits + kFixLeadInSize);
  return 0;
}
