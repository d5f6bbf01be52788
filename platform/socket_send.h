#pragma once
// A bounded write of a whole buffer on a connected socket, for the host output
// channel. It never touches the socket's blocking mode (another thread may be
// reading the same socket) and never raises a broken-pipe signal. Stateless;
// any thread may call it on a socket it writes. POSIX implementation in
// socket_send_posix.cpp.
#include <ace/config-lite.h>

#include <cstddef>

class ACE_Time_Value;

namespace platform {

// Writes all `length` bytes, repeating partial writes. With `stall_limit` set,
// fails once the socket has taken no byte for that long (each byte taken starts
// the wait again); null waits without limit. Returns `length`, or -1 with errno
// set (ETIME for the time limit, EPIPE/ECONNRESET for a closed peer, EBADF for
// a closed handle). `*sent` always gets the number of bytes written.
long send_exact(ACE_HANDLE handle, const void* buffer, size_t length, const ACE_Time_Value* stall_limit, size_t* sent);

// One piece of a gathered write.
struct ConstBuffer {
  const void* data;
  size_t size;
};

// Writes the `count` pieces one after the other, as send_exact writes one
// buffer, with as few system calls as the socket allows (one when it takes
// everything): a partial write goes on from the first byte not taken, in the
// piece where it stopped. Same results, limit and errors as send_exact;
// `*sent` gets the bytes written over all pieces.
long send_exact_gathered(ACE_HANDLE handle, const ConstBuffer* pieces, size_t count, const ACE_Time_Value* stall_limit,
                         size_t* sent);

// One gathered write of what the socket takes at once, without waiting, of
// the pieces' bytes after the first `skip` of them. Returns the bytes written
// (0 when the socket is full or nothing is left), or -1 with errno set on any
// other failure.
long send_available(ACE_HANDLE handle, const ConstBuffer* pieces, size_t count, size_t skip = 0);

// Waits up to `ms` milliseconds for the socket to take bytes; true when it
// will (or the wait was interrupted), false when the time passed or the
// handle is not a socket one can wait on.
bool wait_until_writable(ACE_HANDLE handle, int ms);

}  // namespace platform
