/*
 * Implements the bounded socket writes: send_exact and send_exact_gathered loop over send or
 * sendmsg, adding each accepted count, and when the socket is full they wait in poll through
 * wait_writable for up to the stall limit. With a limit each write uses MSG_DONTWAIT, so only poll
 * blocks; without one the write follows the socket's own mode and poll waits without limit.
 * send_available makes one non-waiting gathered write, and wait_until_writable is a plain bounded
 * poll for callers that manage their own waiting.
 */
#include <ace/Time_Value.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "platform/socket_send.h"

namespace platform {

namespace {

// poll's wait for one stall: the limit in milliseconds rounded up, -1 for none.
int stall_wait_ms(const ACE_Time_Value* stall_limit) {
  if (stall_limit == nullptr) return -1;
  // Example: 1 s and 500 µs give 1000500 µs, which rounds up to 1001 ms.
  const long long usec = static_cast<long long>(stall_limit->sec()) * 1000000 + stall_limit->usec();
  // A zero or negative limit makes poll return at once, so a full socket fails with ETIME right
  // away.
  if (usec <= 0) return 0;
  const long long ms = (usec + 999) / 1000;
  // Clamped to the largest int that poll accepts.
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

// Waits until the socket takes bytes again; false (errno set) when it will not.
bool wait_writable(ACE_HANDLE handle, const ACE_Time_Value* stall_limit) {
  pollfd waiter{handle, POLLOUT, 0};
  const int ready = ::poll(&waiter, 1, stall_wait_ms(stall_limit));
  if (ready == 0) {
    errno = ETIME;
    return false;
  }
  // An interrupted poll counts as writable so the caller simply retries the send; a ready socket
  // with an error condition also returns true, and the next send reports that error.
  return ready > 0 || errno == EINTR;
}

}  // namespace

long send_exact(ACE_HANDLE handle, const void* buffer, size_t length, const ACE_Time_Value* stall_limit, size_t* sent) {
  const char* bytes = static_cast<const char*>(buffer);
  size_t done = 0;
  // MSG_NOSIGNAL: a closed peer is an error result, not a process-ending signal.
  // MSG_DONTWAIT: waits happen in poll below, under our own limit, without
  // switching the socket to non-blocking for the reader on the same socket.
  const int flags = MSG_NOSIGNAL | (stall_limit != nullptr ? MSG_DONTWAIT : 0);
  while (done < length) {
    const ssize_t n = ::send(handle, bytes + done, length - done, flags);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // A send that returns 0 for a nonzero length is treated as a closed peer.
    if (n == 0) {
      errno = EPIPE;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    // Each successful wait restarts the full stall limit, so the limit bounds a single stall
    // rather than the whole write.
    if (!wait_writable(handle, stall_limit)) break;
  }
  *sent = done;
  // *sent is stored on every exit, so callers see partial progress even on failure.
  return done == length ? static_cast<long>(done) : -1;
}

long send_exact_gathered(ACE_HANDLE handle, const ConstBuffer* pieces, size_t count, const ACE_Time_Value* stall_limit,
                         size_t* sent) {
  size_t total = 0;
  // The sum is the target; empty pieces add nothing and are skipped when the iovecs are built.
  for (size_t i = 0; i < count; ++i) total += pieces[i].size;
  const int flags = MSG_NOSIGNAL | (stall_limit != nullptr ? MSG_DONTWAIT : 0);
  size_t done = 0;
  size_t piece = 0;   // the first piece not wholly written
  size_t offset = 0;  // bytes of it already written
  // At most IOV_MAX or 1024 iovecs go into one call; with more pieces than that, later calls
  // continue after whatever the earlier ones took.
  iovec parts[IOV_MAX < 1024 ? IOV_MAX : 1024];
  const size_t max_parts = sizeof parts / sizeof parts[0];
  while (done < total) {
    // Steps past wholly written pieces so that piece and offset point at the next unsent byte.
    while (piece < count && offset == pieces[piece].size) {
      ++piece;
      offset = 0;
    }
    size_t used = 0;
    for (size_t i = piece; i < count && used < max_parts; ++i) {
      const size_t skip = i == piece ? offset : 0;
      if (pieces[i].size == skip) continue;
      parts[used].iov_base = const_cast<char*>(static_cast<const char*>(pieces[i].data) + skip);
      parts[used].iov_len = pieces[i].size - skip;
      ++used;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = used;
    const ssize_t n = ::sendmsg(handle, &message, flags);
    if (n > 0) {
      done += static_cast<size_t>(n);
      size_t left = static_cast<size_t>(n);
      // Maps the accepted count back onto pieces. Example: pieces of 5 and 10 with offset 3 and n
      // = 7: 2 bytes finish piece 0, then 5 land in piece 1, ending at piece 1, offset 5.
      while (left > 0) {
        const size_t in_piece = std::min(left, pieces[piece].size - offset);
        offset += in_piece;
        left -= in_piece;
        // The loop moves on only while bytes remain, so it never indexes past count; a piece
        // finished exactly is stepped over by the loop at the top.
        if (offset == pieces[piece].size && left > 0) {
          ++piece;
          offset = 0;
        }
      }
      continue;
    }
    if (n == 0) {
      errno = EPIPE;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (!wait_writable(handle, stall_limit)) break;
  }
  *sent = done;
  return done == total ? static_cast<long>(done) : -1;
}

long send_available(ACE_HANDLE handle, const ConstBuffer* pieces, size_t count, size_t skip) {
  iovec parts[IOV_MAX < 1024 ? IOV_MAX : 1024];
  size_t used = 0;
  for (size_t i = 0; i < count && used < sizeof parts / sizeof parts[0]; ++i) {
    // skip is spent across pieces: with pieces of 4 and 6 and skip 5, the first piece is dropped
    // and the second starts at its byte 1.
    if (pieces[i].size <= skip) {
      skip -= pieces[i].size;
      continue;
    }
    parts[used].iov_base = const_cast<char*>(static_cast<const char*>(pieces[i].data) + skip);
    parts[used].iov_len = pieces[i].size - skip;
    skip = 0;
    ++used;
  }
  // When nothing is left after skip, no system call is made.
  if (used == 0) return 0;
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = used;
  for (;;) {
    const ssize_t n = ::sendmsg(handle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // A full socket is not an error here; it reports 0 bytes.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool wait_until_writable(ACE_HANDLE handle, int ms) {
  pollfd waiter{handle, POLLOUT, 0};
  // Negative times become 0, so this call never waits without limit.
  const int ready = ::poll(&waiter, 1, ms < 0 ? 0 : ms);
  if (ready < 0) return errno == EINTR;
  // POLLNVAL means the handle is not open and counts as not writable; POLLERR or POLLHUP still
  // return true.
  return ready > 0 && (waiter.revents & POLLNVAL) == 0;
}

}  // namespace platform
