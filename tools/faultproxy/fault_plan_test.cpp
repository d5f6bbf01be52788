/*
 * Checks FaultTrigger and parse_fault against hand-built agent streams. Records, a heartbeat and a
 * block are framed with EBCDIC length digits and fed in pieces of several sizes. The bytes
 * admitted before the strike are compared with the expected offset.
 */
#include "tools/faultproxy/fault_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using faultproxy::Fault;
using faultproxy::FaultKind;
using faultproxy::FaultTrigger;

std::string ebcdic_digits(int n) {
  std::string s = std::to_string(n);
  // Zero-pads to four digits and maps each digit to 0xF0 plus its value; n must have at most four
  // digits.
  s = std::string(4 - s.size(), '0') + s;
  for (char& c : s) c = static_cast<char>(0xF0 + (c - '0'));
  return s;
}

// A record of `size` bytes as the agent frames it (length field = size - 1).
std::string record(int size, char fill = 'x') { return ebcdic_digits(size - 1) + '\xC1' + std::string(size - 5, fill); }
std::string heartbeat() { return ebcdic_digits(1) + '\x09'; }
std::string block(int size) { return ebcdic_digits(size) + '\x01' + std::string(size - 5, 'b'); }

// Feeds `stream` in pieces of `piece` bytes; returns how many bytes went on
// before the fault struck (all of them when it never did).
size_t admitted(const Fault& fault, const std::string& stream, size_t piece, bool& struck) {
  FaultTrigger trigger(fault);
  size_t total = 0;
  // Feeding stops once the trigger strikes, so `total` is what went on up to the strike.
  for (size_t at = 0; at < stream.size() && !trigger.struck(); at += piece) {
    const size_t n = std::min(piece, stream.size() - at);
    total += trigger.admit(reinterpret_cast<const unsigned char*>(stream.data()) + at, n);
  }
  struck = trigger.struck();
  return total;
}

TEST(FaultTrigger, StrikesAtTheRightByteWhateverThePieces) {
  // Layout: record 1 at 0..100, the heartbeat at 100..105, record 2 at 105..145, the block at
  // 145..205 and record 4 at 205..212. The expected cuts are start plus half the size: 50, 125 and
  // 175. The 7-byte record gives 210, because its middle falls inside its header.
  const std::string three = record(100) + heartbeat() + record(40) + block(60) + record(7);
  struct Case {
    const char* name;
    Fault fault;
    std::string stream;
    size_t want;
    bool struck;
  };
  const Case cases[] = {
      {"cut after 150", {FaultKind::Cut, 150}, three, 150, true},
      {"cut at 0", {FaultKind::Cut, 0}, three, 0, true},
      {"cut beyond the stream", {FaultKind::Cut, 10000}, three, three.size(), false},
      {"reset after 1", {FaultKind::Reset, 1}, three, 1, true},
      {"stall after the whole stream", {FaultKind::Stall, 212}, three, 212, true},
      {"middle of record 1", {FaultKind::CutRecord, 1}, three, 50, true},
      {"middle of record 2, after a heartbeat", {FaultKind::CutRecord, 2}, three, 105 + 20, true},
      {"a block counts as a record", {FaultKind::CutRecord, 3}, three, 145 + 30, true},
      {"a 7-byte record is cut after its header", {FaultKind::CutRecord, 4}, three, 205 + 5, true},
      {"record beyond the stream", {FaultKind::CutRecord, 5}, three, three.size(), false},
      {"delay passes everything", {FaultKind::Delay, 5}, three, three.size(), false},
      {"split passes everything", {FaultKind::Split, 0}, three, three.size(), false},
  };
  for (const Case& c : cases) {
    // Piece sizes from 1 byte to more than the whole stream make headers split across pieces and
    // middles fall in a later piece.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{64}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      bool struck = false;
      EXPECT_EQ(admitted(c.fault, c.stream, piece, struck), c.want);
      EXPECT_EQ(struck, c.struck);
    }
  }
}

TEST(FaultTrigger, ParsesFaultsAndRefusesBadOnes) {
  struct Case {
    const char* text;
    bool ok;
    FaultKind kind;
    uint64_t amount;
  };
  // Zero is refused only for cut-record and delay. A missing number, a sign, trailing text, an
  // unknown name or an empty text are all refused with an error set.
  const Case cases[] = {
      {"none", true, FaultKind::None, 0},
      {"split", true, FaultKind::Split, 0},
      {"cut:0", true, FaultKind::Cut, 0},
      {"cut:1234", true, FaultKind::Cut, 1234},
      {"cut-record:2", true, FaultKind::CutRecord, 2},
      {"reset:9", true, FaultKind::Reset, 9},
      {"stall:100", true, FaultKind::Stall, 100},
      {"delay:20", true, FaultKind::Delay, 20},
      {"cut-record:0", false, {}, 0},
      {"delay:0", false, {}, 0},
      {"cut", false, {}, 0},
      {"cut:", false, {}, 0},
      {"cut:-1", false, {}, 0},
      {"cut:1x", false, {}, 0},
      {"chop:3", false, {}, 0},
      {"", false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto f = faultproxy::parse_fault(c.text, error);
    ASSERT_EQ(f.has_value(), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(f->kind, c.kind);
      EXPECT_EQ(f->amount, c.amount);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
