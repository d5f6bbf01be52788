#pragma once
// DirectSend: the side of a relay writer that lets the one task feeding its
// queue write to the writer's socket itself, so that a record crosses the
// agent on one thread instead of two. The writer allows it only while
// everything that task handed over has been written and no write of the
// writer's own is under way, so the bytes keep their order on the wire.
// Whatever the socket does not take at once, and everything while the writer
// does not allow it, goes through the queue as before; the writer then meets
// any failure of the socket on its own path.
// The writer implements it; the feeding task calls it from its own thread.
#include <ace/Message_Block.h>

#include <cstddef>

#include "agent/relay/interfaces.h"
#include "platform/socket_send.h"

class DirectSend {
 public:
  // The longest a waiting direct write lets the socket take nothing before
  // it leaves the rest to the queue (and so to the writer's own time-outs).
  static constexpr int kDirectStallMs = 500;

  virtual ~DirectSend() = default;

  // Writes what the socket takes of the parts, when the writer allows it.
  // Without `may_wait` it never waits. With it, a writer may wait while its
  // socket is full, as long as the socket keeps taking bytes and for a
  // bounded while when it takes none (kDirectStallMs), so that a steady
  // stream stays on the direct way instead of going through the queue.
  // Returns the bytes written; 0 when not allowed.
  virtual size_t write_now(const platform::ConstBuffer* parts, size_t count, bool may_wait) = 0;
  // The feeding task is about to queue `blocks` data blocks for the writer.
  virtual void handing_over(size_t blocks) = 0;
};

// Marks a block that holds only the rest of a record whose first bytes were
// written directly: its bytes are sent as they are, never read as a record's
// header (they may look like an agent block's kind). A message block's own
// flag, cleared when the block cache hands the block out again.
constexpr ACE_Message_Block::Message_Flags kRestOfRecord = ACE_Message_Block::USER_FLAGS;

inline bool is_rest_of_record(const ACE_Message_Block* mb) { return ACE_BIT_ENABLED(mb->self_flags(), kRestOfRecord); }

// Offers the list's blocks (linked with next()) to `direct`, which does not
// wait. The blocks it
// wrote wholly go back to `cola`'s block cache; what is left stays in `list`,
// its first block advanced past the bytes written and marked kRestOfRecord.
// Returns the bytes written.
size_t write_list_now(DirectSend* direct, message_queue* cola, ACE_Message_Block*& list);
