// How LocalWriterFix cuts an unpacked block into the records it writes.
#include "agent/local/LocalWriterFix.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent/codec/Compresion_Pool.h"
#include "agent/local/local_test_support.h"
#include "agent/relay/block_packing.h"
#include "agent/relay/record_layout_testing.h"
#include "agent/relay/test_records.h"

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
    EXPECT_EQ(LocalWriterFix::cut_records(record_testing::bytes(c.data), c.data.size(), overflow), c.pieces);
    EXPECT_EQ(overflow, c.overflow);
  }
}

// A FIX-type client whose socket fails part-way through an unpacked block
// loses the rest of it: its session ends, as after any failed write, instead
// of going on with messages missing.
class LocalWriterFixSessionTest : public local_test::LocalFixture {};

TEST_F(LocalWriterFixSessionTest, AWriteThatFailsInsideABlockEndsTheSession) {
  configure();
  local_test::FakeHostSide host;
  LocalWriterFix writer(3, &host, &host, 1, 0, settings(), nullptr, false);
  local_test::LoopbackPair pair(writer.peer());
  ASSERT_TRUE(pair.ok);
  ASSERT_EQ(writer.open(nullptr), 0);

  const local_test::Bytes records = test_records::stream(3, 40, 80, 11);
  Compresion_Pool compresion;
  int len = static_cast<int>(records.size());
  auto packed = compresion.compressor().comprimir(reinterpret_cast<const char*>(records.data()), len, '1');
  ASSERT_TRUE(packed);
  local_test::Bytes block(5);
  block_packing::block_header(static_cast<size_t>(len), record_layout::kBlockCompressed, block.data());
  block.insert(block.end(), packed.get(), packed.get() + len);

  // From now on every write to the client fails, while the client itself
  // stays connected and its reader keeps reading.
  writer.peer().close_writer();
  ASSERT_EQ(enqueue(writer.getMsgQueue(), make_block(ACE_Message_Block::MB_DATA, block.data(), block.size()), nullptr),
            0);

  EXPECT_TRUE(local_test::eventually([&] { return writer.finished(); })) << "the session ends";
  EXPECT_TRUE(logged(writer.nombre() + "::svc()=>ERROR ENVIANDO A H="));
  std::vector<local_test::Bytes> data;
  EXPECT_TRUE(host.take_until_hangup(data)) << "the reader tells the host writer to hang up";
  EXPECT_TRUE(data.empty());
  writer.detener();
}

}  // namespace
