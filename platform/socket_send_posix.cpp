#include <ace/Time_Value.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket_send.h"

namespace platform {

namespace {

// poll's wait for one stall: the limit in milliseconds rounded up, -1 for none.
int stall_wait_ms(const ACE_Time_Value* stall_limit) {
  if (stall_limit == nullptr) return -1;
  const long long usec = static_cast<long long>(stall_limit->sec()) * 1000000 + stall_limit->usec();
  if (usec <= 0) return 0;
  const long long ms = (usec + 999) / 1000;
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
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
    if (n == 0) {
      errno = EPIPE;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;

    pollfd waiter{handle, POLLOUT, 0};
    const int ready = ::poll(&waiter, 1, stall_wait_ms(stall_limit));
    if (ready == 0) {
      errno = ETIME;
      break;
    }
    if (ready < 0 && errno != EINTR) break;
  }
  *sent = done;
  return done == length ? static_cast<long>(done) : -1;
}

}  // namespace platform
