/*
 * Turns (framing, session, direction, k) into the same record bytes on every call: record_size
 * draws a size from the seeded mix, and append_record writes either a full identity record through
 * relay_bench or, below the framing's minimum, a short ZUR or FIX one. is_record rebuilds the
 * record to compare it, and session_of_first reads back the identity of a stream's record 0.
 */
#include "bench/soak/streams.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace soak {

namespace {

constexpr unsigned char kEbcdicZero = 0xF0;
constexpr unsigned char kShortKind = 0xE2;  // EBCDIC 'S'
constexpr size_t kShortestZur = 5;          // a length field and a kind byte
constexpr size_t kShortestFix = 26;         // begin string, body length, one field, checksum
constexpr size_t kFirstLargest = 200;

uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// k + 1 keeps record 0's term from being mix(0), which is 0.
uint64_t seed(uint32_t session, Direction d, uint64_t k) {
  return mix((uint64_t{session} << 34) ^ (uint64_t{static_cast<uint32_t>(d)} << 32) ^ mix(k + 1));
}

// Inclusive and needs high >= low: between(r, 5, 7) is 5 + r % 3, so 5, 6 or 7.
size_t between(uint64_t r, size_t low, size_t high) { return low + static_cast<size_t>(r % (high - low + 1)); }

size_t digits(size_t v) {
  size_t d = 1;
  for (; v >= 10; v /= 10) ++d;
  return d;
}

// A FIX total of `size` bytes is B + digits(B) + 20 for a body of B bytes;
// some totals have no B (31 is one): the next smaller total has.
size_t fix_body(size_t& size) {
  // Steps size down until a body of 1 to 4 digits fits, leaving size at the total actually used.
  // For 31, b = 10, 9, 8 and 7 all have the wrong digit count; 30 gives b = 9 with d = 1. Needs a
  // size of at least 21.
  for (;; --size) {
    for (size_t d = 1; d <= 4; ++d) {
      if (size < 20 + d) continue;
      const size_t b = size - 20 - d;
      if (digits(b) == d) return b;
    }
  }
}

void short_zur(uint64_t r, size_t size, std::string& out) {
  const size_t at = out.size();
  out.resize(at + size);
  unsigned char* p = reinterpret_cast<unsigned char*>(&out[at]);
  // Writes four digits of size - 1, most significant first, each as kEbcdicZero plus the digit:
  // size 5 gives 0, 0, 0, 4.
  for (size_t i = 4, v = size - 1; i > 0; --i, v /= 10) p[i - 1] = static_cast<unsigned char>(kEbcdicZero + v % 10);
  p[4] = kShortKind;
  for (size_t i = 5; i < size; ++i, r = mix(r)) p[i] = static_cast<unsigned char>(r);
}

// "8=FIX.4.4|9=B|35=<text>|10=sum|" with printable text.
void short_fix(uint64_t r, size_t size, std::string& out) {
  // The 20 fixed bytes are "8=FIX.4.4", SOH, "9=", SOH (13 bytes) and "10=nnn", SOH (7 bytes); the
  // body runs from "35=" through the SOH before "10=".
  const size_t body = fix_body(size);
  std::string m =
      "8=FIX.4.4\x01"
      "9=" +
      std::to_string(body) +
      "\x01"
      "35=";
  // "35=", body - 4 letters and the SOH make exactly body bytes.
  for (size_t i = 0; i + 4 < body; ++i, r = mix(r)) m.push_back(static_cast<char>('A' + r % 26));
  m.push_back('\x01');
  unsigned sum = 0;
  for (unsigned char c : m) sum += c;
  char trailer[8];
  // The byte sum modulo 256 is printed as three digits; only its 6 characters are appended, not
  // the terminator.
  std::snprintf(trailer, sizeof trailer, "10=%03u", sum % 256);
  m.append(trailer, 6);
  m.push_back('\x01');
  out += m;
}

}  // namespace

size_t record_size(Framing framing, uint32_t session, Direction d, uint64_t k) {
  const uint64_t r = seed(session, d, k);
  const size_t least = relay_bench::min_record_size(framing);
  const size_t most = relay_bench::max_record_size(framing);
  if (k == 0) {
    size_t first = between(r >> 8, least, kFirstLargest);
    if (framing == Framing::Fix) fix_body(first);
    return first;
  }
  // By r % 100: 25% short records below the minimum, 50% up to 1000, 20% from 1001 to 4000, 5%
  // from 4001 to the maximum. The size comes from r >> 8, so it draws on other bits than the
  // bucket does.
  const unsigned bucket = static_cast<unsigned>(r % 100);
  size_t size;
  if (bucket < 25) {
    size = between(r >> 8, framing == Framing::Zur ? kShortestZur : kShortestFix, least - 1);
  } else if (bucket < 75) {
    size = between(r >> 8, least, 1000);
  } else if (bucket < 95) {
    size = between(r >> 8, 1001, 4000);
  } else {
    size = between(r >> 8, 4001, most);
  }
  // Some FIX totals have no body length that gives them (31, 1023, ...).
  if (framing == Framing::Fix) fix_body(size);
  return size;
}

void append_record(Framing framing, uint32_t session, Direction d, uint64_t k, std::string& out) {
  const size_t size = record_size(framing, session, d, k);
  if (size >= relay_bench::min_record_size(framing)) {
    relay_bench::RecordId id;
    id.session = session;
    id.phase = static_cast<uint32_t>(d);
    id.seq = k;
    const size_t at = out.size();
    out.resize(at + size);
    relay_bench::write_record(framing, id, size, reinterpret_cast<unsigned char*>(&out[at]));
    return;
  }
  // A seed apart from the size's, used for the filler bytes.
  const uint64_t r = mix(seed(session, d, k) ^ 0x5A17);
  if (framing == Framing::Zur)
    short_zur(r, size, out);
  else
    short_fix(r, size, out);
}

bool is_record(Framing framing, uint32_t session, Direction d, uint64_t k, const unsigned char* r, size_t n,
               std::string& why) {
  thread_local std::string expected;
  expected.clear();
  append_record(framing, session, d, k, expected);
  if (n == expected.size() && std::memcmp(r, expected.data(), n) == 0) return true;
  // Says "different ones" when the length matches but the bytes do not.
  why = "record " + std::to_string(k) + " of session " + std::to_string(session) +
        (d == Direction::Up ? " up" : " down") + ": " + std::to_string(n) + " bytes where " +
        std::to_string(expected.size()) + (n == expected.size() ? " different ones" : "") + " were due";
  return false;
}

uint32_t session_of_first(Framing framing, Direction d, const unsigned char* r, size_t n) {
  relay_bench::RecordId id;
  std::string why;
  if (!relay_bench::check_record(framing, r, n, id, why)) return 0;
  // Zero when the record fails the check, runs in the other direction or is not record 0.
  return id.phase == static_cast<uint32_t>(d) && id.seq == 0 ? id.session : 0;
}

}  // namespace soak
