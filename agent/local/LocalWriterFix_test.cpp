// How LocalWriterFix cuts an unpacked block into the records it writes.
#include "agent/local/LocalWriterFix.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent/relay/record_layout_testing.h"

namespace {

using record_testing::heartbeat;
using record_testing::length_field;
using record_testing::plain;
using Pieces = std::vector<std::pair<size_t, size_t>>;

struct CutCase {
  const char* name;
  std::string data;
  Pieces pieces;
  bool overflow;
};

TEST(LocalWriterFixCut, RecordsAreCutByTheLengthPlusOneRule) {
  const std::string kind01 = length_field(22) + std::string(1, '\x01') + std::string(18, 'k');  // 23 bytes
  const std::vector<CutCase> cases = {
      {"three records", plain(30) + plain(24) + plain(40), {{0, 30}, {30, 24}, {54, 40}}, false},
      {"byte 4 = 0x01 still takes L + 1", kind01 + plain(10), {{0, 23}, {23, 10}}, false},
      {"heartbeat between records is dropped", plain(10) + heartbeat() + plain(12), {{0, 10}, {15, 12}}, false},
      {"length 0 ends the cutting", plain(10) + length_field(0) + "zzzz", {{0, 10}}, false},
      {"record running past the data stops", plain(10) + plain(50).substr(0, 30), {{0, 10}}, true},
      {"three stray bytes stop", plain(10) + "abc", {{0, 10}}, true},
      {"empty", "", {}, false},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool overflow = false;
    EXPECT_EQ(LocalWriterFix::cortar(record_testing::bytes(c.data), c.data.size(), overflow), c.pieces);
    EXPECT_EQ(overflow, c.overflow);
  }
}

}  // namespace
