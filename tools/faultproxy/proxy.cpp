/*
 * Relays TCP connections while applying a deliberate fault. run_proxy accepts on the listener,
 * opens a matching connection to the target for each accepted one, and hands the pair to a
 * Session. Each Session runs two detached threads, one per direction; each blocks in recv, lets a
 * FaultTrigger decide how many bytes go on, and calls strike once the fault has struck. The two
 * pumps share a mutex, a condition variable and a count of finished pumps, and the second one to
 * finish closes both sockets. On stop, every session is aborted and given up to 3 seconds, and
 * every event is printed through say as one flushed line.
 */
#include "tools/faultproxy/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace faultproxy {

namespace {

// The largest single recv. A delay fault sleeps once per piece read, not once per byte.
constexpr size_t kPiece = 64 * 1024;

std::mutex g_print;

// The lock keeps lines from all pump threads whole. The flush lets a reader of stdout see each
// event as it happens.
void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_print);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// Accepts numeric IPv4 only. inet_pton rejects a name such as localhost, and the false return
// becomes a failed listen or connect.
bool fill_address(const std::string& host, int port, sockaddr_in& out) {
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port));
  return ::inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
}

int connect_to(const std::string& host, int port) {
  sockaddr_in addr{};
  if (!fill_address(host, port, addr)) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // On Linux, SO_SNDTIMEO also bounds a blocking connect, so an unanswering target costs the
  // accept loop at most 5 seconds. The timeout is cleared afterwards, so relayed sends may block
  // for as long as the peer holds them.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval none{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  return fd;
}

// Retries on EINTR and on partial sends. A zero or failing send returns false, leaving errno for
// the caller's message.
bool send_all(int fd, const unsigned char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Used for split: with Nagle off, each 1-byte send leaves as its own segment instead of being
// merged with others.
void set_nodelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One accepted connection and its connection to the target.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // fds_[0] is the accepted socket and fds_[1] the target socket; the session owns both from here
  // on.
  Session(int number, int accepted, int target, const Options& o, bool faulted)
      : number_(number), fds_{accepted, target}, options_(o), faulted_(faulted) {}
  // Closes only the sockets the last pump did not; that pump sets each slot to -1 after closing
  // it.
  ~Session() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Must be called on a session owned by a shared_ptr. Each thread holds `self`, so the session
  // lives until both pumps return, even after run_proxy drops it.
  void start() {
    auto self = shared_from_this();
    for (int i = 0; i < 2; ++i) {
      std::thread([self, i] { self->pump(i == 0); }).detach();
    }
  }

  // Cuts both connections short (used at the proxy's stop).
  void abort() {
    // The shutdown wakes pumps blocked in recv or send, and `over_` releases a pump waiting in a
    // stall.
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : fds_) {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    over_ = true;
    changed_.notify_all();
  }

  // Polled by run_proxy both to prune its list and to wait at stop.
  bool finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pumps_done_ == 2;
  }

 private:
  std::string name(bool up) const { return "conn " + std::to_string(number_) + (up ? " up" : " down"); }

  // With Both, both directions are faulted; otherwise the direction must match. For example, Down
  // with `up` false gives (false == false), which is true.
  bool faulted_direction(bool up) const {
    if (!faulted_) return false;
    return options_.direction == Direction::Both || (options_.direction == Direction::Up) == up;
  }

  void pump(bool up) {
    // The up direction reads the accepted side and writes to the target.
    const int from = up ? fds_[0] : fds_[1];
    const int to = up ? fds_[1] : fds_[0];
    // An unfaulted direction relays with a default-built Fault and its own trigger.
    const Fault fault = faulted_direction(up) ? options_.fault : Fault{};
    if (fault.kind == FaultKind::Split) set_nodelay(to);
    FaultTrigger trigger(fault);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);
    uint64_t total = 0;
    std::string end = "closed by peer";
    for (;;) {
      const ssize_t n = ::recv(from, buffer.get(), kPiece, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) end = std::string("read error: ") + std::strerror(errno);
        // Passes the end on as a half-close so the other side can still answer. During a reset no
        // FIN is sent, so the peer sees the RST instead of a clean end.
        if (!resetting_) ::shutdown(to, SHUT_WR);
        break;
      }
      // Only the first `go` bytes of this piece are forwarded; whatever comes after a strike is
      // dropped.
      const size_t go = trigger.admit(buffer.get(), static_cast<size_t>(n));
      if (fault.kind == FaultKind::Delay) std::this_thread::sleep_for(std::chrono::milliseconds(fault.amount));
      bool sent = true;
      if (fault.kind == FaultKind::Split) {
        for (size_t i = 0; i < go && sent; ++i) sent = send_all(to, buffer.get() + i, 1);
      } else {
        sent = send_all(to, buffer.get(), go);
      }
      // `total` counts only bytes actually written, and that number appears in the strike report
      // and the log.
      total += sent ? go : 0;
      if (!sent) {
        end = std::string("write error: ") + std::strerror(errno);
        ::shutdown(from, SHUT_RD);
        break;
      }
      // A struck fault always ends this pump, after strike has acted on the sockets.
      if (trigger.struck()) {
        end = strike(fault, total, up);
        break;
      }
    }
    say(name(up) + " " + end + " bytes=" + std::to_string(total));
    // The count is bumped and announced under the lock, so a pump stalled in strike sees the other
    // direction end.
    std::lock_guard<std::mutex> lock(mutex_);
    ++pumps_done_;
    changed_.notify_all();
    // The second pump to finish closes both sockets. For a reset, this close, with zero linger, is
    // what sends the RST.
    if (pumps_done_ == 2) {
      for (int& fd : fds_) {
        ::close(fd);
        fd = -1;
      }
      say("conn " + std::to_string(number_) + " closed");
    }
  }

  // Applies a fault that struck after `total` bytes; the words for the log.
  std::string strike(const Fault& fault, uint64_t total, bool up) {
    const std::string where = " after " + std::to_string(total) + " bytes";
    if (fault.kind == FaultKind::Stall) {
      say(name(up) + " stalled" + where);
      // Nothing more is read from this side until the other direction ends.
      std::unique_lock<std::mutex> lock(mutex_);
      // Waits for abort or for a finished pump. That pump can only be the other direction, since
      // this one is still inside its loop.
      changed_.wait(lock, [&] { return over_ || pumps_done_ > 0; });
      return "stall ended";
    }
    if (fault.kind == FaultKind::Reset) {
      // A zero linger makes the close send RST; shutting the reading side
      // only (which sends nothing) wakes the other pump, and the close comes
      // when both pumps are done.
      resetting_ = true;
      const linger hard{1, 0};
      for (int fd : fds_) ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      for (int fd : fds_) ::shutdown(fd, SHUT_RD);
      return "reset" + where;
    }
    // A cut shuts both sockets both ways, which sends a FIN to each peer and ends both pumps with
    // an end of stream.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    return (fault.kind == FaultKind::CutRecord ? "cut in a record" : "cut") + where;
  }

  const int number_;
  int fds_[2];
  const Options options_;  // a copy: the session may outlive the accept loop
  const bool faulted_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int pumps_done_ = 0;
  bool over_ = false;
  // Atomic because the other pump reads it without holding the mutex.
  std::atomic<bool> resetting_{false};
};

// SO_REUSEADDR lets a restarted proxy rebind a fixed port while old connections sit in TIME_WAIT.
int open_listener(const Options& o) {
  sockaddr_in addr{};
  if (!fill_address(o.listen_host, o.listen_port, addr)) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int run_proxy(const Options& o, const std::atomic<bool>& stop) {
  const int listener = open_listener(o);
  if (listener < 0) {
    std::fprintf(stderr, "faultproxy: cannot listen on %s:%d: %s\n", o.listen_host.c_str(), o.listen_port,
                 std::strerror(errno));
    return 1;
  }
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
  // With listen port 0, the kernel-chosen port is read back here, and callers parse it from this
  // first line.
  say("listening " + std::to_string(ntohs(bound.sin_port)) + " fault " + describe(o.fault));
  std::list<std::shared_ptr<Session>> sessions;
  int accepted = 0;
  while (!stop.load()) {
    pollfd p{listener, POLLIN, 0};
    // The 200 ms poll bounds how long a stop request waits. An interrupted poll just loops back to
    // the check.
    if (::poll(&p, 1, 200) <= 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Finished sessions are pruned only when a connection arrives, and the limit counts only live
    // sessions.
    sessions.remove_if([](const std::shared_ptr<Session>& s) { return s->finished(); });
    if (static_cast<int>(sessions.size()) >= o.max_connections) {
      say("refused: " + std::to_string(o.max_connections) + " connections open");
      ::close(fd);
      continue;
    }
    // A connection refused for the limit takes no number, but one whose target refuses does.
    // --only-connection therefore counts accepted connections that got past the limit.
    const int number = ++accepted;
    const int target = connect_to(o.target_host, o.target_port);
    if (target < 0) {
      say("conn " + std::to_string(number) + " target refused: " + std::strerror(errno));
      ::close(fd);
      continue;
    }
    // only_connection 0 faults every connection.
    const bool faulted = o.only_connection == 0 || o.only_connection == number;
    say("conn " + std::to_string(number) + " open" + (faulted ? " faulted" : ""));
    auto session = std::make_shared<Session>(number, fd, target, o, faulted);
    session->start();
    sessions.push_back(session);
  }
  ::close(listener);
  // All sessions are aborted before any waiting, so the 3-second deadline is shared by every
  // session rather than given to each.
  for (auto& s : sessions) s->abort();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (auto& s : sessions) {
    while (!s->finished() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Returns 0 even when some session did not finish in time; that session's detached threads still
  // hold it.
  say("stopped");
  return 0;
}

}  // namespace faultproxy
