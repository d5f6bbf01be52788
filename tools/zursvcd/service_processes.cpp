// Service processes: adoption after a restart, start, stop, exit, failure
// actions, time-outs and the manager's own shutdown.
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/svcmgr/errors.h"
#include "platform/svcmgr/manager_paths.h"
#include "tools/zursvcd/child_process.h"
#include "tools/zursvcd/config_rules.h"
#include "tools/zursvcd/daemon_log.h"
#include "tools/zursvcd/manager_daemon.h"
#include "tools/zursvcd/service_account.h"
#include "tools/zursvcd/trusted_paths.h"

namespace zursvcd {
using namespace platform::svc;
namespace {

// After SIGTERM at shutdown, and again after SIGKILL, wait this long at most.
constexpr std::chrono::seconds kKillGrace(2);

// Reads 16 random bytes, retrying short or failed reads, and writes them as 32 lowercase hex
// digits; a byte 0xA7 gives "a7".
std::string new_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof(bytes)) {
    const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Only a missing file or a denied permission gets its own error; every other spawn error is
// reported as a request time-out.
int spawn_error_code(int err) {
  if (err == ENOENT || err == ENOTDIR) return kErrorFileNotFound;
  if (err == EACCES || err == EPERM) return kErrorAccessDenied;
  return kErrorServiceRequestTimeout;
}

std::string pid_text(pid_t pid) { return "pid " + std::to_string(pid); }

}  // namespace

// Rebuilds the services from the registry at start-up, adopting each process that still runs and
// dropping services whose deletion was pending and whose process is gone.
void ManagerDaemon::load_services(const std::vector<RegistryRecord>& records) {
  const auto now = Clock::now();
  for (const auto& r : records) {
    Service s;
    s.config = r.config;
    s.marked = r.marked_for_deletion;
    s.status = r.status;
    const pid_t pid = static_cast<pid_t>(r.status.process_id);
    // A record with no start time is never adopted, even with a live pid.
    if (pid > 0 && r.process_start != 0) {
      // The start time tells our process from another that got the same pid.
      const int pidfd = open_pidfd(pid);
      // The pidfd is kept only when the start time matches; otherwise it is closed and the service
      // counts as stopped.
      if (pidfd >= 0 && process_start_time(pid) == r.process_start) {
        s.pid = pid;
        s.pidfd = pidfd;
        s.process_start = r.process_start;
        s.token = r.token;
        s.reported = true;
        // The adopted process must reconnect with its token and report before this deadline, or
        // fire_timers kills it.
        s.attach_deadline = now + options_.start_timeout;
        daemon_log("info",
                   "found " + s.config.name + " still running (" + pid_text(pid) + "): waiting for it to reconnect");
      } else if (pidfd >= 0) {
        ::close(pidfd);
      }
    }
    // A service with no live process has its status reset to stopped, keeping its exit codes from
    // the record.
    if (s.pid == 0) {
      if (s.marked) {
        daemon_log("info", "deleted " + s.config.name + ", marked for deletion and no longer running");
        continue;
      }
      s.status.state = kStateStopped;
      s.status.process_id = 0;
      s.status.check_point = 0;
      s.status.wait_hint_ms = 0;
      s.status.controls_accepted = 0;
    }
    services_.emplace(key_of(s.config.name), std::move(s));
  }
}

// Starts every service set to automatic or system start that is neither marked for deletion nor
// already running, logging each result.
void ManagerDaemon::start_auto_services() {
  for (auto& [key, s] : services_) {
    if (s.marked || s.pid != 0) continue;
    if (s.config.start_type != kStartAuto && s.config.start_type != kStartSystem) continue;
    const int rc = start_process(s);
    daemon_log(rc ? "error" : "info", "automatic start of " + s.config.name +
                                          (rc ? " failed: " + std::to_string(rc) + " " + error_text(rc) : ""));
  }
}

// Returns 0 with the process spawned and the service in start pending, or the error code, which is
// also stored as the service's win32 exit code.
int ManagerDaemon::start_process(Service& s, std::string* refusal) {
  std::string exe;
  if (!executable_of(s.config.binary_path, &exe)) return kErrorInvalidParameter;
  auto refuse = [&](int code, const std::string& why) {
    daemon_log("error", "refused to start " + s.config.name + ": " + why);
    if (refusal) *refusal = why;
    s.status.win32_exit_code = static_cast<uint32_t>(code);
    return code;
  };
  ServiceAccount account;
  std::vector<std::string> env = {std::string(kSocketVariable) + "=" + socket_path_,
                                  std::string(kNameVariable) + "=" + s.config.name};
  // The program and its folders may be writable only by the daemon's user and, for a service with
  // an account, that account.
  std::vector<uid_t> trusted = {::geteuid()};
  const bool run_as = !s.config.account.empty();
  if (run_as) {
    std::string why;
    if (!lookup_account(s.config.account, &account, &why)) return refuse(kErrorInvalidServiceAccount, why);
    trusted.push_back(account.uid);
    env.push_back("HOME=" + account.home);
    env.push_back("USER=" + account.name);
    env.push_back("LOGNAME=" + account.name);
    struct stat st {};
    // Only a warning: the service still starts, but a user who does not own the state directory
    // and lacks search permission on it cannot reach the socket inside.
    if (::stat(options_.state_dir.c_str(), &st) == 0 && account.uid != st.st_uid && (st.st_mode & S_IXOTH) == 0) {
      daemon_log("warning", s.config.name + " runs as " + account.name + ", who cannot reach " + socket_path_ +
                                " (the state directory is closed to others): it cannot connect back");
    }
  }
  // The program runs with the daemon's power (or its account's): nobody
  // else may have been able to change it or the folders it lies in.
  const std::string untrusted = check_executable(exe, trusted);
  if (!untrusted.empty()) {
    return refuse(kErrorAccessDenied, untrusted + "; a service's program and the folders above it may be writable by " +
                                          (run_as ? "root or " + account.name : std::string("root")) + " only");
  }
  const std::string token = new_token();
  env.push_back(std::string(kTokenVariable) + "=" + token);
  const SpawnResult r = spawn_service_process(exe, env, run_as ? &account : nullptr);
  // A process spawned without a pidfd cannot be watched, so it is killed and reaped and the start
  // reported as timed out.
  if (r.pid < 0 || r.pidfd < 0) {
    if (r.pid > 0) {
      ::kill(r.pid, SIGKILL);
      wait_for_child(r.pid);
    }
    const int rc = r.pid > 0 ? kErrorServiceRequestTimeout : spawn_error_code(r.error);
    daemon_log("error", "cannot start " + s.config.name + " (" + exe + "): " + std::strerror(r.error));
    s.status.win32_exit_code = static_cast<uint32_t>(rc);
    return rc;
  }
  s.pid = r.pid;
  s.pidfd = r.pidfd;
  s.child = true;
  // The start time is recorded so that a later manager can tell this process from another that
  // reuses the pid.
  s.process_start = process_start_time(r.pid);
  s.token = token;
  s.conn = 0;
  s.reported = false;
  // The process must connect back and report within start_timeout, or fire_timers kills it.
  s.attach_deadline = Clock::now() + options_.start_timeout;
  s.restart_at.reset();
  s.status = ServiceStatus{};
  s.status.state = kStateStartPending;
  // The wait hint is start_timeout's count, which the time-out log treats as milliseconds.
  s.status.wait_hint_ms = static_cast<uint32_t>(options_.start_timeout.count());
  s.status.process_id = static_cast<uint32_t>(r.pid);
  daemon_log("info", "started " + s.config.name + " (" + pid_text(r.pid) +
                         (run_as ? ", as " + account.name : std::string()) + ")");
  persist();
  return kOk;
}

// Sends one control to the dispatcher and marks it pending; each control gets a new sequence
// number that its ACK must echo.
void ManagerDaemon::send_control(Service& s, uint32_t control, uint64_t client) {
  s.control_pending = true;
  s.control_client = client;
  s.control_seq = next_seq_++;
  s.control_deadline = Clock::now() + options_.control_timeout;
  Message m;
  m.verb = "CONTROL";
  m.set_u32("seq", s.control_seq);
  m.set_u32("code", control);
  send(s.conn, m);
}

void ManagerDaemon::finish_control(Service& s, int code) {
  // A client id of 0 means no one waits for the answer, as for the controls sent at shutdown.
  if (s.control_client != 0) {
    if (code == kOk) {
      reply_ok(s.control_client, &s.status);
    } else {
      reply_error(s.control_client, code, &s.status);
    }
  }
  s.control_pending = false;
  s.control_client = 0;
  // The next queued control, if any, is sent once this one is done.
  send_queued_controls(s);
}

void ManagerDaemon::send_queued_controls(Service& s) {
  while (!s.control_pending && !s.queued_controls.empty()) {
    const QueuedControl q = s.queued_controls.front();
    s.queued_controls.pop_front();
    // A client that has gone meanwhile is skipped.
    if (conns_.count(q.client) == 0) continue;
    if (shutting_down_) {
      reply_error(q.client, kErrorShutdownInProgress);
      continue;
    }
    // The service may have changed while the control waited.
    if (const int rc = control_refusal(s, q.code)) {
      reply_error(q.client, rc, &s.status);
      continue;
    }
    send_control(s, q.code, q.client);
  }
}

void ManagerDaemon::service_stopped(Service& s) {
  // The process said it stopped: it may still run a little to clean up, and
  // is killed if it lingers past the stop bound. Its end is no failure.
  if (s.control_pending) finish_control(s, kOk);
  // The dispatcher's connection is detached from the service; the connection itself stays open.
  auto it = conns_.find(s.conn);
  if (it != conns_.end()) it->second.service.clear();
  if (s.pid != 0) {
    Lingering l;
    l.pid = s.pid;
    l.pidfd = s.pidfd;
    l.child = s.child;
    l.kill_at = Clock::now() + options_.stop_timeout;
    // The process moves to lingering_, where fire_timers kills it after stop_timeout and
    // lingering_ended reaps it.
    lingering_[s.pid] = l;
  }
  s.pid = 0;
  s.pidfd = -1;
  s.conn = 0;
  s.token.clear();
  s.attach_deadline.reset();
  s.restart_at.reset();
  s.status.process_id = 0;
  // The key is taken before persisting because erase_if_marked may erase the service that `s`
  // refers to.
  const std::string key = key_of(s.config.name);
  persist();
  erase_if_marked(key);
}

void ManagerDaemon::service_disconnected(Service& s) {
  s.conn = 0;
  // A control in flight can no longer be acknowledged, so its client is answered with a time-out.
  if (s.control_pending) finish_control(s, kErrorServiceRequestTimeout);
  if (s.pid != 0 && !shutting_down_) {
    daemon_log("warning", s.config.name + " lost its connection: it must reconnect within the start bound");
    // The process is not killed at once: it gets a fresh start bound to reconnect, after which
    // fire_timers kills it.
    s.attach_deadline = Clock::now() + options_.start_timeout;
  }
}

// Erases a service only when it is marked for deletion and has no process, then rewrites the
// registry.
void ManagerDaemon::erase_if_marked(const std::string& key) {
  auto it = services_.find(key);
  if (it == services_.end() || !it->second.marked || it->second.pid != 0) return;
  daemon_log("info", "deleted " + it->second.config.name + ", marked for deletion, now stopped");
  services_.erase(it);
  persist();
}

void ManagerDaemon::answer_start_waiters(Service& s, int code) {
  // Answering may drop a connection, which edits the waiter lists: take ours out first.
  const std::vector<uint64_t> waiters = std::move(s.start_waiters);
  // The moved-from vector is cleared so that it is certainly empty before any reply runs.
  s.start_waiters.clear();
  for (uint64_t waiter : waiters) {
    if (code == kOk) {
      reply_ok(waiter, &s.status);
    } else {
      reply_error(waiter, code);
    }
  }
}

// Handles the end of a service's process; an event for a pidfd other than the service's current
// one is ignored.
void ManagerDaemon::process_ended(const std::string& key, int pidfd) {
  auto it = services_.find(key);
  if (it == services_.end() || it->second.pid == 0 || it->second.pidfd != pidfd) return;
  Service& s = it->second;
  int status = 0;
  bool not_child = false;
  const bool collected = s.child && reap_child(s.pid, &status, &not_child);
  // A child must be reaped, or reap_child must report that it is not our child; a non-child must
  // show ended on its pidfd. Otherwise nothing changes.
  if (s.child ? !collected && !not_child : !pidfd_ended(s.pidfd)) return;  // not ended after all
  daemon_log(s.reported ? "warning" : "error", s.config.name + " (" + pid_text(s.pid) +
                                                   ") ended without reporting STOPPED" +
                                                   (collected ? " (" + describe_exit(status) + ")" : ""));
  ::close(s.pidfd);
  s.pidfd = -1;
  forget_process(s);
  erase_if_marked(key);
}

// Kills the process and hands it to lingering_ with `killed` set, so fire_timers does not kill it
// again and the service can start anew at once.
void ManagerDaemon::abandon_process(Service& s) {
  // Killed, and from now on watched like a process that lingers after
  // STOPPED, so that the service is free at once.
  ::kill(s.pid, SIGKILL);
  Lingering l;
  l.pid = s.pid;
  l.pidfd = s.pidfd;
  l.child = s.child;
  l.killed = true;
  lingering_[s.pid] = l;
  s.pidfd = -1;
  // The key is copied before the service may be erased by erase_if_marked.
  const std::string key = key_of(s.config.name);
  forget_process(s);
  erase_if_marked(key);
}

// Clears the service's process state after its process ended or was abandoned, answers everyone
// waiting on it, and applies failure actions when it was running.
void ManagerDaemon::forget_process(Service& s) {
  auto conn = conns_.find(s.conn);
  if (conn != conns_.end()) conn->second.service.clear();
  const bool was_running = s.reported;
  s.pid = 0;
  s.conn = 0;
  s.token.clear();
  s.attach_deadline.reset();
  s.status.state = kStateStopped;
  s.status.process_id = 0;
  s.status.check_point = 0;
  s.status.wait_hint_ms = 0;
  s.status.controls_accepted = 0;
  // A process that had reported ended abnormally; one that never reported counts as a start that
  // timed out.
  s.status.win32_exit_code = was_running ? kErrorProcessAborted : kErrorServiceRequestTimeout;
  s.status.service_exit_code = 0;
  answer_start_waiters(s, kErrorServiceRequestTimeout);
  // A pending control is answered with success, because the process it was sent to is gone.
  if (s.control_pending) finish_control(s, kOk);
  // A process that never reported failed its start, and its starter was told
  // so; only a service that was running counts a failure.
  if (was_running && !shutting_down_ && !s.marked) apply_failure_actions(s);
  persist();
}

// Reaps a lingering process when it has ended, closes its pidfd and forgets it; an event that
// shows no end changes nothing.
void ManagerDaemon::lingering_ended(pid_t pid) {
  auto it = lingering_.find(pid);
  if (it == lingering_.end()) return;
  int status = 0;
  bool not_child = false;
  if (it->second.child ? !reap_child(pid, &status, &not_child) && !not_child : !pidfd_ended(it->second.pidfd)) {
    return;
  }
  ::close(it->second.pidfd);
  lingering_.erase(it);
}

// Counts a failure and picks the action for it. With reset 86400 s and actions {restart 1000 ms,
// none}, the first failure restarts after 1000 ms, the second within a day does nothing, and the
// third logs no action. A failure more than a day after the last counts as the first again.
void ManagerDaemon::apply_failure_actions(Service& s) {
  const auto now = Clock::now();
  const FailureActions& fa = s.config.failure_actions;
  if (s.failures > 0 && fa.reset_period_s != kResetNever &&
      now - s.last_failure >= std::chrono::seconds(fa.reset_period_s)) {
    s.failures = 0;
  }
  ++s.failures;
  s.last_failure = now;
  // Failures beyond the list of actions get no action; the count still grows.
  if (s.failures > fa.actions.size()) {
    daemon_log("info", s.config.name + ": failure " + std::to_string(s.failures) + ", no action");
    return;
  }
  const FailureAction& a = fa.actions[s.failures - 1];
  if (a.kind != FailureAction::kRestart) {
    daemon_log("info", s.config.name + ": failure " + std::to_string(s.failures) + ", action none");
    return;
  }
  s.restart_at = now + std::chrono::milliseconds(a.delay_ms);
  daemon_log("info", s.config.name + ": failure " + std::to_string(s.failures) + ", restart in " +
                         std::to_string(a.delay_ms) + " ms");
}

// Runs every deadline that has passed: attach, control, restart, lingering kill, idle client, and
// the steps of the manager's shutdown.
void ManagerDaemon::fire_timers() {
  const auto now = Clock::now();
  // A service may go (marked for deletion) while its timers fire: walk a copy of the keys.
  std::vector<std::string> keys;
  for (const auto& entry : services_) keys.push_back(entry.first);
  for (const std::string& key : keys) {
    auto found = services_.find(key);
    if (found == services_.end()) continue;
    Service& s = found->second;
    if (s.attach_deadline && now >= *s.attach_deadline && s.pid != 0) {
      s.attach_deadline.reset();
      daemon_log("error", s.config.name + " (" + pid_text(s.pid) + ") did not connect back and report within " +
                              std::to_string(options_.start_timeout.count()) + " ms: killed");
      abandon_process(s);
      // Abandoning a marked service erases it, so its later timers are not checked.
      if (services_.find(key) == services_.end()) continue;
    }
    if (s.control_pending && now >= s.control_deadline) {
      daemon_log("error", s.config.name + " did not take a control within " +
                              std::to_string(options_.control_timeout.count()) + " ms");
      finish_control(s, kErrorServiceRequestTimeout);
    }
    if (s.restart_at && now >= *s.restart_at) {
      s.restart_at.reset();
      // A due restart is dropped, not postponed, when the manager is shutting down, the service is
      // marked or disabled, or a process already runs.
      if (shutting_down_ || s.marked || s.pid != 0 || s.config.start_type == kStartDisabled) continue;
      const int rc = start_process(s);
      daemon_log(rc ? "error" : "info", "restart of " + s.config.name + (rc ? " failed: " + error_text(rc) : ""));
    }
  }
  for (auto& [pid, l] : lingering_) {
    if (!l.killed && now >= l.kill_at) {
      daemon_log("warning", pid_text(pid) + " reported STOPPED but did not end: killed");
      ::kill(pid, SIGKILL);
      l.killed = true;
    }
  }
  for (auto it = conns_.begin(); it != conns_.end();) {
    const Connection& c = it->second;
    const uint64_t id = it->first;
    // The iterator advances before drop_connection can erase the current entry.
    ++it;
    // Only idle client connections with no request in flight are dropped; dispatcher connections
    // never time out here.
    if (!c.busy && c.service.empty() && now >= c.last_activity + options_.idle_timeout) drop_connection(id);
  }
  // Shutdown steps: stop_timeout after begin_shutdown comes SIGTERM, kKillGrace later SIGKILL, and
  // kKillGrace after that the manager gives up.
  if (!shutting_down_ || now < shutdown_deadline_) return;
  if (shutdown_phase_ == 1) {
    daemon_log("warning", "services still running after the stop bound: SIGTERM");
    signal_all(SIGTERM);
    shutdown_phase_ = 2;
    shutdown_deadline_ = now + kKillGrace;
  } else if (shutdown_phase_ == 2) {
    daemon_log("warning", "services still running after SIGTERM: SIGKILL");
    signal_all(SIGKILL);
    shutdown_phase_ = 3;
    shutdown_deadline_ = now + kKillGrace;
  } else {
    daemon_log("error", "service processes did not end even after SIGKILL; leaving them");
    finished_ = true;
  }
}

// Stops accepting clients, answers every waiting client, and asks each running service to stop. A
// service whose status accepts stop gets the stop control, and one accepting only shutdown gets
// the shutdown control. Any other service not already stopping gets SIGTERM.
void ManagerDaemon::begin_shutdown() {
  if (shutting_down_) return;
  shutting_down_ = true;
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
  for (auto& [key, s] : services_) {
    s.restart_at.reset();
    answer_start_waiters(s, kErrorShutdownInProgress);
    if (s.control_pending) finish_control(s, kErrorShutdownInProgress);
    if (s.pid == 0) continue;
    uint32_t control = 0;
    // A control goes only to a service that has attached and reported; one already stopping gets
    // neither a control nor a signal.
    if (s.conn != 0 && s.reported && s.status.state != kStateStopPending) {
      if (s.status.controls_accepted & kAcceptStop) {
        control = kControlStop;
      } else if (s.status.controls_accepted & kAcceptShutdown) {
        control = kControlShutdown;
      }
    }
    if (control != 0) {
      send_control(s, control, 0);
    } else if (s.status.state != kStateStopPending) {
      ::kill(s.pid, SIGTERM);
    }
  }
  for (auto it = conns_.begin(); it != conns_.end();) {
    const uint64_t id = it->first;
    // Only client connections are closed; dispatchers stay connected so that their services can
    // still report STOPPED.
    const bool client = it->second.service.empty();
    ++it;
    if (client) {
      auto c = conns_.find(id);
      c->second.close_after_flush = true;
      // A connection with output still queued closes after it has been sent; one with none is
      // dropped now.
      if (c->second.out.empty()) drop_connection(id);
    }
  }
  shutdown_phase_ = 1;
  shutdown_deadline_ = Clock::now() + options_.stop_timeout;
}

void ManagerDaemon::signal_all(int signo) {
  for (auto& [key, s] : services_) {
    if (s.pid != 0) ::kill(s.pid, signo);
  }
  for (auto& [pid, l] : lingering_) ::kill(pid, signo);
}

// True while any service has a process or any process still lingers.
bool ManagerDaemon::processes_remain() const {
  if (!lingering_.empty()) return true;
  for (const auto& [key, s] : services_) {
    if (s.pid != 0) return true;
  }
  return false;
}

}  // namespace zursvcd
