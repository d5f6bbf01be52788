/*
 * Cuts one frame from an agent byte stream; callers step from frame to frame with offset + size
 * until a Partial or Broken frame comes.
 */
#include "tools/hostsim/framing.h"

namespace hostsim {

namespace {

constexpr size_t kHeader = 5;
constexpr unsigned char kEbcdicZero = 0xF0;
constexpr unsigned char kEbcdicNine = 0xF9;
constexpr unsigned char kTab = 0x09;

// The leading EBCDIC digits of the 4-byte length field (0 when there are none).
size_t length_field(const unsigned char* p) {
  size_t value = 0;
  // Stops at the first byte that is not an EBCDIC digit, so a field of ASCII digits reads as 0.
  for (int i = 0; i < 4 && p[i] >= kEbcdicZero && p[i] <= kEbcdicNine; ++i) value = value * 10 + (p[i] - kEbcdicZero);
  return value;
}

}  // namespace

Frame frame_at(const unsigned char* data, size_t length, size_t offset) {
  // Expects offset not to be past length.
  const size_t left = length - offset;
  // The size is everything left, so the caller keeps all the remaining bytes.
  if (left < kHeader) return {FrameKind::Partial, offset, left};
  const unsigned char* p = data + offset;
  const size_t field = length_field(p);
  const unsigned char kind = p[4];
  if (field == 1 && kind == kTab) return {FrameKind::Heartbeat, offset, kHeader};
  const bool block = kind >= 0x01 && kind <= 0x03;
  if (block && field < kHeader) return {FrameKind::Broken, offset, field};
  // Example: a record with field 24 takes 25 bytes, and a block with field 25 takes exactly 25.
  const size_t size = block ? field : field + 1;
  if (size > left) return {FrameKind::Partial, offset, size};
  return {FrameKind::Record, offset, size};
}

}  // namespace hostsim
