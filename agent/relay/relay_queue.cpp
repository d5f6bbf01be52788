/*
 * Carries out RelayQueue's memory accounting, its block cache and its batched dequeue. Blocks come
 * from take_block or take_cached, are queued by the producer, leave through dequeue_head or
 * take_data_run, and return through give_back, which files them under one of nine power-of-two
 * capacities or releases them. The queue lock and cache_lock_ are never held together, and
 * cached_bytes_ always equals the summed class capacities of the cached blocks.
 */
#include "agent/relay/relay_queue.h"

#include <ace/Guard_T.h>

#include <new>

#include "agent/relay/direct_send.h"

namespace relay {

RelayQueue::RelayQueue() = default;

RelayQueue::~RelayQueue() {
  for (std::vector<ACE_Message_Block*>& list : cache_) {
    for (ACE_Message_Block* mb : list) mb->release();
  }
}

// Doubles from 64 until the capacity reaches size: 100 gives class 1 (128 bytes), 64 or less gives
// class 0, 16384 gives class 8, and anything above 16384 stops at kClasses.
size_t RelayQueue::class_of(size_t size) {
  size_t size_class = 0;
  for (size_t capacity = kSmallestClass; capacity < size; capacity *= 2) {
    if (++size_class == kClasses) break;
  }
  return size_class;
}

// ACE's enqueue checks this; adding one kBlockOverhead per queued message to ACE's byte count
// makes many small blocks reach the high mark the way a few large ones do.
bool RelayQueue::is_full_i() { return cur_bytes_ + cur_count_ * kBlockOverhead >= high_water_mark_; }

size_t RelayQueue::message_bytes() {
  ACE_GUARD_RETURN(ACE_MT_SYNCH::MUTEX, guard, lock_, 0);
  return cur_bytes_ + cur_count_ * kBlockOverhead;
}

size_t RelayQueue::real_memory(const ACE_Message_Block* mb) {
  size_t total = 0;
  for (; mb; mb = mb->cont()) total += mb->size() + kBlockOverhead;
  return total;
}

ACE_Message_Block* RelayQueue::take_block(size_t size) {
  const size_t size_class = class_of(size);
  // A cacheable size gets its class's full capacity, so a 100-byte request makes a 128-byte block
  // that give_back can file later; larger sizes get exactly what was asked and are never cached.
  const size_t capacity = size_class < kClasses ? kSmallestClass << size_class : size;
  if (size_class < kClasses) {
    ACE_Message_Block* mb = nullptr;
    {
      std::lock_guard<std::mutex> guard(cache_lock_);
      std::vector<ACE_Message_Block*>& list = cache_[size_class];
      if (!list.empty()) {
        mb = list.back();
        list.pop_back();
        cached_bytes_ -= capacity;
      }
    }
    if (mb) {
      // A reused block still has its old pointers, flags and type; it is reset outside the lock,
      // where only this caller holds it.
      mb->reset();
      mb->clr_self_flags(kRestOfRecord);
      mb->msg_type(ACE_Message_Block::MB_DATA);
      return mb;
    }
  }
  ACE_Message_Block* mb = new (std::nothrow) ACE_Message_Block(capacity, ACE_Message_Block::MB_DATA);
  // A block whose buffer is missing or shorter than asked is released and reported as null, the
  // same as a failed new.
  if (mb && (!mb->base() || mb->size() < capacity)) {
    mb->release();
    mb = nullptr;
  }
  return mb;
}

size_t RelayQueue::take_cached(size_t size, ACE_Message_Block** out, size_t count) {
  const size_t size_class = class_of(size);
  if (size_class == kClasses) return 0;
  size_t taken = 0;
  {
    std::lock_guard<std::mutex> guard(cache_lock_);
    std::vector<ACE_Message_Block*>& list = cache_[size_class];
    while (taken < count && !list.empty()) {
      out[taken++] = list.back();
      list.pop_back();
    }
    cached_bytes_ -= taken * (kSmallestClass << size_class);
  }
  for (size_t i = 0; i < taken; ++i) {
    out[i]->reset();
    out[i]->clr_self_flags(kRestOfRecord);
    out[i]->msg_type(ACE_Message_Block::MB_DATA);
  }
  return taken;
}

void RelayQueue::give_back(ACE_Message_Block* list) {
  if (!list) return;
  // Chosen once per call from whether the queue is empty at that moment: 64 KiB when empty, 1 MiB
  // otherwise.
  const size_t bound = is_empty() ? kIdleCacheBytes : kBusyCacheBytes;
  ACE_Message_Block* unwanted = nullptr;
  {
    std::lock_guard<std::mutex> guard(cache_lock_);
    while (list) {
      ACE_Message_Block* mb = list;
      list = list->next();
      mb->next(nullptr);
      mb->prev(nullptr);
      const size_t capacity = mb->size();
      const size_t size_class = class_of(capacity);
      // Only a block exactly like the ones take_block makes, held by nobody
      // else, may be used again.
      const bool reusable = size_class < kClasses && capacity == kSmallestClass << size_class &&
                            mb->cont() == nullptr && mb->reference_count() == 1 &&
                            !ACE_BIT_ENABLED(mb->flags(), ACE_Message_Block::DONT_DELETE);
      // A block that would push the cache past the bound is released instead.
      if (reusable && cached_bytes_ + capacity <= bound) {
        cache_[size_class].push_back(mb);
        cached_bytes_ += capacity;
      } else {
        mb->next(unwanted);
        unwanted = mb;
      }
    }
    // Once the queue is empty, what the cache holds beyond the idle bound goes.
    for (size_t c = kClasses; c-- > 0 && cached_bytes_ > bound;) {
      std::vector<ACE_Message_Block*>& kept = cache_[c];
      while (!kept.empty() && cached_bytes_ > bound) {
        ACE_Message_Block* mb = kept.back();
        kept.pop_back();
        cached_bytes_ -= kSmallestClass << c;
        mb->next(unwanted);
        unwanted = mb;
      }
    }
  }
  // Releases happen after the cache lock is dropped, so freeing memory never holds up take_block.
  while (unwanted) {
    ACE_Message_Block* next = unwanted->next();
    unwanted->next(nullptr);
    unwanted->release();
    unwanted = next;
  }
}

size_t RelayQueue::cached_bytes() {
  std::lock_guard<std::mutex> guard(cache_lock_);
  return cached_bytes_;
}

size_t RelayQueue::take_data_run(ACE_Message_Block** out, size_t max_blocks, size_t max_bytes,
                                 bool (*accept)(const ACE_Message_Block*)) {
  ACE_GUARD_RETURN(ACE_MT_SYNCH::MUTEX, guard, lock_, 0);
  size_t taken = 0;
  size_t bytes = 0;
  while (taken < max_blocks && head_ && head_->msg_type() == ACE_Message_Block::MB_DATA && (!accept || accept(head_))) {
    // The cap is on payload length, not real memory; a head block longer than max_bytes stays
    // queued and leaves the run empty.
    if (bytes + head_->length() > max_bytes) break;
    bytes += head_->length();
    if (dequeue_head_i(out[taken]) == -1) break;
    ++taken;
  }
  return taken;
}

RelayQueue* relay_queue_of(message_queue* cola) { return dynamic_cast<RelayQueue*>(cola); }

}  // namespace relay
