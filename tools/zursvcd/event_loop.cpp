/*
 * Runs the manager daemon's poll loop on a single thread. open_state prepares the state directory,
 * the lock, the registry, a signal descriptor and the listening socket, and run then repeats
 * loop_once until a shutdown has no processes left. Each turn polls signals, the listening socket,
 * the client connections and the pidfds of service and lingering processes, with a timeout set by
 * the nearest deadline. It then passes ready descriptors to the accept, read, flush, listing and
 * process-exit handlers, and fires the timers. Connections sit in conns_ under increasing ids
 * starting at 1, and handlers look a connection up again by id after any call that may drop it.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/svcmgr/errors.h"
#include "tools/zursvcd/daemon_log.h"
#include "tools/zursvcd/daemon_options.h"
#include "tools/zursvcd/like_pattern.h"
#include "tools/zursvcd/manager_daemon.h"
#include "tools/zursvcd/trusted_paths.h"

namespace zursvcd {
using namespace platform::svc;
namespace {

// A connection whose unread answers reach this stops being read (and a
// listing stops adding items) until its client has taken them.
constexpr size_t kOutputPauseBytes = 64 * 1024;
// Never reached while the pause works: the answers to requests already taken
// come on top of the pause mark, and each is one line.
constexpr size_t kMaxOutputBytes = 1024 * 1024;
// New connections taken per turn of the loop, so that a flood of them cannot
// keep the loop from the connections it already has.
constexpr int kAcceptBatch = 64;
// Unattached connections a service's process may hold (its dispatcher, and
// one more while it reconnects).
constexpr size_t kMaxServiceProcessConnections = 2;
// Refused connections are logged at most once per this period.
constexpr std::chrono::seconds kRefusalLogPeriod(10);

// Creates the missing folders of `path`: the folders above it with mode
// 0755, the state directory itself with 0711 (anyone may reach the socket
// by its name; nobody else may list or change what the directory holds).
bool make_state_dirs(const std::string& path) {
  // Each '/' after the first character, and the end of the path, marks a prefix to create. For
  // "/var/lib/zursvc" that makes "/var" and "/var/lib" with 0755 and "/var/lib/zursvc" with 0711,
  // both less the umask. Folders that exist already keep their modes, because EEXIST is passed
  // over.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    const mode_t mode = pos == path.size() ? 0711 : 0755;
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Puts the current directory in front of a relative path. An empty path, an absolute path, or any
// path when getcwd fails comes back unchanged.
std::string absolute_path(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof(cwd))) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

int run_manager_daemon(const DaemonOptions& options) {
  ManagerDaemon daemon(options);
  return daemon.run();
}

ManagerDaemon::ManagerDaemon(const DaemonOptions& options) : options_(options) {
  // Service processes start in folders of their own and get the socket's
  // path: it must not depend on the daemon's current directory.
  options_.state_dir = absolute_path(options_.state_dir);
  while (options_.state_dir.size() > 1 && options_.state_dir.back() == '/') options_.state_dir.pop_back();
  // Trailing slashes are stripped first, so "/srv/zur/" gives "/srv/zur/control.sock". A bare "/"
  // is kept as it is.
  socket_path_ = options_.state_dir + "/control.sock";
  registry_path_ = options_.state_dir + "/registry";
}

// The socket file is unlinked only when a listening socket was opened. Closing lock_fd_ last
// releases the flock that kept other managers off this directory.
ManagerDaemon::~ManagerDaemon() {
  for (auto& [id, c] : conns_) ::close(c.fd);
  for (auto& [key, s] : services_) {
    if (s.pidfd >= 0) ::close(s.pidfd);
  }
  for (auto& [pid, l] : lingering_) {
    if (l.pidfd >= 0) ::close(l.pidfd);
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool ManagerDaemon::open_state() {
  const std::string& dir = options_.state_dir;
  struct stat st {};
  // Only a missing directory is created. Any other lstat failure, or a failed creation, ends
  // startup.
  if (dir.empty() || (::lstat(dir.c_str(), &st) != 0 && (errno != ENOENT || !make_state_dirs(dir)))) {
    daemon_log("error", "cannot create the state directory " + dir + ": " + std::strerror(errno));
    return false;
  }
  // What the directory holds is run with this daemon's power: nobody else
  // may have been able to put it there.
  const std::string refusal = check_state_directory(dir, ::geteuid());
  if (!refusal.empty()) {
    daemon_log("error", "state directory refused: " + refusal +
                            ". Give zursvcd a directory of its own user that group and others cannot write"
                            " (for a try-out, a fresh one from mktemp -d).");
    return false;
  }
  // A directory without search permission for others still works for its owner and for root, so
  // this case is only reported.
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) {
    daemon_log("info", dir + " is closed to others: only its owner (and root) can reach the socket");
  }
  const std::string lock_path = dir + "/lock";
  // The exclusive lock lasts as long as lock_fd_ stays open, which is the daemon's whole life.
  // LOCK_NB makes a second manager on the same directory fail at once instead of waiting.
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    daemon_log("error", "another manager uses " + options_.state_dir + " (or its lock cannot be taken)");
    return false;
  }
  std::vector<RegistryRecord> records;
  std::string error;
  // The registry is read before any socket exists. A damaged registry therefore stops the daemon
  // before a client can change anything, and nothing is written over the file.
  if (!load_registry(registry_path_, &records, &error)) {
    daemon_log("error", "registry not loaded, left untouched: " + error);
    return false;
  }

  // Blocking these signals makes them queue on signal_fd_, where the loop handles them in order
  // instead of through asynchronous handlers. Ignoring SIGPIPE turns a write to a closed peer into
  // an error return.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  signal_fd_ = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);

  sockaddr_un addr{};
  // The >= test leaves room for the terminating NUL that the memcpy copies.
  if (socket_path_.size() >= sizeof(addr.sun_path)) {
    daemon_log("error", "socket path too long: " + socket_path_);
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ::unlink(socket_path_.c_str());  // a stale socket of a manager that died; we hold the lock
  // A failed signalfd is caught here, together with the socket steps. Mode 0666 lets any user
  // connect, so access rests on the directory's mode and on admit's limits.
  if (signal_fd_ < 0 || listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::chmod(socket_path_.c_str(), 0666) != 0 || ::listen(listen_fd_, 64) != 0) {
    daemon_log("error", "cannot listen on " + socket_path_ + ": " + std::strerror(errno));
    return false;
  }
  // Services are loaded only once every check has passed, and persist then rewrites the registry
  // from them.
  load_services(records);
  persist();
  daemon_log("info", "listening on " + socket_path_ + " with " + std::to_string(services_.size()) + " services");
  return true;
}

// Returns 1 when the state cannot be opened, and 0 once a shutdown has ended. The registry is
// saved once more on the way out.
int ManagerDaemon::run() {
  if (!open_state()) return 1;
  start_auto_services();
  while (!finished_) loop_once();
  persist();
  daemon_log("info", "stopped");
  return 0;
}

// Waits until the nearest deadline, or 60 s when there is none. One ms is added because the cast
// truncates: 2.6 ms left gives 2, then 3, so poll does not wake just before the deadline. A
// deadline already past gives 0.
int ManagerDaemon::next_timeout_ms() const {
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  for (const auto& [key, s] : services_) {
    if (s.attach_deadline) consider(*s.attach_deadline);
    if (s.control_pending) consider(s.control_deadline);
    if (s.restart_at) consider(*s.restart_at);
  }
  for (const auto& [pid, l] : lingering_) {
    if (!l.killed) consider(l.kill_at);
  }
  for (const auto& [id, c] : conns_) {
    // Dispatcher connections (service set) and busy connections never expire from idleness.
    if (!c.busy && c.service.empty()) consider(c.last_activity + options_.idle_timeout);
  }
  if (shutting_down_) consider(shutdown_deadline_);
  if (!next) return 60000;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms + 1, 60000));
}

void ManagerDaemon::loop_once() {
  // slots runs parallel to fds and names what each descriptor belongs to. Connections are named by
  // id and services by key, not by reference, because handlers earlier in the same pass may erase
  // map entries.
  enum Kind { kSignal, kListen, kConn, kService, kLingering };
  struct Slot {
    Kind kind;
    uint64_t id;
    std::string key;
  };
  std::vector<pollfd> fds;
  std::vector<Slot> slots;
  fds.push_back({signal_fd_, POLLIN, 0});
  slots.push_back({kSignal, 0, {}});
  if (listen_fd_ >= 0) {
    fds.push_back({listen_fd_, POLLIN, 0});
    slots.push_back({kListen, 0, {}});
  }
  for (const auto& [id, c] : conns_) {
    // A paused connection is not read: its requests wait in the socket, and
    // its client's writes block, until it has read its answers.
    const bool readable = !paused(c) && !c.close_after_flush && c.in.size() <= kMaxLineBytes;
    // POLLOUT is asked for only while output waits; otherwise every writable socket would wake
    // poll at once.
    fds.push_back({c.fd, static_cast<short>((readable ? POLLIN : 0) | (c.out.empty() ? 0 : POLLOUT)), 0});
    slots.push_back({kConn, id, {}});
  }
  for (const auto& [key, s] : services_) {
    if (s.pidfd < 0) continue;
    fds.push_back({s.pidfd, POLLIN, 0});
    slots.push_back({kService, 0, key});
  }
  for (const auto& [pid, l] : lingering_) {
    if (l.pidfd < 0) continue;
    fds.push_back({l.pidfd, POLLIN, 0});
    slots.push_back({kLingering, static_cast<uint64_t>(pid), {}});
  }
  // On a timeout or EINTR no descriptor is handled, and only the timers run.
  const int ready = ::poll(fds.data(), fds.size(), next_timeout_ms());
  if (ready < 0 && errno != EINTR) {
    daemon_log("error", std::string("poll failed: ") + std::strerror(errno));
    begin_shutdown();
  }
  for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    switch (slots[i].kind) {
      case kSignal: {
        signalfd_siginfo info{};
        // Every queued signal is read until the non-blocking descriptor is empty.
        while (::read(signal_fd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
          if (info.ssi_signo == SIGHUP) continue;  // no configuration to re-read
          daemon_log("info", "signal " + std::to_string(info.ssi_signo) + ": stopping the services");
          begin_shutdown();
        }
        break;
      }
      case kListen:
        accept_clients();
        break;
      case kConn: {
        const uint64_t id = slots[i].id;
        auto it = conns_.find(id);
        if (it == conns_.end()) break;
        // Writing comes first. The lookup is repeated after each step because flush_connection and
        // read_connection may drop the connection, which leaves the reference dangling.
        if (fds[i].revents & POLLOUT) flush_connection(it->second);
        it = conns_.find(id);
        // Input is read only when POLLIN was asked for. A connection that hung up and was not
        // being read is dropped only once it has nothing left to send.
        if (it != conns_.end() && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && (fds[i].events & POLLIN)) {
          read_connection(it->second);
        } else if (it != conns_.end() && (fds[i].revents & (POLLHUP | POLLERR)) && it->second.out.empty()) {
          drop_connection(id);  // gone, and nothing left to tell it
        }
        it = conns_.find(id);
        // Every ready connection also gets a chance to send its next listing batch and to handle
        // requests it has buffered, which the pause may have held back until now.
        if (it != conns_.end()) continue_listing(it->second);
        process_input(id);
        break;
      }
      case kService:
        process_ended(slots[i].key, fds[i].fd);
        break;
      case kLingering:
        lingering_ended(static_cast<pid_t>(slots[i].id));
        break;
    }
  }
  // The loop finishes only after a shutdown has begun and no service or lingering process remains.
  fire_timers();
  if (shutting_down_ && !processes_remain()) finished_ = true;
}

// Stops at EAGAIN or after kAcceptBatch connections; the rest wait in the backlog until the next
// turn.
void ManagerDaemon::accept_clients() {
  for (int taken = 0; taken < kAcceptBatch; ++taken) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK) {
        daemon_log("warning", std::string("accept failed: ") + std::strerror(errno));
      }
      return;
    }
    Connection c;
    std::string refusal;
    // When the credentials cannot be read, the connection is refused without asking admit.
    if (!peer_credentials(fd, &c.uid, &c.pid)) {
      refusal = "the peer's credentials are unknown";
    } else {
      // A peer counts as a service process when its pid is that of a running service. This takes
      // precedence over root or the daemon's own user.
      const bool service_process = std::any_of(services_.begin(), services_.end(), [&](const auto& entry) {
        return entry.second.pid != 0 && entry.second.pid == c.pid;
      });
      c.peer = service_process ? Peer::kServiceProcess : privileged(c) ? Peer::kPrivileged : Peer::kUser;
      admit(c, &refusal);
    }
    if (!refusal.empty()) {
      ::close(fd);
      ++refusals_unlogged_;
      const auto now = Clock::now();
      // Example: five refusals within 10 s. The first is logged, and the count goes back to 0. The
      // next four only count. The first refusal after the period logs "4 more refused since the
      // last such line".
      if (!refusal_logged_at_ || now - *refusal_logged_at_ >= kRefusalLogPeriod) {
        daemon_log("warning", "connection of uid " + std::to_string(c.uid) + " (pid " + std::to_string(c.pid) +
                                  ") refused: " + refusal +
                                  (refusals_unlogged_ > 1 ? " (" + std::to_string(refusals_unlogged_ - 1) +
                                                                " more refused since the last such line)"
                                                          : std::string()));
        refusals_unlogged_ = 0;
        refusal_logged_at_ = now;
      }
      continue;
    }
    // Ids start at 1, so 0 can mean "no connection" in Service::conn and control_client.
    c.id = next_conn_id_++;
    c.fd = fd;
    c.last_activity = Clock::now();
    conns_.emplace(c.id, std::move(c));
  }
}

// Counts only unattached connections of the same kind of peer. The new connection is not in conns_
// yet, so with a per-user limit of 4, a uid that already holds 4 has its fifth refused. Service
// processes are counted per pid, privileged peers all together, and users both per uid and in
// total.
bool ManagerDaemon::admit(Connection& c, std::string* refusal) const {
  // Connections already attached to a service are that service's; the rest
  // count against the limit of their kind of peer.
  size_t same = 0, users = 0;
  for (const auto& [id, o] : conns_) {
    if (!o.service.empty() || o.peer != c.peer) continue;
    if (c.peer == Peer::kServiceProcess) {
      same += o.pid == c.pid ? 1 : 0;
    } else if (c.peer == Peer::kPrivileged) {
      ++same;
    } else {
      ++users;
      same += o.uid == c.uid ? 1 : 0;
    }
  }
  switch (c.peer) {
    case Peer::kServiceProcess:
      if (same >= kMaxServiceProcessConnections) *refusal = "the service process already has its connections";
      break;
    case Peer::kPrivileged:
      if (same >= options_.max_privileged_clients) {
        *refusal = "root and the daemon's user hold " + std::to_string(same) + " connections";
      }
      break;
    case Peer::kUser:
      if (same >= options_.max_clients_per_user) {
        *refusal = "the user holds " + std::to_string(same) + " connections, its limit";
      } else if (users >= options_.max_clients) {
        *refusal = "unprivileged users hold " + std::to_string(users) + " connections, their limit";
      }
      break;
  }
  return refusal->empty();
}

// Fills c.in from the socket. On end of file or an error the connection is dropped, and c must not
// be used afterwards.
void ManagerDaemon::read_connection(Connection& c) {
  const uint64_t id = c.id;
  char buf[8192];
  // Read no further than one line's worth ahead; the rest waits in the socket.
  while (c.in.size() <= kMaxLineBytes) {
    const ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      drop_connection(id);
      return;
    }
    c.in.append(buf, static_cast<size_t>(n));
    // The +1 lets through a line of exactly kMaxLineBytes plus its newline. Input longer than that
    // with no newline at all can never become a valid line.
    if (c.in.size() > kMaxLineBytes + 1 && c.in.find('\n') == std::string::npos) {
      daemon_log("warning", "request too long from pid " + std::to_string(c.pid) + ": connection closed");
      drop_connection(id);
      return;
    }
    // A short read suggests the socket is drained, which saves a recv that would only return
    // EAGAIN.
    if (static_cast<size_t>(n) < sizeof(buf)) break;
  }
}

// A listing in progress pauses its connection, so further requests are answered only after the OK
// that ends it, and the answers stay in order.
bool ManagerDaemon::paused(const Connection& c) const { return c.listing || c.out.size() >= kOutputPauseBytes; }

// Handles buffered lines one at a time. The connection is looked up afresh on each pass because
// handle_message and reply_error may drop it or pause it.
void ManagerDaemon::process_input(uint64_t id) {
  while (true) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    Connection& conn = it->second;
    if (conn.close_after_flush || paused(conn)) return;
    const size_t nl = conn.in.find('\n');
    if (nl == std::string::npos) return;
    const std::string line = conn.in.substr(0, nl);
    conn.in.erase(0, nl + 1);
    conn.last_activity = Clock::now();
    Message m;
    // An undecodable line gets an error answer, and the loop goes on to the next line.
    if (!decode_line(line, &m)) {
      reply_error(id, kErrorInvalidParameter);
      continue;
    }
    handle_message(conn, m);
  }
}

void ManagerDaemon::continue_listing(Connection& c) {
  const uint64_t id = c.id;
  // Items go out in batches up to the pause mark; a batch the socket took
  // whole is followed by the next at once, as no event would bring it.
  while (true) {
    auto found = conns_.find(id);
    if (found == conns_.end()) return;
    Connection& conn = found->second;
    if (!conn.listing || !conn.out.empty()) return;
    // lower_bound resumes at list_next itself, which holds the first key not yet sent. A service
    // added since the last batch is listed only if its key is not below list_next.
    auto it = services_.lower_bound(conn.list_next);
    // The mark is checked before each item, so a batch can exceed 64 KiB by at most one item's
    // line.
    for (; it != services_.end() && conn.out.size() < kOutputPauseBytes; ++it) {
      const Service& s = it->second;
      if (!like_match(conn.list_pattern, s.config.name)) continue;
      Message item;
      item.verb = "ITEM";
      put_config(s.config, &item);
      put_status(s.status, &item);
      item.set("marked", s.marked ? "1" : "0");
      conn.out += encode_line(item);
    }
    if (it != services_.end()) {
      conn.list_next = it->first;  // the rest once the client has read these
    } else {
      conn.listing = false;
      Message done;
      done.verb = "OK";
      conn.out += encode_line(done);
    }
    // If this empties out, the loop builds the next batch at once. If the socket is full, out
    // stays non-empty and the loop returns until POLLOUT. A failed write ends the listing, and a
    // dropped connection ends the lookup.
    flush_connection(conn);
  }
}

void ManagerDaemon::flush_connection(Connection& c) {
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // Returning here skips the close below, so a connection marked close_after_flush stays open
    // until all its answers have gone out.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      // The peer is gone, but what it wrote before may still wait to be
      // read (a service's last status report): the reading side ends the
      // connection once it has taken that.
      c.out.clear();
      c.listing = false;
      c.write_failed = true;
      break;
    }
    c.out.erase(0, static_cast<size_t>(n));
  }
  // After this call the reference may dangle, so callers find the connection again by id.
  if (c.close_after_flush) drop_connection(c.id);
}

void ManagerDaemon::drop_connection(uint64_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  // The key is copied because erase destroys the Connection.
  const std::string key = it->second.service;
  ::close(it->second.fd);
  conns_.erase(it);
  if (!key.empty()) {
    Service* s = find(key);
    // Only the service's current dispatcher connection counts; an older connection of the same
    // service leaves the service attached.
    if (s && s->conn == id) service_disconnected(*s);
  }
  // The id is removed from every service's start waiters, control client and queued controls, so
  // no queued control is sent for a client that is gone. A control already in flight stays
  // pending, with no client to answer.
  for (auto& [k, s] : services_) {
    auto& w = s.start_waiters;
    w.erase(std::remove(w.begin(), w.end(), id), w.end());
    if (s.control_client == id) s.control_client = 0;
    auto& q = s.queued_controls;
    q.erase(std::remove_if(q.begin(), q.end(), [id](const QueuedControl& e) { return e.client == id; }), q.end());
  }
}

void ManagerDaemon::send(uint64_t conn, const Message& m) {
  auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  Connection& c = it->second;
  // Any answer, an error included, ends the wait that made the connection busy, so the connection
  // can expire from idleness again.
  c.busy = false;
  if (c.write_failed) return;
  c.out += encode_line(m);
  // Past 1 MiB the client has stopped reading, and the connection is dropped rather than letting
  // its buffer grow.
  if (c.out.size() > kMaxOutputBytes) {
    daemon_log("warning", "client pid " + std::to_string(c.pid) + " does not read its answers: connection closed");
    drop_connection(conn);
    return;
  }
  flush_connection(c);
}

void ManagerDaemon::reply_ok(uint64_t conn, const ServiceStatus* status) {
  Message m;
  m.verb = "OK";
  if (status) put_status(*status, &m);
  send(conn, m);
}

void ManagerDaemon::reply_error(uint64_t conn, int code, const ServiceStatus* status, const std::string& detail) {
  Message m;
  m.verb = "ERR";
  m.set_u32("code", static_cast<uint32_t>(code));
  if (status) put_status(*status, &m);
  if (!detail.empty()) m.set("detail", detail);
  send(conn, m);
}

// Root and the user the daemon runs as share the privileged kind and its limit.
bool ManagerDaemon::privileged(const Connection& c) const { return c.uid == 0 || c.uid == ::geteuid(); }

// Lower-cases byte by byte, so "MySvc" and "MYSVC" give the same key "mysvc". The unsigned char
// cast keeps bytes above 127 valid input for tolower.
std::string ManagerDaemon::key_of(const std::string& name) {
  std::string key = name;
  for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return key;
}

// The pointer stays valid only until that entry is erased from services_.
ManagerDaemon::Service* ManagerDaemon::find(const std::string& name) {
  auto it = services_.find(key_of(name));
  return it == services_.end() ? nullptr : &it->second;
}

bool ManagerDaemon::persist() {
  std::vector<RegistryRecord> records;
  for (const auto& [key, s] : services_) {
    RegistryRecord r;
    r.config = s.config;
    r.marked_for_deletion = s.marked;
    r.status = s.status;
    // Process start and token are recorded only while a process runs (pid non-zero); otherwise
    // they are 0 and empty.
    r.status.process_id = static_cast<uint32_t>(s.pid);
    r.process_start = s.pid ? s.process_start : 0;
    r.token = s.pid ? s.token : std::string();
    records.push_back(std::move(r));
  }
  // save_registry leaves errno describing its failure, which the log line reports.
  if (save_registry(registry_path_, records)) return true;
  daemon_log("error", "cannot write " + registry_path_ + ": " + std::strerror(errno));
  return false;
}

}  // namespace zursvcd
