#pragma once
// What faultproxy does to the bytes of one direction of a connection: the
// fault, where in the stream it strikes, and a small frame reader that finds
// record boundaries on the agent's wire (a 4-digit EBCDIC length, a kind
// byte; kinds 0x01 to 0x03 are blocks whose length counts the whole block,
// any other kind a record one byte longer than its length; "0001" + 0x09 is
// a heartbeat).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace faultproxy {

enum class FaultKind {
  None,
  Cut,        // after N bytes, both connections closed (FIN)
  CutRecord,  // in the middle of record N, both connections closed (FIN)
  Reset,      // after N bytes, both connections reset (RST)
  Stall,      // after N bytes, this direction's source is no longer read
  Delay,      // every piece is held N ms before it goes on
  Split,      // every byte goes on in a write of its own
};

struct Fault {
  FaultKind kind = FaultKind::None;
  uint64_t amount = 0;  // bytes, a record number (from 1) or milliseconds
};

// "none", "cut:N", "cut-record:N", "reset:N", "stall:N", "delay:MS", "split".
std::optional<Fault> parse_fault(const std::string& text, std::string& error);
std::string describe(const Fault& fault);

// Finds record boundaries in a stream fed piece by piece.
class FrameReader {
 public:
  // Feeds `length` bytes. Once the header of record `wanted` (from 1,
  // heartbeats not counted) was fed, returns the offset from the stream's
  // start of its middle, or of the end of its header when the middle lies
  // within the header (records of 10 bytes or fewer).
  std::optional<uint64_t> feed(const unsigned char* data, size_t length, uint64_t wanted);

 private:
  unsigned char header_[5] = {};
  size_t header_fill_ = 0;
  uint64_t consumed_ = 0;     // bytes of the stream fed so far
  uint64_t frame_start_ = 0;  // offset where the current frame began
  uint64_t frame_left_ = 0;   // bytes of the current frame still to come after its header
  uint64_t records_ = 0;      // records whose header was read
  std::optional<uint64_t> found_;
};

// How much of a piece may go on before the fault strikes, for the
// byte-counted faults and the record cut.
class FaultTrigger {
 public:
  explicit FaultTrigger(const Fault& fault) : fault_(fault) {}
  // The number of the `length` bytes at `data` that go on; when fewer than
  // `length` (or exactly up to the trigger point), `struck()` turns true.
  size_t admit(const unsigned char* data, size_t length);
  bool struck() const { return struck_; }

 private:
  Fault fault_;
  uint64_t passed_ = 0;
  bool struck_ = false;
  FrameReader frames_;
};

}  // namespace faultproxy
