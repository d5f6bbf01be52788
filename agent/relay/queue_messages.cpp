/*
 * Blocks for a queue come from plain allocation, or from the queue's block cache when
 * relay_queue_of finds a RelayQueue behind it, and release_list returns them the same way, so a
 * block should be released with the queue it was made for. enqueue and enqueue_list pass blocks to
 * ACE's enqueue_tail with an optional absolute deadline. BlockList gathers the records of one read
 * into one linked list for enqueue_list. write_list_now sends a list straight to a socket and
 * releases whatever went out.
 */
#include "agent/relay/queue_messages.h"

#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>

#include <cstring>
#include <new>

#include "agent/config/settings.h"
#include "agent/relay/direct_send.h"
#include "agent/relay/relay_queue.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "qolLog.h"

ACE_Message_Block* make_block(ACE_Message_Block::ACE_Message_Type type, const void* data_bytes, size_t largo) {
  ACE_Message_Block* mb = new (std::nothrow) ACE_Message_Block(largo, type);
  if (!mb) return nullptr;
  // A block whose buffer is missing or shorter than largo is released and null is returned, so
  // callers only ever see complete blocks; with largo 0 no buffer is needed and the check is
  // skipped.
  if (largo > 0 && (!mb->base() || mb->size() < largo)) {
    mb->release();
    return nullptr;
  }
  if (largo > 0 && data_bytes) mb->copy(static_cast<const char*>(data_bytes), largo);
  return mb;
}

// Every failure path releases mb, so a caller never releases it after this call; the deadline is
// copied because enqueue_tail takes a non-const pointer.
int enqueue(message_queue* cola, ACE_Message_Block* mb, const ACE_Time_Value* plazo) {
  if (!mb) return -1;
  if (!cola) {
    release_list(nullptr, mb);
    return -1;
  }
  ACE_Time_Value limit_value = plazo ? *plazo : ACE_Time_Value::zero;
  if (cola->enqueue_tail(mb, plazo ? &limit_value : nullptr) == -1) {
    release_list(cola, mb);
    return -1;
  }
  return 0;
}

namespace {

// What a block counts for in the queue's byte count.
size_t counted_memory(relay::RelayQueue* relay, const ACE_Message_Block* mb) {
  // This must count a block the way the queue counts message_bytes, or the room computed in
  // enqueue_list would differ from what the queue checks against its high mark.
  return relay ? relay::RelayQueue::real_memory(mb) : mb->total_size();
}

}  // namespace

int enqueue_list(message_queue* cola, ACE_Message_Block*& list, const ACE_Time_Value* plazo) {
  if (!cola) return -1;
  relay::RelayQueue* relay = relay::relay_queue_of(cola);
  // Example: high 1000, used 700, room 300, blocks of 200, 150 and 50; the first part holds only
  // the 200 block (200+150 > 300), and room is computed again before the next part.
  while (list) {
    const size_t high = cola->high_water_mark();
    const size_t used = cola->message_bytes();
    const size_t room = used < high ? high - used : 0;
    ACE_Message_Block* last = list;
    size_t part = counted_memory(relay, last);
    // The first block always goes in, even when room is 0, so each pass makes progress; the queue
    // itself then waits or fails by the deadline.
    while (last->next() && part + counted_memory(relay, last->next()) <= room) {
      last = last->next();
      part += counted_memory(relay, last);
    }
    ACE_Message_Block* rest = last->next();
    // Cutting the chain here makes enqueue_tail take only this part.
    last->next(nullptr);
    ACE_Time_Value limit = plazo ? *plazo : ACE_Time_Value::zero;
    if (cola->enqueue_tail(list, plazo ? &limit : nullptr) == -1) {
      // On failure the part is linked back to the rest, so list still holds every unqueued block
      // in order; unlike enqueue, nothing is released here.
      last->next(rest);
      return -1;
    }
    list = rest;
  }
  return 0;
}

ACE_Message_Block* data_block_for(message_queue* cola, const void* data_bytes, size_t largo) {
  relay::RelayQueue* relay = relay::relay_queue_of(cola);
  if (!relay) return make_block(ACE_Message_Block::MB_DATA, data_bytes, largo);
  // The cached block is copied into only when there are bytes to copy, as make_block does.
  ACE_Message_Block* mb = relay->take_block(largo);
  if (mb && largo > 0 && data_bytes) mb->copy(static_cast<const char*>(data_bytes), largo);
  return mb;
}

void release_list(message_queue* cola, ACE_Message_Block* mb) {
  if (relay::RelayQueue* relay = relay::relay_queue_of(cola)) {
    relay->give_back(mb);
    return;
  }
  // Without a cache, each block is unlinked and released on its own, and the walk goes on from the
  // saved next.
  while (mb) {
    ACE_Message_Block* next = mb->next();
    mb->next(nullptr);
    mb->release();
    mb = next;
  }
}

BlockList::BlockList(message_queue* queue) : queue_(queue), relay_(relay::relay_queue_of(queue)) {}

BlockList::~BlockList() {
  release_list(queue_, first_);
  // Spares never used are chained in array order, so one release_list call returns them all along
  // with any list never taken.
  for (size_t i = 0; i < spare_count_; ++i) spare_[i]->next(i + 1 < spare_count_ ? spare_[i + 1] : nullptr);
  if (spare_count_ > 0) release_list(queue_, spare_[0]);
}

bool BlockList::add(const void* data, size_t size, bool rest_of_record) {
  ACE_Message_Block* mb = nullptr;
  // Blocks come from the queue's cache a few at a time: one lock for many
  // records of a read.
  if (relay_ && spare_count_ == 0) {
    // take_cached refills up to kSpares blocks for this size under one lock.
    spare_count_ = relay_->take_cached(size, spare_, kSpares);
  }
  // A spare is used only when it holds size and size is more than half its capacity, so a small
  // record does not tie up a big block. For example, a 100-byte spare takes records of 51 to 100
  // bytes, while a 40-byte record goes to data_block_for. Spares are used from the end, like a
  // stack.
  if (spare_count_ > 0 && spare_[spare_count_ - 1]->size() >= size && size * 2 > spare_[spare_count_ - 1]->size()) {
    mb = spare_[--spare_count_];
    if (size > 0 && data) mb->copy(static_cast<const char*>(data), size);
  } else {
    mb = data_block_for(queue_, data, size);
  }
  if (!mb) return false;
  // kRestOfRecord marks a block that starts partway through a record.
  if (rest_of_record) mb->set_self_flags(kRestOfRecord);
  if (last_)
    last_->next(mb);
  else
    first_ = mb;
  last_ = mb;
  ++count_;
  return true;
}

// Ownership of the list passes to the caller; spares stay with the builder for later adds.
ACE_Message_Block* BlockList::take() {
  ACE_Message_Block* list = first_;
  first_ = last_ = nullptr;
  count_ = 0;
  return list;
}

// A negative count gives a time already past, which makes a full queue fail at once.
ACE_Time_Value deadline_from_now(int seconds_count) { return ACE_OS::gettimeofday() + ACE_Time_Value(seconds_count); }

void set_water_marks(message_queue* cola, const Settings& settings, QOL::qolLog* log, const char* nombre) {
  const int alta = settings.host_queue_buffer_high;
  // Only a positive high setting replaces the queue's own marks; the low mark is then taken as
  // configured.
  if (alta >= 1) {
    cola->high_water_mark(static_cast<size_t>(alta));
    cola->low_water_mark(static_cast<size_t>(settings.host_queue_buffer_low));
  }
  if (log) {
    log->escribir(75, "%s::svc()=>iniciando con High %d Bytes\n", nombre, static_cast<int>(cola->high_water_mark()));
    log->escribir(75, "%s::svc()=>iniciando con Low %d Bytes\n", nombre, static_cast<int>(cola->low_water_mark()));
  }
}

void wake_queue(message_queue* cola, QOL::qolLog* log, const char* nombre) {
  log_line(log, 300, "%s::desconectar()=>>getMsgQueue()->deactivate() ...\n", nombre);
  // After deactivate, every waiter returns -1; new enqueues fail until activate at the end.
  cola->deactivate();
  log_line(log, 300, "%s::desconectar()=>>getMsgQueue()->pulse() ...\n", nombre);
  cola->pulse();
  // Waiters must get the queue's lock while it is still pulsed to see the
  // wake-up; give them a moment before the queue takes messages again.
  // Consumers still re-check their own flags after bounded waits.
  ACE_OS::sleep(ACE_Time_Value(0, 50 * 1000));
  log_line(log, 300, "%s::desconectar()=>>getMsgQueue()->activate() ...\n", nombre);
  cola->activate();
}

std::array<unsigned char, 10> build_first_message(const unsigned char* first_data) {
  std::array<unsigned char, 10> msg;
  std::memcpy(msg.data(), "00090", 5);
  // Example: bytes 4 to 7 holding the EBCDIC digits 1 2 3 4 give the ASCII text "000901234.",
  // which is then converted in place to EBCDIC. first_data must hold at least 8 bytes.
  ebcdic_a_ascii(first_data + 4, msg.data() + 5, 4);
  msg[9] = '.';
  ascii_a_ebcdic(msg.data(), msg.data(), 10);
  return msg;
}

size_t write_list_now(DirectSend* direct, message_queue* cola, ACE_Message_Block*& list) {
  if (!direct || !list) return 0;
  constexpr size_t kMaxParts = 1024;
  platform::ConstBuffer parts[kMaxParts];
  size_t count = 0;
  for (ACE_Message_Block* mb = list; mb && count < kMaxParts; mb = mb->next()) {
    parts[count++] = platform::ConstBuffer{mb->rd_ptr(), mb->length()};
  }
  // Up to 1024 blocks are offered in one write that does not wait for room.
  const size_t written = direct->write_now(parts, count, false);
  size_t left = written;
  // Example: blocks of 4, 6 and 2 bytes with 7 written. The first is released, leaving 3; the
  // second's read pointer moves on 3 and it is flagged, and list then starts at it.
  while (list && left >= list->length()) {
    left -= list->length();
    ACE_Message_Block* next = list->next();
    list->next(nullptr);
    release_list(cola, list);
    list = next;
  }
  if (list && left > 0) {
    list->rd_ptr(left);
    list->set_self_flags(kRestOfRecord);
  }
  return written;
}
