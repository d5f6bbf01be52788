#pragma once
// RecordBatch: the records of one read, gathered in order for one hand-off to
// a relay writer.
// - A record whose bytes stay where they are until the hand-off (the reader's
//   receive buffer) is only pointed at (`add`).
// - A record whose bytes change sooner (unpacked into a scratch buffer that
//   the next block reuses) is copied into the batch's own store (`add_copy`).
// At the hand-off the records are first offered to the writer's socket
// (DirectSend) with one gathered write, straight from where they lie. Only
// what the socket does not take becomes queue blocks, one per record, the
// first of them possibly the rest of a record the write cut. So a read whose
// records the socket takes costs no block and no copy.
// Belongs to the reading thread; its vectors keep their capacity from read to
// read, so a running session allocates nothing per record.
#include <ace/Message_Block.h>

#include <cstddef>
#include <vector>

#include "agent/relay/interfaces.h"

class DirectSend;

namespace relay {

class RecordBatch {
 public:
  // The most pieces one gathered write offers; records beyond go queued.
  static constexpr size_t kMaxParts = 1024;

  RecordBatch() = default;
  RecordBatch(const RecordBatch&) = delete;
  RecordBatch& operator=(const RecordBatch&) = delete;

  // Appends a record whose bytes stay valid and unchanged until the batch is
  // handed off or cleared. False when memory runs out.
  bool add(const unsigned char* data, size_t size) {
    if (spans_.size() < spans_.capacity()) {
      spans_.push_back(Span{data, 0, size});
      return true;
    }
    return add_growing(data, size);
  }
  // Appends a copy of a record. False when memory runs out.
  bool add_copy(const unsigned char* data, size_t size);

  bool empty() const { return spans_.empty(); }
  size_t count() const { return spans_.size(); }

  // Offers the records to `direct` (null: no direct way), waiting for room
  // as DirectSend::write_now allows with `may_wait`, then makes a block
  // for `queue` of every record or rest of a record it did not take, linked
  // with next(), in order, into `rest` (null when everything was written).
  // A block holding the rest of a cut record is marked kRestOfRecord. The
  // batch is empty afterwards. Returns the bytes written directly, or -1 when
  // memory ran out for a block (nothing is left in `rest` then).
  long hand_off(DirectSend* direct, bool may_wait, message_queue* queue, ACE_Message_Block*& rest);

  // Forgets every record.
  void clear();

 private:
  struct Span {
    const unsigned char* data;  // null: the bytes sit in store_ at `offset`
    size_t offset;
    size_t size;
  };
  bool add_growing(const unsigned char* data, size_t size);
  const unsigned char* bytes_of(const Span& span) const { return span.data ? span.data : store_.data() + span.offset; }
  // Offers the spans to `direct`, adjacent ones merged into one piece.
  size_t write_direct(DirectSend* direct, bool may_wait);

  std::vector<Span> spans_;
  std::vector<unsigned char> store_;
};

}  // namespace relay
