#pragma once
// The manager daemon itself (started through run_manager_daemon, see
// daemon_options.h): one object, used only by the thread that runs it; no
// locks. Its code is split over three files: event_loop.cpp (the loop and the
// connections), requests.cpp and service_processes.cpp.
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/svcmgr/service_types.h"
#include "platform/svcmgr/socket_io.h"
#include "platform/svcmgr/wire.h"
#include "tools/zursvcd/daemon_options.h"
#include "tools/zursvcd/registry_file.h"

namespace zursvcd {

namespace svc = platform::svc;

class ManagerDaemon {
 public:
  using Clock = svc::Clock;
  using Message = svc::Message;
  using ServiceConfig = svc::ServiceConfig;
  using ServiceStatus = svc::ServiceStatus;

  explicit ManagerDaemon(const DaemonOptions& options);
  ~ManagerDaemon();
  ManagerDaemon(const ManagerDaemon&) = delete;
  ManagerDaemon& operator=(const ManagerDaemon&) = delete;

  int run();

 private:
  // Who is at the other end, decided from the peer's credentials when the
  // connection is taken; each kind has limits of its own.
  enum class Peer { kPrivileged, kServiceProcess, kUser };

  struct Connection {
    uint64_t id = 0;
    int fd = -1;
    uid_t uid = 0;
    pid_t pid = 0;
    Peer peer = Peer::kUser;
    std::string in, out;
    std::string service;  // key of the service whose dispatcher this is
    bool busy = false;    // a start or control awaits its answer
    bool close_after_flush = false;
    bool write_failed = false;  // the peer took no more: answers are dropped
    // A listing being answered: the items go out as the client reads them,
    // from the service key `list_next` on.
    bool listing = false;
    std::string list_pattern, list_next;
    Clock::time_point last_activity;
  };

  // A control from a privileged client waiting for the one in flight.
  struct QueuedControl {
    uint64_t client = 0;
    uint32_t code = 0;
  };

  struct Service {
    ServiceConfig config;
    ServiceStatus status;
    bool marked = false;
    // The running process, if any.
    pid_t pid = 0;
    int pidfd = -1;
    bool child = false;  // ours to reap (false for an adopted process)
    uint64_t process_start = 0;
    std::string token;
    uint64_t conn = 0;                                 // its dispatcher's connection, 0 when none
    bool reported = false;                             // the process has made a status report
    std::optional<Clock::time_point> attach_deadline;  // connect back and report by then
    std::vector<uint64_t> start_waiters;
    uint64_t control_client = 0;  // 0: no client waits; see control_pending
    bool control_pending = false;
    uint32_t control_seq = 0;
    Clock::time_point control_deadline;
    std::deque<QueuedControl> queued_controls;
    // Failure actions.
    uint32_t failures = 0;
    Clock::time_point last_failure;
    std::optional<Clock::time_point> restart_at;
  };

  // A process that reported STOPPED and has not ended yet.
  struct Lingering {
    pid_t pid = 0;
    int pidfd = -1;
    bool child = false;
    Clock::time_point kill_at;
    bool killed = false;
  };

  // Loop and connections (manager_daemon.cpp).
  bool open_state();
  void loop_once();
  int next_timeout_ms() const;
  void accept_clients();
  bool admit(Connection& c, std::string* refusal) const;
  void read_connection(Connection& c);
  void process_input(uint64_t id);
  bool paused(const Connection& c) const;
  void continue_listing(Connection& c);
  void flush_connection(Connection& c);
  void drop_connection(uint64_t id);
  void send(uint64_t conn, const Message& m);
  void reply_ok(uint64_t conn, const ServiceStatus* status = nullptr);
  void reply_error(uint64_t conn, int code, const ServiceStatus* status = nullptr,
                   const std::string& detail = std::string());
  bool privileged(const Connection& c) const;
  bool persist();
  Service* find(const std::string& name);
  static std::string key_of(const std::string& name);

  // Requests (manager_daemon_requests.cpp).
  void handle_message(Connection& c, const Message& m);
  void do_create(Connection& c, const Message& m);
  void do_delete(Connection& c, const Message& m);
  void do_config(Connection& c, const Message& m);
  void do_failure(Connection& c, const Message& m);
  void do_start(Connection& c, const Message& m);
  void do_control(Connection& c, const Message& m);
  void do_query(Connection& c, const Message& m);
  void do_list(Connection& c, const Message& m);
  void do_hello(Connection& c, const Message& m);
  void do_status(Connection& c, const Message& m);
  void do_ack(Connection& c, const Message& m);

  // Processes (manager_daemon_processes.cpp).
  void load_services(const std::vector<RegistryRecord>& records);
  void start_auto_services();
  int start_process(Service& s, std::string* refusal = nullptr);
  int control_refusal(const Service& s, uint32_t control) const;
  void send_control(Service& s, uint32_t control, uint64_t client);
  void send_queued_controls(Service& s);
  void finish_control(Service& s, int code);
  void service_stopped(Service& s);
  void service_disconnected(Service& s);
  void answer_start_waiters(Service& s, int code);
  void process_ended(const std::string& key, int pidfd);
  void abandon_process(Service& s);
  void forget_process(Service& s);
  void lingering_ended(pid_t pid);
  void apply_failure_actions(Service& s);
  void fire_timers();
  void begin_shutdown();
  void signal_all(int signo);
  bool processes_remain() const;
  void erase_if_marked(const std::string& key);

  DaemonOptions options_;
  std::string socket_path_;
  std::string registry_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int signal_fd_ = -1;
  uint64_t next_conn_id_ = 1;
  uint32_t next_seq_ = 1;
  std::map<uint64_t, Connection> conns_;
  std::map<std::string, Service> services_;  // by key_of(name)
  std::map<pid_t, Lingering> lingering_;
  // Refused connections are logged once, then summed up every so often.
  uint64_t refusals_unlogged_ = 0;
  std::optional<Clock::time_point> refusal_logged_at_;
  bool shutting_down_ = false;
  int shutdown_phase_ = 0;  // 1 stop controls sent, 2 SIGTERM sent, 3 SIGKILL sent
  Clock::time_point shutdown_deadline_;
  bool finished_ = false;
};

}  // namespace zursvcd
