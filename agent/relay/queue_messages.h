#pragma once
// The message kinds that travel on the relay queues, and the few operations
// every producer and consumer of those queues share: making a typed block,
// putting it with a deadline (releasing it when that fails), setting the
// water marks from the configuration, waking a queue's waiters, and building
// the first message of a session (`Primermsj`).
#include <ace/Message_Block.h>
#include <ace/Time_Value.h>

#include <array>
#include <cstddef>

#include "agent/relay/interfaces.h"

struct Settings;
namespace relay {
class RelayQueue;
}
namespace QOL {
class qolLog;
}

// Kinds: the block's ACE type. MB_DATA and MB_HANGUP are ACE's own.
constexpr ACE_Message_Block::ACE_Message_Type READERERROR = ACE_Message_Block::MB_USER + 1;

// A new block of `largo` bytes of kind `type` holding a copy of `data_bytes` (may be
// null when largo is 0); null when memory runs out.
ACE_Message_Block* make_block(ACE_Message_Block::ACE_Message_Type type, const void* data_bytes, size_t largo);

// Puts `mb` at the tail of `cola`. `plazo` is an absolute time; null waits as
// long as needed, a past time never waits. Returns 0, or -1 after releasing
// the block (a full or deactivated queue, a passed deadline). `mb` may be the
// head of a list linked with next(): the whole list goes in one hand-off, or
// is released as a whole.
int enqueue(message_queue* cola, ACE_Message_Block* mb, const ACE_Time_Value* plazo);

// Puts the list `list` (blocks linked with next()) at the tail of `cola` in
// as few hand-offs as the queue's room allows: all at once when it fits under
// the high water mark, else in parts that each fit the room left (at least
// one block each), every part waiting until `plazo` as encolar does. So a long
// list passes the high mark by one block at most, as single blocks would.
// Returns 0 with `list` null, or -1 with the blocks not queued left in
// `list`, in order, for the caller to try again or release.
int enqueue_list(message_queue* cola, ACE_Message_Block*& list, const ACE_Time_Value* plazo);

// An MB_DATA block holding a copy of the `largo` bytes at `data_bytes`, meant for
// the queue `cola`: from the queue's block cache when it keeps one. Null when
// memory runs out.
ACE_Message_Block* data_block_for(message_queue* cola, const void* data_bytes, size_t largo);

// Releases `mb` and the blocks linked after it with next(); those that fit the
// block cache of `cola` go back to it (the queue they were taken from).
void release_list(message_queue* cola, ACE_Message_Block* mb);

// Collects the records of one read as one list of blocks for one hand-off.
// Not thread-safe; the list belongs to the builder until taken.
class BlockList {
 public:
  explicit BlockList(message_queue* queue);
  ~BlockList();
  BlockList(const BlockList&) = delete;
  BlockList& operator=(const BlockList&) = delete;

  // Appends a block holding a copy of the bytes, marked kRestOfRecord when
  // `rest_of_record`; false when memory runs out.
  bool add(const void* data, size_t size, bool rest_of_record = false);
  bool empty() const { return first_ == nullptr; }
  size_t count() const { return count_; }
  // Hands the list over (null when empty); the builder is empty again.
  ACE_Message_Block* take();

 private:
  static constexpr size_t kSpares = 32;

  message_queue* const queue_;
  relay::RelayQueue* const relay_;  // queue_'s block cache, when it has one
  ACE_Message_Block* spare_[kSpares];
  size_t spare_count_ = 0;
  ACE_Message_Block* first_ = nullptr;
  ACE_Message_Block* last_ = nullptr;
  size_t count_ = 0;
};

// Now plus `seconds_count`, as an absolute deadline.
ACE_Time_Value deadline_from_now(int seconds_count);

// Sets the queue's water marks from HOST_QUEUE_BUFFER_HIGH/LOW when the high
// mark is 1 or more, and writes the two "iniciando con" lines at level 75.
void set_water_marks(message_queue* cola, const Settings& settings, QOL::qolLog* log, const char* nombre);

// Deactivates, pulses and re-activates the queue, so that every thread waiting
// on it wakes up with a failure; queued messages stay.
void wake_queue(message_queue* cola, QOL::qolLog* log, const char* nombre);

// The 10-byte first message of a session, in EBCDIC: "0009" "0", the agent
// code taken from bytes 4 to 7 of the client's first data, and ".".
std::array<unsigned char, 10> build_first_message(const unsigned char* first_data);
