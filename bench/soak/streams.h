#pragma once
// The records of the soak's sessions. Each session has two streams, up (the
// client to the host) and down (the host to the client); record k of a stream
// is the same bytes every time it is built, so the receiving end rebuilds what
// it expects and compares every byte, in order, without a copy of what was
// sent. Sizes run from the shortest a framing allows (a 5-byte ZUR record, a
// 26-byte FIX message) to the largest (10000 and 9993 bytes); records long
// enough carry the benchmark's identity (session, direction, number), the
// first of every stream always does. Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/relay/workload.h"

namespace soak {

using relay_bench::Framing;

enum class Direction : uint32_t { Up = 1, Down = 2 };

// Size of record k of a stream.
size_t record_size(Framing framing, uint32_t session, Direction d, uint64_t k);
// Appends record k to `out`.
void append_record(Framing framing, uint32_t session, Direction d, uint64_t k, std::string& out);
// True when [r, r + n) is record k; otherwise false with the reason.
bool is_record(Framing framing, uint32_t session, Direction d, uint64_t k, const unsigned char* r, size_t n,
               std::string& why);
// The session a stream's first record names (0 when it names none).
uint32_t session_of_first(Framing framing, Direction d, const unsigned char* r, size_t n);

// FNV-1a, 64 bits, over the bytes of a stream in order.
class Digest {
 public:
  Digest() = default;
  // Goes on from the digest of the bytes before.
  explicit Digest(uint64_t so_far) : value_(so_far) {}
  void add(const unsigned char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) value_ = (value_ ^ data[i]) * 0x100000001B3ULL;
  }
  uint64_t value() const { return value_; }

 private:
  uint64_t value_ = 0xCBF29CE484222325ULL;
};

}  // namespace soak
