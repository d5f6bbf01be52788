// Runs the record length rule and the record cutter over arbitrary bytes, as
// the readers do over whatever a peer sends. The first byte picks the cutter's
// minimum. Every unit must lie inside the buffer and follow the previous one,
// every answer must agree with the length rule, and cutting must end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "agent/relay/record_cutter.h"
#include "agent/relay/record_layout.h"

namespace {
void check(bool condition) {
  if (!condition) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const size_t min_remaining = input[0] % 32;
  const size_t length = size - 1;
  // An exactly sized copy, so any read past the end is caught.
  std::unique_ptr<unsigned char[]> data(new unsigned char[length]);
  if (length > 0) std::memcpy(data.get(), input + 1, length);

  for (size_t at = 0; at + record_layout::kHeaderSize <= length; ++at) {
    const int size_here = largo_registro(data.get() + at);
    check(size_here >= 0 && size_here <= record_layout::kMaxRecordSize);
  }

  relay::RecordCutter cutter(data.get(), length, min_remaining);
  size_t expected_offset = 0;
  for (size_t turn = 0;; ++turn) {
    check(turn <= length);  // every unit moves on by at least one byte
    const relay::CutUnit unit = cutter.next();
    check(unit.offset == expected_offset);
    check(unit.offset <= length);
    const size_t remaining = length - unit.offset;
    const unsigned char* here = data.get() + unit.offset;
    switch (unit.kind) {
      case relay::CutKind::Record:
        check(unit.size >= 1 && unit.size <= remaining);
        check(static_cast<int>(unit.size) == largo_registro(here));
        check(!record_layout::is_heartbeat(here));
        expected_offset += unit.size;
        continue;
      case relay::CutKind::Heartbeat:
        check(unit.size == record_layout::kHeartbeatSize && unit.size <= remaining);
        check(record_layout::is_heartbeat(here));
        expected_offset += unit.size;
        continue;
      case relay::CutKind::Short:
        check(unit.size == remaining);
        check(remaining < record_layout::kHeaderSize || remaining < min_remaining);
        break;
      case relay::CutKind::Incomplete:
        check(unit.size > remaining && static_cast<int>(unit.size) == largo_registro(here));
        break;
      case relay::CutKind::FramingError:
        check(record_layout::is_block_kind(here[record_layout::kKindOffset]));
        check(unit.size < static_cast<size_t>(record_layout::kHeaderSize));
        break;
    }
    check(cutter.consumed() == unit.offset);
    const relay::CutUnit again = cutter.next();
    check(again.kind == unit.kind && again.offset == unit.offset && again.size == unit.size);
    return 0;
  }
}
