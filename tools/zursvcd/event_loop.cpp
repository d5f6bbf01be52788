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
#include "tools/zursvcd/manager_daemon.h"

namespace zursvcd {
using namespace platform::svc;
namespace {

constexpr size_t kMaxOutputBytes = 8 * 1024 * 1024;

bool make_dirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

int run_manager_daemon(const DaemonOptions& options) {
  ManagerDaemon daemon(options);
  return daemon.run();
}

ManagerDaemon::ManagerDaemon(const DaemonOptions& options) : options_(options) {
  socket_path_ = options_.state_dir + "/control.sock";
  registry_path_ = options_.state_dir + "/registry";
}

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
  if (options_.state_dir.empty() || !make_dirs(options_.state_dir)) {
    daemon_log("error", "cannot create the state directory " + options_.state_dir + ": " + std::strerror(errno));
    return false;
  }
  const std::string lock_path = options_.state_dir + "/lock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    daemon_log("error", "another manager uses " + options_.state_dir + " (or its lock cannot be taken)");
    return false;
  }
  std::vector<RegistryRecord> records;
  std::string error;
  if (!load_registry(registry_path_, &records, &error)) {
    daemon_log("error", "registry not loaded, left untouched: " + error);
    return false;
  }

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  signal_fd_ = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);

  sockaddr_un addr{};
  if (socket_path_.size() >= sizeof(addr.sun_path)) {
    daemon_log("error", "socket path too long: " + socket_path_);
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ::unlink(socket_path_.c_str());  // a stale socket of a manager that died; we hold the lock
  if (signal_fd_ < 0 || listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::chmod(socket_path_.c_str(), 0666) != 0 || ::listen(listen_fd_, 64) != 0) {
    daemon_log("error", "cannot listen on " + socket_path_ + ": " + std::strerror(errno));
    return false;
  }
  load_services(records);
  persist();
  daemon_log("info", "listening on " + socket_path_ + " with " + std::to_string(services_.size()) + " services");
  return true;
}

int ManagerDaemon::run() {
  if (!open_state()) return 1;
  start_auto_services();
  while (!finished_) loop_once();
  persist();
  daemon_log("info", "stopped");
  return 0;
}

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
    if (!c.busy && c.service.empty()) consider(c.last_activity + options_.idle_timeout);
  }
  if (shutting_down_) consider(shutdown_deadline_);
  if (!next) return 60000;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms + 1, 60000));
}

void ManagerDaemon::loop_once() {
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
    fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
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
        auto it = conns_.find(slots[i].id);
        if (it == conns_.end()) break;
        if (fds[i].revents & POLLOUT) flush_connection(it->second);
        it = conns_.find(slots[i].id);
        if (it != conns_.end() && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) read_connection(it->second);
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
  fire_timers();
  if (shutting_down_ && !processes_remain()) finished_ = true;
}

void ManagerDaemon::accept_clients() {
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK) {
        daemon_log("warning", std::string("accept failed: ") + std::strerror(errno));
      }
      return;
    }
    size_t unattached = 0;
    for (const auto& [id, c] : conns_) unattached += c.service.empty() ? 1 : 0;
    Connection c;
    if (unattached >= options_.max_clients || !peer_credentials(fd, &c.uid, &c.pid)) {
      daemon_log("warning", "connection refused: too many clients");
      ::close(fd);
      continue;
    }
    c.id = next_conn_id_++;
    c.fd = fd;
    c.last_activity = Clock::now();
    conns_.emplace(c.id, std::move(c));
  }
}

void ManagerDaemon::read_connection(Connection& c) {
  const uint64_t id = c.id;
  char buf[8192];
  while (true) {
    const ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      drop_connection(id);
      return;
    }
    c.in.append(buf, static_cast<size_t>(n));
    if (c.in.size() > kMaxLineBytes + 1 && c.in.find('\n') == std::string::npos) {
      daemon_log("warning", "request too long from pid " + std::to_string(c.pid) + ": connection closed");
      drop_connection(id);
      return;
    }
    // Read no further than one line's worth ahead; the rest waits in the socket.
    if (static_cast<size_t>(n) < sizeof(buf) || c.in.size() > kMaxLineBytes) break;
  }
  while (true) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    Connection& conn = it->second;
    const size_t nl = conn.in.find('\n');
    if (nl == std::string::npos || conn.close_after_flush) return;
    const std::string line = conn.in.substr(0, nl);
    conn.in.erase(0, nl + 1);
    conn.last_activity = Clock::now();
    Message m;
    if (!decode_line(line, &m)) {
      reply_error(id, kErrorInvalidParameter);
      continue;
    }
    handle_message(conn, m);
  }
}

void ManagerDaemon::flush_connection(Connection& c) {
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      drop_connection(c.id);
      return;
    }
    c.out.erase(0, static_cast<size_t>(n));
  }
  if (c.close_after_flush) drop_connection(c.id);
}

void ManagerDaemon::drop_connection(uint64_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  const std::string key = it->second.service;
  ::close(it->second.fd);
  conns_.erase(it);
  if (!key.empty()) {
    Service* s = find(key);
    if (s && s->conn == id) service_disconnected(*s);
  }
  for (auto& [k, s] : services_) {
    auto& w = s.start_waiters;
    w.erase(std::remove(w.begin(), w.end(), id), w.end());
    if (s.control_client == id) s.control_client = 0;
  }
}

void ManagerDaemon::send(uint64_t conn, const Message& m) {
  auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  Connection& c = it->second;
  c.busy = false;
  c.out += encode_line(m);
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

void ManagerDaemon::reply_error(uint64_t conn, int code, const ServiceStatus* status) {
  Message m;
  m.verb = "ERR";
  m.set_u32("code", static_cast<uint32_t>(code));
  if (status) put_status(*status, &m);
  send(conn, m);
}

bool ManagerDaemon::privileged(const Connection& c) const { return c.uid == 0 || c.uid == ::geteuid(); }

std::string ManagerDaemon::key_of(const std::string& name) {
  std::string key = name;
  for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return key;
}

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
    r.status.process_id = static_cast<uint32_t>(s.pid);
    r.process_start = s.pid ? s.process_start : 0;
    r.token = s.pid ? s.token : std::string();
    records.push_back(std::move(r));
  }
  if (save_registry(registry_path_, records)) return true;
  daemon_log("error", "cannot write " + registry_path_ + ": " + std::strerror(errno));
  return false;
}

}  // namespace zursvcd
