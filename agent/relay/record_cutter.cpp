#include "agent/relay/record_cutter.h"

#include <algorithm>

#include "agent/relay/record_layout.h"

namespace relay {

RecordCutter::RecordCutter(const unsigned char* data, size_t length, size_t min_remaining)
    : data_(data),
      length_(length),
      min_remaining_(std::max(min_remaining, static_cast<size_t>(record_layout::kHeaderSize))) {}

CutUnit RecordCutter::next() {
  using namespace record_layout;
  const size_t remaining = length_ - position_;
  const unsigned char* here = data_ + position_;
  if (remaining < static_cast<size_t>(kHeaderSize)) return CutUnit{CutKind::Short, position_, remaining};

  const int field = parse_length_field(here);
  const unsigned char kind = here[kKindOffset];
  // A heartbeat counts as a 5-byte unit of its own; the length rule alone
  // would give it 2 bytes and lose the framing of everything after it.
  if (field == 1 && kind == kHeartbeatKind) {
    CutUnit unit{CutKind::Heartbeat, position_, static_cast<size_t>(kHeartbeatSize)};
    position_ += kHeartbeatSize;
    return unit;
  }
  if (remaining < min_remaining_) return CutUnit{CutKind::Short, position_, remaining};

  const size_t size = static_cast<size_t>(size_from_field(field, kind));
  if (is_block_kind(kind) && size < static_cast<size_t>(kHeaderSize)) {
    return CutUnit{CutKind::FramingError, position_, size};
  }
  if (size > remaining) return CutUnit{CutKind::Incomplete, position_, size};

  CutUnit unit{CutKind::Record, position_, size};
  position_ += size;
  return unit;
}

}  // namespace relay
