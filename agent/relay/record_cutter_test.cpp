/*
 * Checks RecordCutter by cutting whole buffers and comparing the kind, offset and size of each
 * answer with expected tables. cut_all drives one cutter until next() stops giving units and keeps
 * that stopping answer as well. It then checks that asking again repeats the stop and that
 * consumed() equals the stop offset. The case table covers records, blocks, heartbeats, short
 * tails and framing errors under two minimums. The second test splits one stream at every point
 * into two reads, carrying the uncut tail into the second read as a reader would.
 */
#include "agent/relay/record_cutter.h"

#include <gtest/gtest.h>

#include <vector>

#include "agent/relay/record_layout_testing.h"

using namespace record_testing;

namespace {

// One cutter answer reduced to comparable fields, so whole sequences can be compared with
// EXPECT_EQ.
struct Seen {
  relay::CutKind kind;
  size_t offset;
  size_t size;
  bool operator==(const Seen& o) const { return kind == o.kind && offset == o.offset && size == o.size; }
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  // Names are looked up by the kind's integer value, so they print correctly only while they
  // follow the order of CutKind's enumerators.
  const char* names[] = {"Record", "Heartbeat", "Short", "Incomplete", "FramingError"};
  return out << names[static_cast<int>(s.kind)] << "(" << s.offset << "," << s.size << ")";
}

// Every unit the cutter gives, then the answer that stopped it.
std::vector<Seen> cut_all(const std::string& data, size_t min_remaining) {
  relay::RecordCutter cutter(bytes(data), data.size(), min_remaining);
  std::vector<Seen> seen;
  relay::CutUnit unit = cutter.next();
  for (; unit.is_unit(); unit = cutter.next()) seen.push_back({unit.kind, unit.offset, unit.size});
  // The stopping answer is kept as the last entry, so every expected table ends with the Short,
  // Incomplete or FramingError that ended the cut.
  seen.push_back({unit.kind, unit.offset, unit.size});
  // A second next() after the stop must give the same kind and offset; its size is not compared.
  const relay::CutUnit again = cutter.next();
  EXPECT_TRUE(again.kind == unit.kind && again.offset == unit.offset) << "the stop answer must repeat";
  // The stop offset is where uncut bytes begin, the tail a reader carries into its next read.
  EXPECT_EQ(cutter.consumed(), unit.offset);
  return seen;
}

// One-letter aliases keep each expected table on one line.
constexpr relay::CutKind R = relay::CutKind::Record, H = relay::CutKind::Heartbeat, S = relay::CutKind::Short,
                         I = relay::CutKind::Incomplete, F = relay::CutKind::FramingError;

}  // namespace

TEST(RecordCutter, CaseTable) {
  std::string record_with_beat_inside = plain(30);
  // The 5 heartbeat bytes overwrite content bytes 10..14 while the length field stays intact, so
  // they lie inside the record and must stay data.
  record_with_beat_inside.replace(10, 5, heartbeat());
  struct Case {
    const char* name;
    std::string data;
    // In these cases 5 cuts everything down to the last header, while 20 holds back a tail shorter
    // than 20 bytes as Short.
    size_t min_remaining;
    // Incomplete reports the size its header announces, such as 40 for the split record, while
    // Short reports the bytes left.
    std::vector<Seen> want;
  } cases[] = {
      {"two whole records", plain(30) + plain(25), 20, {{R, 0, 30}, {R, 30, 25}, {S, 55, 0}}},
      {"second record split across reads", plain(30) + plain(40).substr(0, 25), 20, {{R, 0, 30}, {I, 30, 40}}},
      {"a split record's first 10 bytes wait while fewer than 20 remain",
       plain(30) + plain(40).substr(0, 10),
       20,
       {{R, 0, 30}, {S, 30, 10}}},
      {"block mode cuts down to 5 bytes", plain(30) + plain(40).substr(0, 10), 5, {{R, 0, 30}, {I, 30, 40}}},
      {"heartbeat between records is dropped as a unit",
       plain(30) + heartbeat() + plain(25),
       20,
       {{R, 0, 30}, {H, 30, 5}, {R, 35, 25}, {S, 60, 0}}},
      {"heartbeat ahead of data", heartbeat() + plain(30), 20, {{H, 0, 5}, {R, 5, 30}, {S, 35, 0}}},
      {"heartbeat in a short tail", plain(30) + heartbeat(), 20, {{R, 0, 30}, {H, 30, 5}, {S, 35, 0}}},
      {"two heartbeats in a row", heartbeat() + heartbeat(), 20, {{H, 0, 5}, {H, 5, 5}, {S, 10, 0}}},
      {"heartbeat bytes inside a record are data", record_with_beat_inside, 20, {{R, 0, 30}, {S, 30, 0}}},
      {"block below 5 bytes is a framing error",
       plain(25) + block(3) + std::string(20, 'q'),
       20,
       {{R, 0, 25}, {F, 25, 3}}},
      {"zero-length block is a framing error",
       block(0, record_layout::kBlockCiphered) + std::string(30, 'q'),
       20,
       {{F, 0, 0}}},
      {"header-only block is whole", block(5) + plain(20), 5, {{R, 0, 5}, {R, 5, 20}, {S, 25, 0}}},
      {"blocks of every kind",
       block(40, 1) + block(30, 2) + block(25, 3),
       20,
       {{R, 0, 40}, {R, 40, 30}, {R, 70, 25}, {S, 95, 0}}},
      {"15-byte record waits while fewer than 20 remain", plain(15), 20, {{S, 0, 15}}},
      {"15-byte record is cut in block mode", plain(15), 5, {{R, 0, 15}, {S, 15, 0}}},
      {"ASCII length field advances by 1 byte",
       std::string("0023A") + std::string(15, 'a'),
       20,
       {{R, 0, 1}, {S, 1, 19}}},
      {"nothing at all", "", 20, {{S, 0, 0}}},
      {"minimum below a header is taken as 5", plain(30) + "abc", 1, {{R, 0, 30}, {S, 30, 3}}},
  };
  // Worked case: ASCII "0023A" reads 0, so the plain rule gives a 1-byte record, and the 19 bytes
  // left are fewer than 20 and stop as Short. A block whose field says 3 is below its own 5-byte
  // header and gives FramingError.
  for (const auto& c : cases) EXPECT_EQ(cut_all(c.data, c.min_remaining), c.want) << c.name;
}

// The 317-byte stream (30 + 5 + 200 + 60 + 22) is split at every offset from 0 to 317.
TEST(RecordCutter, CarriedTailCompletesWithTheNextRead) {
  const std::string stream = plain(30) + heartbeat() + plain(200) + block(60) + plain(22);
  // Every split point of the stream, as two reads with the tail carried.
  for (size_t split = 0; split <= stream.size(); ++split) {
    std::string held = stream.substr(0, split);
    std::vector<std::string> out;
    int beats = 0;
    for (int read = 0; read < 2; ++read) {
      // The second read appends the rest of the stream to the carried tail, so a record broken at
      // the split reaches the cutter whole.
      if (read == 1) held += stream.substr(split);
      // Minimum 20 on the first read may hold back a short tail; 5 on the last read lets nothing
      // whole stay held at the end.
      relay::RecordCutter cutter(bytes(held), held.size(), read == 1 ? 5 : 20);
      relay::CutUnit unit = cutter.next();
      for (; unit.is_unit(); unit = cutter.next()) {
        // Heartbeats are counted rather than kept; exactly one must be seen wherever the split
        // falls.
        if (unit.kind == relay::CutKind::Heartbeat)
          ++beats;
        else
          out.push_back(held.substr(unit.offset, unit.size));
      }
      // The bytes from the stop offset on become the tail carried into the next read.
      held = held.substr(unit.offset);
    }
    const std::vector<std::string> want = {plain(30), plain(200), block(60), plain(22)};
    EXPECT_EQ(out, want) << "split at " << split;
    EXPECT_EQ(beats, 1) << "split at " << split;
    // After the second read every byte must have been cut.
    EXPECT_TRUE(held.empty()) << "split at " << split;
  }
}
