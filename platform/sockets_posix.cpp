/*
 * Implements the socket helpers from sockets.h: a FIONREAD query, a read loop that receives until
 * a minimum count under an optional overall deadline, integer option access through a mapping from
 * SocketOption to level and name, keep-alive setup, and error classification. receive_some turns
 * the relative timeout into a steady_clock deadline once, so every poll wait draws on one budget;
 * receive_exact is receive_some with the minimum equal to the maximum.
 */
#include <ace/Time_Value.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "platform/sockets.h"

namespace platform {

int bytes_waiting(ACE_HANDLE handle, int* error) {
  int count = 0;
  // *error is written only on failure and is left untouched on success.
  if (::ioctl(handle, FIONREAD, &count) != 0) {
    *error = errno;
    return -1;
  }
  return count;
}

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll, rounded up so that a short
// remainder still waits; -1 when there is no deadline.
int poll_wait_ms(const Clock::time_point* deadline) {
  if (deadline == nullptr) return -1;
  const auto left = *deadline - Clock::now();
  // A passed deadline gives 0, so poll returns at once and the read reports ETIME.
  if (left <= Clock::duration::zero()) return 0;
  // Rounding up keeps a remainder of 0.2 ms from becoming 0, which would make poll return without
  // waiting.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

}  // namespace

long receive_some(ACE_HANDLE handle, void* buffer, size_t at_least, size_t at_most, const ACE_Time_Value* timeout,
                  size_t* received) {
  Clock::time_point deadline_value;
  const Clock::time_point* deadline = nullptr;
  if (timeout != nullptr) {
    const long long usec = static_cast<long long>(timeout->sec()) * 1000000 + timeout->usec();
    // Negative timeouts count as zero; the steady clock keeps wall-clock changes from moving the
    // deadline.
    deadline_value = Clock::now() + std::chrono::microseconds(usec < 0 ? 0 : usec);
    deadline = &deadline_value;
  }
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  // Without a limit the receive itself waits; with one it never does, and
  // poll waits instead. The socket's own mode stays untouched either way.
  const int flags = deadline != nullptr ? MSG_DONTWAIT : 0;
  while (done < at_least) {
    // Each receive may take up to at_most - done, so one call can exceed at_least. Example:
    // at_least 4, at_most 100 and 60 bytes queued give one recv of 60 and a result of 60.
    const ssize_t n = ::recv(handle, out + done, at_most - done, flags);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // End of stream returns 0 even when some bytes were already stored; *received still reports
    // them.
    if (n == 0) {
      *received = done;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;

    pollfd waiter{handle, POLLIN, 0};
    // The wait uses what is left of the one deadline, so repeated partial reads cannot exceed the
    // timeout in total.
    const int ready = ::poll(&waiter, 1, poll_wait_ms(deadline));
    if (ready == 0) {
      errno = ETIME;
      break;
    }
    // An interrupted poll goes back to the receive; readiness with an error condition lets the
    // next recv report it.
    if (ready < 0 && errno != EINTR) break;
  }
  *received = done;
  return done >= at_least ? static_cast<long>(done) : -1;
}

long receive_exact(ACE_HANDLE handle, void* buffer, size_t length, const ACE_Time_Value* timeout, size_t* received) {
  return receive_some(handle, buffer, length, length, timeout, received);
}

namespace {

struct OptionAddress {
  int level;
  int name;
};

OptionAddress address_of(SocketOption option) {
  switch (option) {
    case SocketOption::SendBuffer:
      return {SOL_SOCKET, SO_SNDBUF};
    case SocketOption::ReceiveBuffer:
      return {SOL_SOCKET, SO_RCVBUF};
    case SocketOption::KeepAlive:
      return {SOL_SOCKET, SO_KEEPALIVE};
    case SocketOption::NoDelay:
      return {IPPROTO_TCP, TCP_NODELAY};
    case SocketOption::KeepIdle:
      return {IPPROTO_TCP, TCP_KEEPIDLE};
    case SocketOption::KeepInterval:
      return {IPPROTO_TCP, TCP_KEEPINTVL};
    case SocketOption::KeepCount:
      return {IPPROTO_TCP, TCP_KEEPCNT};
  }
  // Reached only for a value outside the enumeration; the option calls then receive -1 as level
  // and name.
  return {-1, -1};
}

}  // namespace

int set_socket_option(ACE_HANDLE handle, SocketOption option, int value) {
  const OptionAddress at = address_of(option);
  // errno itself is returned, so the error number is both the result and left in errno.
  if (::setsockopt(handle, at.level, at.name, &value, sizeof value) != 0) return errno;
  return 0;
}

int get_socket_option(ACE_HANDLE handle, SocketOption option, int* value) {
  const OptionAddress at = address_of(option);
  // The option is read as one int.
  socklen_t size = sizeof *value;
  if (::getsockopt(handle, at.level, at.name, value, &size) != 0) return errno;
  return 0;
}

int set_keepalive(ACE_HANDLE handle, int idle_seconds, int interval_seconds, int probe_count) {
  // Keep-alive is switched on first; if that fails, none of the timing options are touched.
  if (int error = set_socket_option(handle, SocketOption::KeepAlive, 1)) return error;
  const struct {
    SocketOption option;
    int value;
  } times[] = {{SocketOption::KeepIdle, idle_seconds},
               {SocketOption::KeepInterval, interval_seconds},
               {SocketOption::KeepCount, probe_count}};
  for (const auto& t : times) {
    // A non-positive value keeps the system default. Example: (60, 0, 5) sets a 60-second idle
    // time and 5 probes but leaves the interval alone.
    if (t.value <= 0) continue;
    // Stops at the first failure; options set before it stay set.
    if (int error = set_socket_option(handle, t.option, t.value)) return error;
  }
  return 0;
}

SocketError classify_socket_error(int error) {
  // ETIME is what the bounded reads here set on their own time-out, distinct from the connection's
  // ETIMEDOUT.
  if (error == ETIME) return SocketError::TimeOut;
  // EWOULDBLOCK and EAGAIN may share a value, so both are checked.
  if (error == EWOULDBLOCK || error == EAGAIN) return SocketError::WouldBlock;
  if (error == ETIMEDOUT) return SocketError::ConnectionTimedOut;
  return SocketError::Other;
}

bool is_unsupported_option_error(int error) { return error == EOPNOTSUPP || error == ENOPROTOOPT; }

}  // namespace platform
