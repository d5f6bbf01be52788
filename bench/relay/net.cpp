#include "bench/relay/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace relay_bench {

// Read by the wait loops here and elsewhere; nothing in this file sets it.
std::atomic<bool> g_stop{false};

namespace {

constexpr int kPollSliceMs = 100;
constexpr int kRetryMs = 50;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Milliseconds to wait in one poll: at most a slice, never past the deadline.
int slice_ms(Clock::time_point deadline) {
  // A deadline 250 ms away gives 100, one 30 ms away gives 30, and a passed deadline gives 0, a
  // poll that returns at once.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left < kPollSliceMs ? static_cast<int>(left) : kPollSliceMs;
}

bool wait_ready(int fd, short events, Clock::time_point deadline, std::string& why) {
  for (;;) {
    if (g_stop) {
      why = "stopped";
      return false;
    }
    if (Clock::now() >= deadline) {
      why = "timed out";
      return false;
    }
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, slice_ms(deadline));
    // A poll that times out (0) or is interrupted loops back to the stop and deadline checks.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) {
      why = std::string("poll: ") + std::strerror(errno);
      return false;
    }
  }
}

}  // namespace

int listen_loopback(int port, int& bound_port, std::string& why) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 512) != 0) {
    why = std::string("bind/listen: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  bound_port = ntohs(a.sin_port);
  return fd;
}

int free_port() {
  std::string why;
  int port = 0;
  int fd = listen_loopback(0, port, why);
  if (fd < 0) return -1;
  ::close(fd);
  return port;
}

int connect_loopback(int port, Clock::time_point deadline, std::string& why) {
  for (;;) {
    // A fresh socket for each attempt, since the failed one is closed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      why = std::string("socket: ") + std::strerror(errno);
      return -1;
    }
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      set_no_delay(fd);
      return fd;
    }
    const int error = errno;
    ::close(fd);
    // ECONNREFUSED means nothing listens yet, so only it and an interrupted call are retried; any
    // other error ends the attempt at once.
    if (error != ECONNREFUSED && error != EINTR) {
      why = std::string("connect: ") + std::strerror(error);
      return -1;
    }
    // Gives up when the next 50 ms retry would reach the deadline, rather than overshooting it.
    if (g_stop || Clock::now() + std::chrono::milliseconds(kRetryMs) >= deadline) {
      why = g_stop ? "stopped" : "nothing listens on port " + std::to_string(port);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
  }
}

bool send_all(int fd, const void* data, size_t size, Clock::time_point deadline, std::string& why) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE, and MSG_DONTWAIT keeps
    // the call from blocking past the deadline.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      why = std::string("send: ") + std::strerror(errno);
      return false;
    }
    // Waits for room only when the send buffer is full, then tries the rest.
    if (!wait_ready(fd, POLLOUT, deadline, why)) {
      why = "send " + why;
      return false;
    }
  }
  return true;
}

long receive_some(int fd, void* buffer, size_t capacity, Clock::time_point deadline, std::string& why) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, capacity, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      why = std::string("receive: ") + std::strerror(errno);
      return -1;
    }
    if (!wait_ready(fd, POLLIN, deadline, why)) {
      // Gives -2 only when the deadline passed without a stop request; a stop or a poll failure
      // gives -1.
      const bool timed_out = !g_stop && Clock::now() >= deadline;
      why = "receive " + why;
      return timed_out ? -2 : -1;
    }
  }
}

void set_no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void close_socket(int& fd) {
  // fd is reset to -1 either way, so a second call does nothing.
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  fd = -1;
}

bool port_listening(int port) {
  char wanted[32];
  // /proc/net/tcp lists the local address and port in hex, with the port as four upper-case
  // digits: port 8080 ends the wanted string in :1F90.
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

}  // namespace relay_bench
