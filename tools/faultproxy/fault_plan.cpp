/*
 * Parses fault specifications and decides, piece by piece, how many bytes of a stream pass before
 * the fault strikes. FaultTrigger::admit keeps a running byte count. For byte faults the limit is
 * the given amount; for a record cut it asks FrameReader::feed, which follows frame headers across
 * piece boundaries, for the offset of the wanted record's middle. Once struck, the trigger admits
 * nothing more.
 */
#include "tools/faultproxy/fault_plan.h"

#include <algorithm>
#include <cstdlib>

namespace faultproxy {

namespace {

constexpr size_t kHeader = 5;
constexpr unsigned char kTab = 0x09;

bool to_number(const std::string& text, uint64_t& out) {
  // Digits only, and at most 15 of them, so the value always fits in 64 bits. A sign, spaces or an
  // empty text are refused.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15) return false;
  out = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

uint64_t length_field(const unsigned char* p) {
  uint64_t value = 0;
  // Reading stops at the first byte that is not an EBCDIC digit, so the field is at most 9999.
  for (size_t i = 0; i < 4 && p[i] >= 0xF0 && p[i] <= 0xF9; ++i) value = value * 10 + (p[i] - 0xF0);
  return value;
}

}  // namespace

std::optional<Fault> parse_fault(const std::string& text, std::string& error) {
  if (text == "none") return Fault{};
  if (text == "split") return Fault{FaultKind::Split, 0};
  struct Named {
    const char* name;
    FaultKind kind;
    bool zero_allowed;
  };
  const Named names[] = {{"cut", FaultKind::Cut, true},
                         {"cut-record", FaultKind::CutRecord, false},
                         {"reset", FaultKind::Reset, true},
                         {"stall", FaultKind::Stall, true},
                         {"delay", FaultKind::Delay, false}};
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  for (const Named& n : names) {
    if (name != n.name) continue;
    uint64_t amount = 0;
    if (colon == std::string::npos || !to_number(text.substr(colon + 1), amount) || (!n.zero_allowed && amount == 0)) {
      error = "fault '" + text + "': " + name + " takes a number" + (n.zero_allowed ? "" : " above 0") + " after ':'";
      return std::nullopt;
    }
    return Fault{n.kind, amount};
  }
  error = "unknown fault '" + text + "' (none, cut:N, cut-record:N, reset:N, stall:N, delay:MS, split)";
  return std::nullopt;
}

std::string describe(const Fault& f) {
  const std::string n = std::to_string(f.amount);
  switch (f.kind) {
    case FaultKind::None:
      return "none";
    case FaultKind::Cut:
      return "cut after " + n + " bytes";
    case FaultKind::CutRecord:
      return "cut in the middle of record " + n;
    case FaultKind::Reset:
      return "reset after " + n + " bytes";
    case FaultKind::Stall:
      return "stall after " + n + " bytes";
    case FaultKind::Delay:
      return "delay " + n + " ms";
    case FaultKind::Split:
      return "split into 1-byte writes";
  }
  return "?";
}

std::optional<uint64_t> FrameReader::feed(const unsigned char* data, size_t length, uint64_t wanted) {
  size_t at = 0;
  while (at < length && !found_) {
    if (frame_left_ > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(frame_left_, length - at));
      frame_left_ -= take;
      at += take;
      consumed_ += take;
      continue;
    }
    // A header may arrive split over pieces, so the frame's start is taken at its first byte.
    if (header_fill_ == 0) frame_start_ = consumed_;
    header_[header_fill_++] = data[at++];
    ++consumed_;
    if (header_fill_ < kHeader) continue;
    header_fill_ = 0;
    const uint64_t field = length_field(header_);
    const unsigned char kind = header_[4];
    if (field == 1 && kind == kTab) continue;  // a heartbeat
    const bool block = kind >= 0x01 && kind <= 0x03;
    // A frame shorter than its header counts as the header alone.
    const uint64_t size = std::max<uint64_t>(block ? field : field + 1, kHeader);
    ++records_;
    // A 40-byte record starting at 105 gives 125. A 7-byte record at 205 gives 210, since its half
    // of 3 lies within the header. Once found, the loop stops and later calls return the same
    // offset.
    if (records_ == wanted) found_ = frame_start_ + std::max<uint64_t>(size / 2, kHeader);
    frame_left_ = size - kHeader;
  }
  return found_;
}

size_t FaultTrigger::admit(const unsigned char* data, size_t length) {
  if (struck_) return 0;
  uint64_t limit = UINT64_MAX;
  switch (fault_.kind) {
    case FaultKind::Cut:
    case FaultKind::Reset:
    case FaultKind::Stall:
      limit = fault_.amount;
      break;
    case FaultKind::CutRecord:
      if (const auto at = frames_.feed(data, length, fault_.amount)) limit = *at;
      break;
    default:
      return length;
  }
  // Reaching the limit exactly also strikes, so a stall at the stream's full length still takes
  // effect and a limit of 0 passes nothing. A record middle beyond this piece lets the whole piece
  // through and is reached on a later call. It never lies before the piece, because the header
  // ended within it.
  if (passed_ + length < limit) {
    passed_ += length;
    return length;
  }
  const size_t go = static_cast<size_t>(limit - passed_);
  passed_ = limit;
  struck_ = true;
  return go;
}

}  // namespace faultproxy
