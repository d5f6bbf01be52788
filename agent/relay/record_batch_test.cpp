#include "agent/relay/record_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/relay/direct_send.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/relay_queue.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A socket that takes at most `budget` bytes of what it is offered, and notes
// the pieces it was offered.
class FakeSocket : public DirectSend {
 public:
  explicit FakeSocket(size_t budget) : budget_(budget) {}
  size_t write_now(const platform::ConstBuffer* parts, size_t count, bool) override {
    offered_pieces = count;
    size_t taken = 0;
    for (size_t i = 0; i < count && taken < budget_; ++i) {
      const auto* bytes = static_cast<const unsigned char*>(parts[i].data);
      const size_t take = std::min(parts[i].size, budget_ - taken);
      wire.insert(wire.end(), bytes, bytes + take);
      taken += take;
    }
    return taken;
  }
  void handing_over(size_t) override {}

  size_t offered_pieces = 0;
  Bytes wire;

 private:
  size_t budget_;
};

struct Queued {
  std::string bytes;
  bool rest;
};

std::vector<Queued> drain(relay::RelayQueue& queue, ACE_Message_Block* list) {
  std::vector<Queued> out;
  while (list) {
    ACE_Message_Block* next = list->next();
    out.push_back({std::string(list->rd_ptr(), list->length()), is_rest_of_record(list)});
    list->next(nullptr);
    release_list(&queue, list);
    list = next;
  }
  return out;
}

// Records "aaaa", "bbbbbb", "cc", "ddddddd", "eee" (22 bytes); the third and
// fifth are copies, the others lie in one buffer, in order, so that the
// first two are one run.
TEST(RecordBatch, WritesWhatTheSocketTakesAndQueuesTheRestInOrder) {
  const std::string stream = "aaaabbbbbbXXddddddd";  // X: bytes between runs
  const std::string copies = "cceee";
  const struct Case {
    const char* what;
    bool with_socket;
    size_t budget;
    std::string written;
    std::vector<Queued> queued;
  } cases[] = {
      {"no direct way",
       false,
       0,
       "",
       {{"aaaa", false}, {"bbbbbb", false}, {"cc", false}, {"ddddddd", false}, {"eee", false}}},
      {"socket full",
       true,
       0,
       "",
       {{"aaaa", false}, {"bbbbbb", false}, {"cc", false}, {"ddddddd", false}, {"eee", false}}},
      {"everything", true, 100, "aaaabbbbbbccdddddddeee", {}},
      {"cut inside the first run",
       true,
       6,
       "aaaabb",
       {{"bbbb", true}, {"cc", false}, {"ddddddd", false}, {"eee", false}}},
      {"cut at a record's end", true, 10, "aaaabbbbbb", {{"cc", false}, {"ddddddd", false}, {"eee", false}}},
      {"cut in a copy", true, 11, "aaaabbbbbbc", {{"c", true}, {"ddddddd", false}, {"eee", false}}},
      {"cut in the last record", true, 20, "aaaabbbbbbccddddddde", {{"ee", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    relay::RelayQueue queue;
    const auto* base = reinterpret_cast<const unsigned char*>(stream.data());
    const auto* copy = reinterpret_cast<const unsigned char*>(copies.data());
    relay::RecordBatch batch;
    ASSERT_TRUE(batch.add(base, 4));
    ASSERT_TRUE(batch.add(base + 4, 6));
    ASSERT_TRUE(batch.add_copy(copy, 2));
    ASSERT_TRUE(batch.add(base + 12, 7));
    ASSERT_TRUE(batch.add_copy(copy + 2, 3));
    ASSERT_EQ(batch.count(), 5u);
    FakeSocket socket(c.budget);
    ACE_Message_Block* rest = nullptr;
    const long written = batch.hand_off(c.with_socket ? &socket : nullptr, false, &queue, rest);
    EXPECT_EQ(written, static_cast<long>(c.written.size()));
    EXPECT_EQ(std::string(socket.wire.begin(), socket.wire.end()), c.written);
    if (c.with_socket) {
      // "aaaa"+"bbbbbb" lie side by side: one piece; the copies sit side by
      // side in the batch's store but not next to "ddddddd".
      EXPECT_EQ(socket.offered_pieces, 4u);
    }
    const std::vector<Queued> got = drain(queue, rest);
    ASSERT_EQ(got.size(), c.queued.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes, c.queued[i].bytes) << "block " << i;
      EXPECT_EQ(got[i].rest, c.queued[i].rest) << "block " << i;
    }
    EXPECT_TRUE(batch.empty()) << "a hand-off empties the batch";
  }
}

// A copy is taken when it is added: what its source holds later does not
// matter.
TEST(RecordBatch, CopiesKeepTheBytesOfTheMomentTheyWereAdded) {
  relay::RelayQueue queue;
  relay::RecordBatch batch;
  Bytes scratch = {'1', '2', '3'};
  ASSERT_TRUE(batch.add_copy(scratch.data(), scratch.size()));
  scratch = {'4', '5', '6'};
  ASSERT_TRUE(batch.add_copy(scratch.data(), scratch.size()));
  scratch = {'x', 'x', 'x'};
  FakeSocket socket(100);
  ACE_Message_Block* rest = nullptr;
  EXPECT_EQ(batch.hand_off(&socket, false, &queue, rest), 6);
  EXPECT_EQ(rest, nullptr);
  EXPECT_EQ(std::string(socket.wire.begin(), socket.wire.end()), "123456");
}

// Records that are not side by side each need a piece; one gathered write
// offers at most kMaxParts of them, and the records beyond go queued, after
// the ones written.
TEST(RecordBatch, RecordsBeyondTheGatheredWriteBoundGoQueued) {
  relay::RelayQueue queue;
  relay::RecordBatch batch;
  const size_t records = relay::RecordBatch::kMaxParts + 3;
  Bytes spaced(records * 2);
  for (size_t i = 0; i < records; ++i) {
    spaced[2 * i] = static_cast<unsigned char>('A' + i % 26);
    ASSERT_TRUE(batch.add(&spaced[2 * i], 1));  // one byte, then a gap
  }
  FakeSocket socket(records * 10);
  ACE_Message_Block* rest = nullptr;
  EXPECT_EQ(batch.hand_off(&socket, false, &queue, rest), static_cast<long>(relay::RecordBatch::kMaxParts));
  EXPECT_EQ(socket.offered_pieces, relay::RecordBatch::kMaxParts);
  const std::vector<Queued> got = drain(queue, rest);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    const size_t record = relay::RecordBatch::kMaxParts + i;
    EXPECT_EQ(got[i].bytes, std::string(1, static_cast<char>('A' + record % 26)));
    EXPECT_FALSE(got[i].rest);
  }
}

}  // namespace
