#pragma once
// Test helper for the local-side tests: builds ZUR records, heartbeats and
// streams of random records in the wire layout, so that a test can say what
// it sends in a line. Header-only; used by tests only.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "libqol-1.0/text_utils.h"

namespace test_records {

using Bytes = std::vector<unsigned char>;

// A plain record of `size` bytes (6..10000): EBCDIC length field size - 1, the
// kind byte 0xC1 (EBCDIC 'A') or the agent code, then random bytes: from 128
// values (they compress a little) or, with `noise`, from all 256.
inline Bytes record(size_t size, uint32_t rng_start, const char* agent = nullptr, bool noise = false) {
  Bytes r(size);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%4.4d", static_cast<int>(size - 1));
  ascii_a_ebcdic(digits, r.data(), 4);
  std::mt19937 gen(rng_start);
  for (size_t i = 4; i < size; ++i) r[i] = static_cast<unsigned char>(noise ? gen() : 0x40 + gen() % 0x80);
  r[4] = 0xC1;  // never a block kind nor the heartbeat byte
  if (agent) ascii_a_ebcdic(agent, r.data() + 4, 4);
  return r;
}

inline Bytes heartbeat() { return Bytes{0xF0, 0xF0, 0xF0, 0xF1, 0x09}; }

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// `count` records of random sizes in [min_size, max_size], concatenated.
inline Bytes stream(size_t count, size_t min_size, size_t max_size, uint32_t rng_start) {
  std::mt19937 gen(rng_start);
  Bytes all;
  for (size_t i = 0; i < count; ++i) {
    const size_t size = min_size + gen() % (max_size - min_size + 1);
    append(all, record(size, gen()));
  }
  return all;
}

inline std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// What a plain-stream reader must do with short records: every whole record
// goes at once, however short; only an incomplete record or header waits.
// Each piece is read on its own, and `forwarded` is what must come out of the
// reader before anything more is sent.
struct CutStep {
  Bytes piece;
  std::vector<Bytes> forwarded;
};
struct CutCase {
  const char* what;
  std::vector<CutStep> steps;
};
inline std::vector<CutCase> short_record_cases() {
  const Bytes fifteen = record(15, 2), seventeen = record(17, 3), twenty = record(20, 4);
  const Bytes five = {0xF0, 0xF0, 0xF0, 0xF4, 0xC1};  // a whole record: its header and one byte
  auto part = [](const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); };
  auto joined = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) append(all, p);
    return all;
  };
  return {
      {"15 bytes alone", {{fifteen, {fifteen}}}},
      {"5 bytes alone", {{five, {five}}}},
      {"the last 5 bytes complete a record", {{part(seventeen, 0, 12), {}}, {part(seventeen, 12, 17), {seventeen}}}},
      // Tails shorter than a header: nothing else follows them.
      {"the last byte completes a record", {{part(seventeen, 0, 16), {}}, {part(seventeen, 16, 17), {seventeen}}}},
      {"the last 3 bytes complete a record", {{part(twenty, 0, 17), {}}, {part(twenty, 17, 20), {twenty}}}},
      {"a short record and part of a header",
       {{joined({fifteen, part(twenty, 0, 3)}), {fifteen}}, {part(twenty, 3, 20), {twenty}}}},
      {"two short records behind a heartbeat", {{joined({heartbeat(), five, fifteen}), {five, fifteen}}}},
  };
}

}  // namespace test_records
