#pragma once
// RelayQueue: the message queue of a relay writer (the host writer's and the
// local writer's). Beyond ACE's queue it does three things:
// - its byte count, and so its water marks, is the blocks' real memory: each
//   block's buffer capacity plus its two ACE headers and the allocator's
//   overhead, so that a flood of small records is held by the marks as firmly
//   as a flood of big ones;
// - the consumer takes the run of data blocks at the head in one go
//   (take_data_run) and writes them with one gathered write;
// - it keeps a bounded cache of data blocks: the producer takes its blocks
//   from it (take_block) and the consumer gives them back once written
//   (give_back), so that a running session allocates nothing per record.
// Any thread; the queue's own lock guards the queue, the cache has its own.
#include <ace/Message_Block.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

#include "agent/relay/interfaces.h"

namespace relay {

class RelayQueue : public message_queue {
 public:
  // Memory a block takes besides its buffer: the message block and data
  // block headers and one allocator header for each of the three pieces.
  static constexpr size_t kBlockOverhead = sizeof(ACE_Message_Block) + sizeof(ACE_Data_Block) + 3 * 16;
  // The cache keeps at most this many bytes of idle blocks while blocks flow
  // through the queue, and at most the second bound once the queue is empty,
  // so that an idle session holds little.
  static constexpr size_t kBusyCacheBytes = 1024 * 1024;
  static constexpr size_t kIdleCacheBytes = 64 * 1024;

  RelayQueue();
  ~RelayQueue() override;

  // Real memory of the queued blocks (what the water marks compare).
  size_t message_bytes() override;

  // An MB_DATA block with room for `size` bytes and nothing in it; null when
  // memory runs out.
  ACE_Message_Block* take_block(size_t size);
  // Up to `count` such blocks from the cache alone, in one go; how many.
  size_t take_cached(size_t size, ACE_Message_Block** out, size_t count);
  // Gives back blocks taken from this queue, or released here anyway (any
  // thread): `list` and the blocks linked after it with next(), in one go.
  // Blocks that fit the cache are kept for take_block.
  void give_back(ACE_Message_Block* list);
  // Bytes of idle blocks the cache keeps now.
  size_t cached_bytes();

  // Without waiting: moves into `out` the MB_DATA blocks at the head of the
  // queue, in order, while `accept` (null: any data block) takes them, at most
  // `max_blocks` of them, while their total length stays within `max_bytes`.
  // Returns how many were taken.
  size_t take_data_run(ACE_Message_Block** out, size_t max_blocks, size_t max_bytes,
                       bool (*accept)(const ACE_Message_Block*) = nullptr);

  // The real memory of one block (its continuations included).
  static size_t real_memory(const ACE_Message_Block* mb);

 protected:
  bool is_full_i() override;

 private:
  static constexpr size_t kSmallestClass = 64;
  static constexpr size_t kClasses = 9;  // 64 .. 16384 bytes
  // The capacity class of `size`, or kClasses when it is too big to cache.
  static size_t class_of(size_t size);

  std::mutex cache_lock_;
  std::array<std::vector<ACE_Message_Block*>, kClasses> cache_;
  size_t cached_bytes_ = 0;
};

// The queue's RelayQueue side, or null when it is a plain queue.
RelayQueue* relay_queue_of(message_queue* cola);

}  // namespace relay
