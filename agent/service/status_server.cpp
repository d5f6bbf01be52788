/*
 * Serves the status board over a Unix stream socket, and reads it from the other side. start
 * reaches the socket's directory through a /proc/self/fd path, binds the socket, limits it to the
 * owner and runs serve on a thread. serve polls every 200 ms so that stop can end it, and it
 * answers and closes each accepted connection in turn. answer checks the peer's user, reads one
 * request line and sends the table or Prometheus text of one snapshot. read_status sends the
 * request, reads until the server closes and turns a "refused:" answer into an error.
 */
#include "agent/service/status_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/relay/status_board.h"

namespace status_socket {

namespace {

// A longer line is cut here, then matches neither format and gets the unknown-request answer.
constexpr size_t kMaxRequest = 64;
// The limit is checked before each recv, so the answer may exceed it by at most one 64 KiB buffer.
constexpr size_t kMaxAnswer = 16 * 1024 * 1024;
// Integer division keeps whole seconds only: 1000 gives a one-second timeval.
constexpr int kWaitMs = 1000;

// A directory descriptor and the short path "/proc/self/fd/N/NAME" that
// reaches NAME in it, so that a long instance path still fits a socket
// address.
struct ShortPath {
  // -1 when the open failed; the destructor closes only an open descriptor, which must stay open
  // while `path` is used because the path names it.
  int dir = -1;
  std::string path;
  ~ShortPath() {
    if (dir >= 0) ::close(dir);
  }
};

// Splits at the last slash: "/a/b/ZURBEX.status" gives "/a/b" and "ZURBEX.status", "/x" gives "/"
// and "x", and a name without a slash is looked up in ".".
bool short_path(const std::string& full, ShortPath& out, std::string& error) {
  const size_t slash = full.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : full.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  // O_PATH opens the directory for lookup only, without needing read permission on it.
  out.dir = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (out.dir < 0) {
    error = dir + ": " + std::strerror(errno);
    return false;
  }
  // For descriptor 5 this is "/proc/self/fd/5/ZURBEX.status", whatever the length of the instance
  // path.
  out.path = "/proc/self/fd/" + std::to_string(out.dir) + "/" + name;
  return true;
}

bool fill_address(const std::string& path, sockaddr_un& addr, std::string& error) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The address must also hold the terminating NUL, hence >=.
  if (path.size() >= sizeof addr.sun_path) {
    error = "socket path too long";
    return false;
  }
  // Copies size+1 bytes so the NUL comes along.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool send_all(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE for the process.
    const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A timeout (EAGAIN) or a zero-byte send ends the loop with false instead of spinning.
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

void set_timeouts(int fd) {
  // Bounds each send and recv on the connection, so a silent peer holds the single serving thread
  // about one second per call.
  timeval limit{kWaitMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

// Server and client derive the same path from the instance root.
std::string path_for_root(const std::string& root) { return root + "/tmp/ZURBEX.status"; }

// Joining here keeps the thread from outliving the object it uses through `this`.
StatusServer::~StatusServer() { stop(); }

bool StatusServer::start(const std::string& path, std::string& error) {
  ShortPath sp;
  // `sp` lives until the end of start, so its descriptor stays valid through bind.
  if (!short_path(path, sp, error)) return false;
  sockaddr_un addr{};
  if (!fill_address(sp.path, addr, error)) return false;
  struct stat st {};
  // lstat does not follow a symlink, so a symlink at `path` counts as not a socket and is left
  // alone.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      error = path + " exists and is not this user's socket: left alone";
      return false;
    }
    ::unlink(path.c_str());  // a socket left by an earlier run
  }
  // Created only after the checks, so a refusal leaks no descriptor.
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  // The mode is set on the full path after bind, because bind creates the socket with a
  // umask-dependent mode; the backlog of 4 queues connections while one is answered.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(listener_, 4) != 0) {
    error = path + ": " + std::strerror(errno);
    ::close(listener_);
    // Reset so that stop and the destructor find nothing to close.
    listener_ = -1;
    return false;
  }
  // Whoever connects in the moment before the chmod still meets the peer
  // check of every answer.
  path_ = path;
  // Cleared before the thread starts, so a server stopped earlier serves again.
  stop_ = false;
  // The thread uses `this`, which is why the class cannot be copied.
  thread_ = std::thread([this] { serve(); });
  return true;
}

void StatusServer::stop() {
  // A server never started, or already stopped, has no thread: stop does nothing, so calling it
  // twice is harmless.
  if (!thread_.joinable()) return;
  // serve sees the flag within one 200 ms poll, or after the answer in progress.
  stop_ = true;
  thread_.join();
  ::close(listener_);
  listener_ = -1;
  ::unlink(path_.c_str());
}

void StatusServer::serve() {
  while (!stop_.load()) {
    pollfd p{listener_, POLLIN, 0};
    // The 200 ms timeout bounds how long stop waits; timeouts and poll errors just loop.
    if (::poll(&p, 1, 200) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Connections are served one after another on this thread, so a slow client delays the next,
    // within the socket timeouts.
    answer(fd);
    ::close(fd);
  }
}

void StatusServer::answer(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The uid of the connecting process must be this process's effective uid or root; the refusal
  // goes out before any request is read.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || (peer.uid != ::geteuid() && peer.uid != 0)) {
    send_all(fd, "refused: only the instance's owner may read its status\n");
    return;
  }
  // Timeouts are set only for accepted peers, so a silent one cannot keep the request loop waiting
  // for ever.
  set_timeouts(fd);
  std::string request;
  char c;
  while (request.size() < kMaxRequest && ::recv(fd, &c, 1, 0) == 1 && c != '\n') request += c;
  // One snapshot per request, so the answer is consistent within itself.
  const session_status::Snapshot snapshot = session_status::StatusBoard::instance().snapshot();
  // An exact match: "table\r" or "Table" gets the unknown-request answer.
  if (request == "prometheus") {
    send_all(fd, session_status::format_prometheus(snapshot));
  } else if (request == "table") {
    send_all(fd, session_status::format_table(snapshot));
  } else {
    send_all(fd, "unknown request: ask for table or prometheus\n");
  }
}

bool read_status(const std::string& path, const std::string& format, std::string& out, std::string& error) {
  ShortPath sp;
  if (!short_path(path, sp, error)) return false;
  sockaddr_un addr{};
  if (!fill_address(sp.path, addr, error)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The hint in the error covers a missing socket, which is what a stopped agent leaves.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = path + ": " + std::strerror(errno) + " (is the agent running?)";
    if (fd >= 0) ::close(fd);
    return false;
  }
  set_timeouts(fd);
  // A refusal may come before the request is even read: read the answer
  // whatever became of the request.
  const bool sent = send_all(fd, format + "\n");
  // Saved at once because recv and close below overwrite errno.
  const int send_errno = errno;
  bool ok = true;
  char buffer[65536];
  while (out.size() < kMaxAnswer) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // A read error keeps whatever was already read in `out`, but the result is false.
    if (n < 0) {
      error = std::string("reading the status: ") + std::strerror(errno);
      ok = false;
    }
    // Zero means the server closed the connection, which is how an answer ends.
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // rfind at position 0 tests for the prefix; a refusal becomes the error, cut at its first line.
  if (out.rfind("refused:", 0) == 0) {
    error = out.substr(0, out.find('\n'));
    return false;
  }
  // A failed send is reported only when nothing came back; any answer, such as a refusal, is
  // judged on its own.
  if (!sent && out.empty()) {
    error = std::string("sending the request: ") + std::strerror(send_errno);
    return false;
  }
  return ok;
}

}  // namespace status_socket
