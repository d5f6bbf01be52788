/*
 * Socket helpers built on Unix-domain stream sockets and poll, with millisecond time-outs taken
 * from steady-clock deadlines. Every failure in send and receive calls reset, which closes the
 * descriptor and drops buffered input, so after any error the caller sees a closed channel.
 */
#include "platform/svcmgr/socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::svc {
namespace {

// Turns a deadline into a poll time-out: a passed deadline gives 0 (poll returns at once), and a
// far one is capped at 1,000,000 ms so the count fits an int; 2.5 s left gives 2500.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

}  // namespace

int connect_unix(const std::string& path) {
  sockaddr_un addr{};
  // The path must leave room for the terminating NUL copied below, so a path as long as sun_path
  // is rejected.
  if (path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool peer_credentials(int fd, uid_t* uid, pid_t* pid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  *pid = cred.pid;
  return true;
}

LineChannel::~LineChannel() { reset(); }

void LineChannel::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  in_.clear();
}

bool LineChannel::send(const Message& m, Clock::time_point deadline) {
  if (fd_ < 0) return false;
  const std::string line = encode_line(m);
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // With the socket buffer full, wait for writability until the deadline and retry; with no time
    // left or a poll error, the channel is closed.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      const int ms = remaining_ms(deadline);
      if (ms > 0 && ::poll(&p, 1, ms) >= 0) continue;
    }
    reset();
    return false;
  }
  return true;
}

bool LineChannel::has_buffered_line() const { return in_.find('\n') != std::string::npos; }

int LineChannel::receive(Message* m, Clock::time_point deadline) {
  while (fd_ >= 0) {
    const size_t nl = in_.find('\n');
    // Lines already buffered are returned before polling again, so a single recv that brought
    // several lines serves several calls.
    if (nl != std::string::npos) {
      const std::string line = in_.substr(0, nl);
      in_.erase(0, nl + 1);
      if (decode_line(line, m)) return 1;
      reset();
      return -1;
    }
    // A buffer past kMaxLineBytes with no line break closes the channel instead of growing
    // further.
    if (in_.size() > kMaxLineBytes) break;
    pollfd p{fd_, POLLIN, 0};
    const int ms = remaining_ms(deadline);
    const int ready = ::poll(&p, 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return 0;
    if (ready < 0) break;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    in_.append(buf, static_cast<size_t>(n));
  }
  reset();
  return -1;
}

}  // namespace platform::svc
