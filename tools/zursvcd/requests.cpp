// The requests of clients and of service dispatchers.
#include <algorithm>

#include "platform/svcmgr/errors.h"
#include "tools/zursvcd/daemon_log.h"
#include "tools/zursvcd/manager_daemon.h"
#include "tools/zursvcd/request_parsing.h"
#include "tools/zursvcd/service_account.h"

namespace zursvcd {
using namespace platform::svc;
namespace {

// Controls of privileged clients that may wait behind the one in flight.
constexpr size_t kMaxQueuedControls = 8;

// 0 when the service's account exists (or it has none), else 1057 with the
// reason in `detail`.
int check_account_exists(const std::string& account, std::string* detail) {
  // An empty account means the manager's own user, which always exists.
  if (account.empty()) return kOk;
  ServiceAccount found;
  return lookup_account(account, &found, detail) ? kOk : kErrorInvalidServiceAccount;
}

}  // namespace

// Routes one request from a connection: the three dispatcher verbs first, then client requests
// after the busy, shutdown and privilege checks.
void ManagerDaemon::handle_message(Connection& c, const Message& m) {
  const std::string& v = m.verb;
  if (v == "HELLO") return do_hello(c, m);
  if (v == "STATUS") return do_status(c, m);
  if (v == "ACK") return do_ack(c, m);
  // A connection that has attached to a service with HELLO is a dispatcher, and anything else it
  // sends is silently ignored.
  if (!c.service.empty()) return;  // a dispatcher speaks only the three above
  if (c.busy) {                    // one request at a time; the first one still gets its answer
    const uint64_t id = c.id;
    // The extra request gets an error at once, while the request in flight keeps its pending
    // answer.
    reply_error(id, kErrorInvalidParameter);
    // The connection is found again by id instead of through `c`, because sending the reply may
    // have dropped it.
    auto it = conns_.find(id);
    if (it != conns_.end()) it->second.busy = true;
    return;
  }
  if (shutting_down_) return reply_error(c.id, kErrorShutdownInProgress);
  if (v == "QUERY" || v == "QCONFIG") return do_query(c, m);
  if (v == "LIST") return do_list(c, m);
  // Only the exact text "4" counts as interrogate here, so any other spelling of the code goes
  // through the privilege check.
  const bool interrogate = v == "CONTROL" && m.get("code") == "4";
  const bool known =
      v == "CREATE" || v == "DELETE" || v == "CONFIG" || v == "FAILURE" || v == "START" || v == "CONTROL";
  if (!known) return reply_error(c.id, kErrorInvalidParameter);
  // Every known verb other than interrogate needs a privileged caller; QUERY, QCONFIG and LIST,
  // handled above, need none.
  if (!interrogate && !privileged(c)) {
    daemon_log("warning", v + " of " + m.get("name") + " refused to uid " + std::to_string(c.uid));
    return reply_error(c.id, kErrorAccessDenied);
  }
  if (v == "CREATE") return do_create(c, m);
  if (v == "DELETE") return do_delete(c, m);
  if (v == "CONFIG") return do_config(c, m);
  if (v == "FAILURE") return do_failure(c, m);
  if (v == "START") return do_start(c, m);
  do_control(c, m);
}

// Checks in order: request values and rules, whether the account exists, a duplicate name, then
// the service quota; only then is the service added.
void ManagerDaemon::do_create(Connection& c, const Message& m) {
  ServiceConfig config;
  if (const int rc = read_new_service(m, &config)) return reply_error(c.id, rc);
  std::string detail;
  if (const int rc = check_account_exists(config.account, &detail)) return reply_error(c.id, rc, nullptr, detail);
  if (Service* old = find(config.name)) {
    // A name still held by a service marked for deletion gets its own error, so the caller can
    // tell it will be free once that service stops.
    return reply_error(c.id, old->marked ? kErrorServiceMarkedForDelete : kErrorServiceExists);
  }
  if (services_.size() >= options_.max_services) return reply_error(c.id, kErrorNotEnoughQuota);
  const std::string key = key_of(config.name);
  services_[key].config = config;
  // The new entry is removed again when the registry cannot be written, so memory and file stay in
  // step.
  if (!persist()) {
    services_.erase(key);
    return reply_error(c.id, kErrorWriteFault);
  }
  daemon_log("info", "created " + config.name + " (" + config.binary_path + ")" +
                         (config.account.empty() ? std::string() : " to run as " + config.account));
  reply_ok(c.id);
}

void ManagerDaemon::do_delete(Connection& c, const Message& m) {
  Service* s = find(m.get("name"));
  if (!s) return reply_error(c.id, kErrorServiceDoesNotExist);
  if (s->marked) return reply_error(c.id, kErrorServiceMarkedForDelete);
  const std::string key = key_of(s->config.name);
  // A service with no process is erased at once; a copy is kept to put back when persisting fails.
  if (s->pid == 0) {
    Service copy = *s;
    services_.erase(key);
    if (!persist()) {
      services_[key] = copy;
      return reply_error(c.id, kErrorWriteFault);
    }
    daemon_log("info", "deleted " + copy.config.name);
    return reply_ok(c.id);
  }
  // A running service is only marked, and its pending restart cancelled; erase_if_marked removes
  // it once its process is gone.
  s->marked = true;
  s->restart_at.reset();
  if (!persist()) {
    s->marked = false;
    return reply_error(c.id, kErrorWriteFault);
  }
  daemon_log("info", "marked " + s->config.name + " for deletion: it goes when it stops");
  reply_ok(c.id);
}

void ManagerDaemon::do_config(Connection& c, const Message& m) {
  Service* s = find(m.get("name"));
  if (!s) return reply_error(c.id, kErrorServiceDoesNotExist);
  if (s->marked) return reply_error(c.id, kErrorServiceMarkedForDelete);
  ServiceConfig next;
  // The change is built on a copy of the current configuration, so a rejected request leaves the
  // service untouched.
  if (const int rc = read_config_change(m, s->config, &next)) return reply_error(c.id, rc);
  std::string detail;
  if (const int rc = check_account_exists(next.account, &detail)) return reply_error(c.id, rc, nullptr, detail);
  const ServiceConfig old = s->config;
  s->config = next;
  if (!persist()) {
    s->config = old;
    return reply_error(c.id, kErrorWriteFault);
  }
  // The log names the account only when it changed; an empty account runs as root.
  daemon_log("info", "changed the configuration of " + next.name +
                         (next.account == old.account
                              ? std::string()
                              : "; it runs as " + (next.account.empty() ? std::string("root") : next.account)));
  reply_ok(c.id);
}

void ManagerDaemon::do_failure(Connection& c, const Message& m) {
  Service* s = find(m.get("name"));
  if (!s) return reply_error(c.id, kErrorServiceDoesNotExist);
  if (s->marked) return reply_error(c.id, kErrorServiceMarkedForDelete);
  FailureActions actions;
  // The new actions replace the whole old set, which is restored if the registry cannot be
  // written.
  if (const int rc = read_failure_actions(m, &actions)) return reply_error(c.id, rc);
  const FailureActions old = s->config.failure_actions;
  s->config.failure_actions = actions;
  if (!persist()) {
    s->config.failure_actions = old;
    return reply_error(c.id, kErrorWriteFault);
  }
  daemon_log("info", "set the failure actions of " + s->config.name + ": reset " +
                         std::to_string(actions.reset_period_s) + " s, " + format_actions(actions.actions));
  reply_ok(c.id);
}

void ManagerDaemon::do_start(Connection& c, const Message& m) {
  Service* s = find(m.get("name"));
  if (!s) return reply_error(c.id, kErrorServiceDoesNotExist);
  if (s->marked) return reply_error(c.id, kErrorServiceMarkedForDelete);
  // The order of checks decides which error a caller sees when several apply: unknown, marked,
  // disabled, then already running.
  if (s->config.start_type == kStartDisabled) return reply_error(c.id, kErrorServiceDisabled);
  if (s->pid != 0) return reply_error(c.id, kErrorServiceAlreadyRunning);
  std::string refusal;
  // On failure start_process has set `refusal` to the reason when it has one, and that reason goes
  // back with the error.
  if (const int rc = start_process(*s, &refusal)) return reply_error(c.id, rc, nullptr, refusal);
  // No reply is sent yet: the client waits, busy, until answer_start_waiters answers it on the
  // process's first status report or its failure.
  s->start_waiters.push_back(c.id);
  c.busy = true;
}

void ManagerDaemon::do_control(Connection& c, const Message& m) {
  Service* s = find(m.get("name"));
  if (!s) return reply_error(c.id, kErrorServiceDoesNotExist);
  uint32_t code = 0;
  if (const int rc = read_control_code(m, &code)) return reply_error(c.id, rc);
  // A refusal carries the service's current status back with the error.
  if (const int rc = control_refusal(*s, code)) return reply_error(c.id, rc, &s->status);
  // Interrogate asks the service to report the status it has; the daemon
  // holds its last report. An unprivileged caller gets that at once, so that
  // no stranger can keep the service's control channel busy; so does anyone
  // while another control is in flight.
  if (code == kControlInterrogate && (!privileged(c) || s->control_pending)) return reply_ok(c.id, &s->status);
  // Privileged controls other than an answered interrogate queue behind the one in flight, up to
  // kMaxQueuedControls; the ninth and later ones are refused.
  if (s->control_pending) {
    // A privileged control waits for the one in flight instead of failing.
    if (s->queued_controls.size() >= kMaxQueuedControls) {
      return reply_error(c.id, kErrorServiceCannotAcceptCtrl, &s->status);
    }
    s->queued_controls.push_back({c.id, code});
    c.busy = true;
    return;
  }
  // The answer comes later, from finish_control, when the dispatcher acknowledges or the control
  // times out.
  send_control(*s, code, c.id);
  c.busy = true;
}

// Returns 0 when the service can take `code` now, else the error to report: no process or stopped,
// no dispatcher connection, a pending state for anything but interrogate, or the service not
// accepting that kind of control.
int ManagerDaemon::control_refusal(const Service& s, uint32_t code) const {
  const ServiceStatus& st = s.status;
  if (s.pid == 0 || st.state == kStateStopped) return kErrorServiceNotActive;
  const bool pending = st.state == kStateStartPending || st.state == kStateStopPending;
  if (s.conn == 0 || (pending && code != kControlInterrogate)) return kErrorServiceCannotAcceptCtrl;
  uint32_t needed = 0;
  if (code == kControlStop) needed = kAcceptStop;
  if (code == kControlPause || code == kControlContinue) needed = kAcceptPauseContinue;
  if (code == kControlShutdown) needed = kAcceptShutdown;
  // Interrogate and user codes 128..255 need no accept bit, so `needed` stays 0 for them and they
  // pass.
  if (needed != 0 && (st.controls_accepted & needed) == 0) return kErrorInvalidServiceControl;
  return kOk;
}

void ManagerDaemon::do_query(Connection& c, const Message& m) {
  Service* s = find(m.get("name"));
  if (!s) return reply_error(c.id, kErrorServiceDoesNotExist);
  Message r;
  r.verb = "OK";
  // QCONFIG answers with the configuration, QUERY with the last reported status.
  if (m.verb == "QCONFIG") {
    put_config(s->config, &r);
  } else {
    put_status(s->status, &r);
  }
  send(c.id, r);
}

void ManagerDaemon::do_list(Connection& c, const Message& m) {
  // The listing state lives on the connection; continue_listing works through it after `list_next`
  // has been cleared.
  c.listing = true;
  c.list_pattern = read_list_pattern(m);
  c.list_next.clear();
  continue_listing(c);
}

void ManagerDaemon::do_hello(Connection& c, const Message& m) {
  Service* s = find(m.get("name"));
  // The token proves the manager started this process; the peer's pid, read
  // by the kernel, proves the caller is that process.
  const bool valid = s && c.service.empty() && s->pid != 0 && s->pid == c.pid && s->conn == 0 && !s->token.empty() &&
                     m.get("token") == s->token;
  // Every failed check gets the same answer, so a caller learns nothing about which check failed.
  if (!valid) {
    daemon_log("warning", "refused a dispatcher for " + m.get("name") + " from pid " + std::to_string(c.pid));
    reply_error(c.id, kErrorAccessDenied);
    auto it = conns_.find(c.id);
    // The connection is closed once the refusal has been sent; it is found again by id since the
    // reply may have dropped it.
    if (it != conns_.end()) it->second.close_after_flush = true;
    return;
  }
  // From here `c.service` marks the connection as this service's dispatcher, and handle_message
  // accepts only HELLO, STATUS and ACK from it.
  c.service = key_of(s->config.name);
  s->conn = c.id;
  daemon_log("info", s->config.name + " (pid " + std::to_string(s->pid) + ") connected");
  reply_ok(c.id);
}

void ManagerDaemon::do_status(Connection& c, const Message& m) {
  Service* s = c.service.empty() ? nullptr : find(c.service);
  // Reports are taken only from the connection currently attached to the service.
  if (!s || s->conn != c.id) return;
  ServiceStatus st;
  // A report must carry every field with a state from stopped to running; otherwise it is logged
  // and dropped with the status unchanged.
  if (!m.get_u32("state", &st.state) || st.state < kStateStopped || st.state > kStateRunning ||
      !m.get_u32("accepts", &st.controls_accepted) || !m.get_u32("win32", &st.win32_exit_code) ||
      !m.get_u32("specific", &st.service_exit_code) || !m.get_u32("checkpoint", &st.check_point) ||
      !m.get_u32("hint", &st.wait_hint_ms)) {
    daemon_log("warning", "malformed status report from " + s->config.name);
    return;
  }
  const bool changed = st.state != s->status.state;
  // The process id comes from the manager's own record, not from the report, and is 0 once the
  // service says it stopped.
  st.process_id = st.state == kStateStopped ? 0 : static_cast<uint32_t>(s->pid);
  s->status = st;
  s->reported = true;
  // Any report proves the process attached, so the kill deadline is cleared and waiting START
  // callers are answered with success.
  s->attach_deadline.reset();
  answer_start_waiters(*s, kOk);
  if (changed) daemon_log("info", s->config.name + " reports " + state_name(st.state));
  if (st.state == kStateStopped) return service_stopped(*s);
  // The registry is rewritten only on a change of state, not for every checkpoint report.
  if (changed) persist();
}

void ManagerDaemon::do_ack(Connection& c, const Message& m) {
  Service* s = c.service.empty() ? nullptr : find(c.service);
  uint32_t seq = 0;
  // An ACK counts only when it echoes the sequence number of the control now pending; late or
  // stray ACKs are ignored.
  if (!s || s->conn != c.id || !s->control_pending || !m.get_u32("seq", &seq) || seq != s->control_seq) return;
  finish_control(*s, kOk);
}

}  // namespace zursvcd
