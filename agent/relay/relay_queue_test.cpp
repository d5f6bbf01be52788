/*
 * Exercises RelayQueue's four behaviours: water marks counted in real memory, a flooding producer
 * held near the high mark, take_data_run stopping at the first block it may not take, and
 * give_back refilling a cache whose bound depends on the queue's state. The first two tests fill
 * the queue through BlockList and the enqueue helpers; the last two build blocks one at a time.
 */
#include "agent/relay/relay_queue.h"

#include <ace/OS_NS_sys_time.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/relay/queue_messages.h"

namespace {

std::string text_of(const ACE_Message_Block* mb) { return std::string(mb->rd_ptr(), mb->length()); }

// What the host reader does: a whole read's records in one hand-off that
// never waits for room.
bool hand_over_now(relay::RelayQueue& queue, size_t records, size_t size) {
  BlockList list(&queue);
  const std::string record(size, 'r');
  for (size_t i = 0; i < records; ++i) {
    if (!list.add(record.data(), record.size())) return false;
  }
  // The deadline has already passed, so a full queue refuses the hand-off rather than blocking the
  // test.
  const ACE_Time_Value past = ACE_OS::gettimeofday();
  return enqueue(&queue, list.take(), &past) == 0;
}

TEST(RelayQueue, TheMarksCountEachBlocksRealMemoryNotOnlyItsPayload) {
  const struct {
    const char* what;
    size_t record_size;
  } cases[] = {
      {"tiny records", 6},
      {"100-byte records", 100},
      {"records of the largest kind", 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    relay::RelayQueue queue;
    queue.high_water_mark(1 << 20);
    queue.low_water_mark(1 << 19);
    size_t queued = 0;
    while (hand_over_now(queue, 1, c.record_size)) ++queued;
    // This block is in the same size class as the queued ones, so its real memory is what each
    // queued block weighs: 64, 128 or 16384 bytes of buffer plus kBlockOverhead across the three
    // cases.
    ACE_Message_Block* one = queue.take_block(c.record_size);
    const size_t per_block = relay::RelayQueue::real_memory(one);
    one->release();
    EXPECT_GT(per_block, c.record_size + relay::RelayQueue::kBlockOverhead - 1);
    EXPECT_EQ(queue.message_bytes(), queued * per_block) << "what the queue counts is what the blocks take";
    // Enqueueing is refused only once the count is at or above the mark, so the last admitted
    // block started below it, and the total ends under the mark plus one block.
    EXPECT_GE(queue.message_bytes(), size_t{1} << 20) << "refused only at the high mark";
    EXPECT_LT(queue.message_bytes(), (size_t{1} << 20) + per_block) << "and not a block later";
  }
}

// A producer that waits for room (the local reader) floods the queue with
// small records, a read's worth per hand-off; the consumer is slower. The
// queue's memory never passes the high mark by more than one block, and every
// record arrives in order.
TEST(RelayQueue, AFloodOfSmallRecordsStaysWithinTheMarks) {
  relay::RelayQueue queue;
  const size_t high = 64 * 1024;
  queue.high_water_mark(high);
  queue.low_water_mark(high / 2);
  const size_t per_hand_off = 40;
  const size_t hand_offs = 500;
  std::atomic<size_t> peak{0};
  std::thread producer([&] {
    size_t n = 0;
    for (size_t h = 0; h < hand_offs; ++h) {
      BlockList list(&queue);
      for (size_t i = 0; i < per_hand_off; ++i, ++n) {
        // Records run from 91 to 95 bytes as n grows, all inside the 128-byte class.
        const std::string record = std::to_string(n) + std::string(90, '.');
        ASSERT_TRUE(list.add(record.data(), record.size()));
      }
      ACE_Message_Block* records = list.take();
      ASSERT_EQ(enqueue_list(&queue, records, nullptr), 0);
      size_t now = queue.message_bytes();
      for (size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
      }
    }
  });
  size_t expected = 0;
  ACE_Message_Block* run[64];
  while (expected < per_hand_off * hand_offs) {
    ACE_Message_Block* first = nullptr;
    // A five-second deadline makes a stalled producer fail the test instead of hanging it.
    ACE_Time_Value limit = ACE_OS::gettimeofday() + ACE_Time_Value(5);
    ASSERT_NE(queue.dequeue_head(first, &limit), -1);
    run[0] = first;
    // The first block is awaited and the rest of the run is taken without waiting; the 1 MiB cap
    // is above anything these marks let the queue hold.
    const size_t taken = 1 + queue.take_data_run(run + 1, 63, 1 << 20);
    for (size_t i = 0; i < taken; ++i) {
      EXPECT_EQ(text_of(run[i]), std::to_string(expected) + std::string(90, '.'));
      ++expected;
      queue.give_back(run[i]);
    }
    // Keeps the consumer slower than the producer, so the queue stays at its mark.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  producer.join();
  // 100 bytes falls in the records' 128-byte class, so this block weighs what each queued one
  // does.
  ACE_Message_Block* sample = queue.take_block(100);
  const size_t one_block = relay::RelayQueue::real_memory(sample);
  sample->release();
  // Peak is read only after each hand-off returns, so the lower bound allows one hand-off's worth
  // of blocks under the mark.
  EXPECT_GE(peak.load(), high - per_hand_off * one_block) << "the flood did fill the queue";
  EXPECT_LE(peak.load(), high + one_block);
}

TEST(RelayQueue, ADataRunStopsAtWhatItMayNotTake) {
  auto data = [](const std::string& text) { return make_block(ACE_Message_Block::MB_DATA, text.data(), text.size()); };
  // In "within max_bytes", a and bb make 3 bytes, exactly the cap, and ccc would make 6; in the
  // filter case dddd stops the run and the c behind it stays.
  const struct {
    const char* what;
    std::vector<std::string> queued;  // "!" queues a hang-up
    size_t max_blocks, max_bytes;
    bool only_short;  // accept blocks of fewer than 4 bytes only
    std::vector<std::string> taken;
  } cases[] = {
      {"all data blocks", {"a", "bb", "ccc"}, 10, 100, false, {"a", "bb", "ccc"}},
      {"never past a hang-up", {"a", "!", "bb"}, 10, 100, false, {"a"}},
      {"a hang-up first: nothing", {"!", "a"}, 10, 100, false, {}},
      {"at most max_blocks", {"a", "bb", "ccc"}, 2, 100, false, {"a", "bb"}},
      {"within max_bytes", {"a", "bb", "ccc"}, 10, 3, false, {"a", "bb"}},
      {"a first block over max_bytes stays", {"dddd", "a"}, 10, 3, false, {}},
      {"stops where the filter says no", {"a", "bb", "dddd", "c"}, 10, 100, true, {"a", "bb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    relay::RelayQueue queue;
    for (const std::string& q : c.queued) {
      ACE_Message_Block* mb = q == "!" ? make_block(ACE_Message_Block::MB_HANGUP, nullptr, 0) : data(q);
      ASSERT_EQ(enqueue(&queue, mb, nullptr), 0);
    }
    ACE_Message_Block* run[16] = {};
    // A lambda without captures converts to the plain function pointer that take_data_run expects.
    bool (*short_only)(const ACE_Message_Block*) = [](const ACE_Message_Block* mb) { return mb->length() < 4; };
    const size_t n = queue.take_data_run(run, c.max_blocks, c.max_bytes, c.only_short ? short_only : nullptr);
    std::vector<std::string> taken;
    for (size_t i = 0; i < n; ++i) {
      taken.push_back(text_of(run[i]));
      run[i]->release();
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(queue.message_count(), c.queued.size() - n) << "the rest stays, in order";
  }
}

TEST(RelayQueue, GivenBackBlocksAreUsedAgainUpToTheCacheBound) {
  relay::RelayQueue queue;
  ACE_Message_Block* first = queue.take_block(100);
  ASSERT_NE(first, nullptr);
  // Neither the content nor the hang-up type prevents reuse; give_back looks only at capacity,
  // continuation, reference count and DONT_DELETE.
  first->copy("abc", 3);
  first->msg_type(ACE_Message_Block::MB_HANGUP);
  queue.give_back(first);
  // 90 and 100 both fall in the 128-byte class.
  ACE_Message_Block* again = queue.take_block(90);
  EXPECT_EQ(again, first) << "same size class: the same block";
  EXPECT_EQ(again->length(), 0u) << "empty";
  EXPECT_EQ(again->msg_type(), ACE_Message_Block::MB_DATA);

  // A block someone else still holds is never handed out again.
  ACE_Message_Block* shared = again->duplicate();
  queue.give_back(again);
  ACE_Message_Block* fresh = queue.take_block(100);
  EXPECT_NE(fresh->base(), shared->base()) << "not while shared";
  fresh->release();
  shared->release();

  // Idle blocks are kept up to the bound, the rest released; the bound is
  // larger while blocks still flow through the queue.
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "blocks queued" : "queue empty");
    // In the busy pass this block keeps the queue non-empty, so give_back applies the 1 MiB bound.
    ACE_Message_Block* queued = make_block(ACE_Message_Block::MB_DATA, "q", 1);
    if (busy) {
      ASSERT_EQ(enqueue(&queue, queued, nullptr), 0);
    }
    const size_t bound = busy ? relay::RelayQueue::kBusyCacheBytes : relay::RelayQueue::kIdleCacheBytes;
    std::vector<ACE_Message_Block*> many;
    // Twice the bound in 16384-byte blocks: 8 when idle, of which 4 fill 64 KiB, and 128 when
    // busy, of which 64 fill 1 MiB; the rest are released.
    for (size_t i = 0; i < 2 * bound / 16384; ++i) many.push_back(queue.take_block(16384));
    for (ACE_Message_Block* mb : many) queue.give_back(mb);
    EXPECT_EQ(queue.cached_bytes(), bound);
    ACE_Message_Block* run[64];
    // Every cached block comes out, 4 when idle and 64 when busy, which leaves the cache empty.
    EXPECT_EQ(queue.take_cached(16384, run, 64), std::min<size_t>(64, bound / 16384)) << "taken from the cache";
    for (size_t i = 0; i < std::min<size_t>(64, bound / 16384); ++i) run[i]->release();
    if (busy) {
      ACE_Message_Block* mb = nullptr;
      ASSERT_NE(queue.dequeue_head(mb), -1);
      // The queue is empty by now, so this call applies the 64 KiB bound.
      queue.give_back(mb);
      EXPECT_LE(queue.cached_bytes(), relay::RelayQueue::kIdleCacheBytes) << "trimmed once the queue is empty";
    } else {
      queued->release();
    }
    // Drains whatever is left so the next pass starts from an empty cache.
    for (size_t n; (n = queue.take_cached(16384, run, 64)) > 0;) {
      for (size_t i = 0; i < n; ++i) run[i]->release();
    }
  }
}

}  // namespace
