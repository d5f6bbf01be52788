/*
 * Spans refer either to the caller's bytes or to offsets in store_, so copies stay reachable when
 * store_ reallocates. hand_off makes one gathered write of the spans, then turns what the socket
 * did not take into a BlockList for the queue, and clears the batch either way.
 */
#include "agent/relay/record_batch.h"

#include <new>

#include "agent/relay/direct_send.h"
#include "agent/relay/queue_messages.h"

namespace relay {

bool RecordBatch::add_growing(const unsigned char* data, size_t size) {
  try {
    // Reached only when spans_ is at capacity; bad_alloc becomes false.
    spans_.push_back(Span{data, 0, size});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool RecordBatch::add_copy(const unsigned char* data, size_t size) {
  try {
    const size_t offset = store_.size();
    store_.insert(store_.end(), data, data + size);
    // An offset, not a pointer: a later insert may move store_.
    spans_.push_back(Span{nullptr, offset, size});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void RecordBatch::clear() {
  spans_.clear();
  store_.clear();
}

size_t RecordBatch::write_direct(DirectSend* direct, bool may_wait) {
  platform::ConstBuffer parts[kMaxParts];
  size_t count = 0;
  for (const Span& span : spans_) {
    const unsigned char* bytes = bytes_of(span);
    // Example: "aaaa" at base and "bbbbbb" at base+4 become one 10-byte piece.
    if (count > 0 && static_cast<const unsigned char*>(parts[count - 1].data) + parts[count - 1].size == bytes) {
      parts[count - 1].size += span.size;
      continue;
    }
    // Spans past kMaxParts are not offered, so written never covers them and they are queued
    // below.
    if (count == kMaxParts) break;
    parts[count++] = platform::ConstBuffer{bytes, span.size};
  }
  return direct->write_now(parts, count, may_wait);
}

long RecordBatch::hand_off(DirectSend* direct, bool may_wait, message_queue* queue, ACE_Message_Block*& rest) {
  rest = nullptr;
  const size_t written = direct && !spans_.empty() ? write_direct(direct, may_wait) : 0;
  size_t left = written;
  BlockList list(queue);
  bool ok = true;
  for (const Span& span : spans_) {
    if (left >= span.size) {
      left -= span.size;
      continue;
    }
    // Example: 6 written over spans of 4 and 6. The first span is skipped, leaving 2, and the
    // second queues its last 4 bytes, marked as cut.
    const bool cut = left > 0;
    if (!list.add(bytes_of(span) + left, span.size - left, cut)) {
      ok = false;
      break;
    }
    left = 0;
  }
  clear();
  // The blocks already added are released by the BlockList destructor.
  if (!ok) return -1;  // the list's blocks go back with it
  rest = list.take();
  return static_cast<long>(written);
}

}  // namespace relay
