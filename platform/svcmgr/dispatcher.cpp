/*
 * Runs a process's one service against a manager reached over a Unix socket named in the
 * environment. run connects, sends HELLO with the name and token, and requires OK; it then starts
 * the service's main on its own thread and runs serve_controls on the calling thread. That loop
 * polls the channel and a wake pipe, passes each CONTROL code to the registered handler, answers
 * with an ACK carrying the message's seq, and reconnects with doubling back-off when the channel
 * closes. set_status stores and sends STATUS, which is sent again after each reconnect; a reported
 * STOPPED together with main's return ends the loop. mu_ guards the channel and shared fields, and
 * the handler runs without it.
 */
#include "platform/svcmgr/dispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/svcmgr/errors.h"
#include "platform/svcmgr/manager_paths.h"
#include "platform/svcmgr/socket_io.h"

namespace platform::svc {
namespace {

// The only handle register_handler gives out; set_status rejects any other.
constexpr StatusHandle kOwnServiceHandle = 1;
constexpr auto kHelloTimeout = std::chrono::seconds(10);
constexpr auto kSendTimeout = std::chrono::seconds(10);
// Reconnect back-off starts at 500 ms, doubles to a 5000 ms cap, and resets after a successful
// greeting.
constexpr int kReconnectFirstMs = 500;
constexpr int kReconnectMaxMs = 5000;

// Process-wide dispatcher state: one service per process.
class Dispatcher {
 public:
  static Dispatcher& instance() {
    // A function-local static, built on first use and shared by every thread.
    static Dispatcher d;
    return d;
  }

  int run(const std::vector<TableEntry>& table);
  StatusHandle register_handler(Handler handler, int* error);
  int set_status(StatusHandle handle, const ServiceStatus& status);

 private:
  bool connect_and_greet();  // caller holds mu_
  void serve_controls();
  void wake() {
    const char c = 1;
    // The pipe is non-blocking, so a full pipe drops the byte instead of blocking, and the bytes
    // already there still wake poll.
    ssize_t ignored = ::write(wake_pipe_[1], &c, 1);
    (void)ignored;
  }
  // The loop ends only once STOPPED has been reported and main has returned, so controls are still
  // served while main shuts down.
  bool finished() const { return stopped_reported_ && main_done_; }
  void send_status_locked();

  std::mutex mu_;  // guards everything below that is not atomic
  LineChannel channel_;
  Handler handler_;
  ServiceStatus last_status_;
  bool has_status_ = false;
  std::string socket_path_, name_, token_;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::atomic<bool> stopped_reported_{false};
  std::atomic<bool> main_done_{false};
};

bool Dispatcher::connect_and_greet() {
  const int fd = connect_unix(socket_path_);
  if (fd < 0) return false;
  channel_.reset(fd);
  Message hello;
  hello.verb = "HELLO";
  hello.set("name", name_);
  hello.set("token", token_);
  const auto deadline = Clock::now() + kHelloTimeout;
  Message reply;
  // Send and reply share one 10-second deadline; unless receive returns 1 with the verb OK, the
  // channel is closed.
  if (!channel_.send(hello, deadline) || channel_.receive(&reply, deadline) != 1 || reply.verb != "OK") {
    channel_.reset();
    return false;
  }
  // After a reconnect, the manager is told the last status at once.
  if (has_status_) send_status_locked();
  return true;
}

void Dispatcher::send_status_locked() {
  Message m;
  m.verb = "STATUS";
  m.set_u32("state", last_status_.state);
  m.set_u32("accepts", last_status_.controls_accepted);
  m.set_u32("win32", last_status_.win32_exit_code);
  m.set_u32("specific", last_status_.service_exit_code);
  m.set_u32("checkpoint", last_status_.check_point);
  m.set_u32("hint", last_status_.wait_hint_ms);
  channel_.send(m, Clock::now() + kSendTimeout);  // a failure closes the channel; the loop reconnects
}

int Dispatcher::run(const std::vector<TableEntry>& table) {
  // Only the first table entry is used.
  if (table.empty() || !table.front().main) return kErrorInvalidParameter;
  const char* socket_path = std::getenv(kSocketVariable);
  const char* name = std::getenv(kNameVariable);
  const char* token = std::getenv(kTokenVariable);
  // An empty token is accepted, but the socket path and the name must be non-empty.
  if (!socket_path || !name || !token || !*socket_path || !*name) return kErrorFailedServiceControllerConnect;
  // exchange claims the flag atomically, so a second concurrent run fails without touching any
  // state.
  if (running_.exchange(true)) return kErrorServiceAlreadyRunning;
  {
    std::lock_guard<std::mutex> lock(mu_);
    socket_path_ = socket_path;
    name_ = name;
    token_ = token;
    has_status_ = false;
    // Reset so that a later run in the same process starts fresh.
    stopped_reported_ = false;
    main_done_ = false;
    if (!connect_and_greet()) {
      running_ = false;
      return kErrorFailedServiceControllerConnect;
    }
    // The wake pipe is created once and kept for later runs; O_NONBLOCK lets the drain loop stop
    // when the pipe is empty.
    if (wake_pipe_[0] < 0 && ::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
      channel_.reset();
      running_ = false;
      return kErrorFailedServiceControllerConnect;
    }
  }
  // Programs this service starts are not services themselves.
  ::unsetenv(kSocketVariable);
  ::unsetenv(kNameVariable);
  ::unsetenv(kTokenVariable);

  std::function<void(int, char**)> service_main = table.front().main;
  std::thread service_thread([this, service_main] {
    std::string argv0 = name_;
    // main gets argc 1 with the service name as argv[0]; argv0 outlives the call.
    char* argv[] = {argv0.data(), nullptr};
    service_main(1, argv);
    if (!stopped_reported_) {
      // A main that returns without reporting STOPPED would leave the manager
      // waiting for ever: report it on the service's behalf.
      ServiceStatus st;
      {
        std::lock_guard<std::mutex> lock(mu_);
        st = last_status_;
      }
      st.state = kStateStopped;
      st.controls_accepted = 0;
      st.check_point = 0;
      st.wait_hint_ms = 0;
      set_status(kOwnServiceHandle, st);
    }
    // main_done_ is set before the wake, so the loop sees it when poll returns.
    main_done_ = true;
    wake();
  });
  // run returns only after main's thread has been joined.
  serve_controls();
  service_thread.join();
  std::lock_guard<std::mutex> lock(mu_);
  channel_.reset();
  // Cleared so that a handler from this run is never called by a later one.
  handler_ = nullptr;
  running_ = false;
  return kOk;
}

void Dispatcher::serve_controls() {
  int reconnect_ms = kReconnectFirstMs;
  while (!finished()) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The descriptor is read under the lock but polled without it, so set_status and sends can
      // go ahead during the wait.
      fd = channel_.is_open() ? channel_.fd() : -1;
    }
    pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    // With a channel, poll wakes at least every second to recheck finished(); without one, the
    // timeout is the back-off delay before the next connect attempt.
    const int ready = ::poll(fds, fd >= 0 ? 2 : 1, fd >= 0 ? 1000 : reconnect_ms);
    if (fds[0].revents) {
      char drain[64];
      while (::read(wake_pipe_[0], drain, sizeof(drain)) > 0) {
      }
    }
    if (finished()) break;
    if (fd < 0) {
      std::lock_guard<std::mutex> lock(mu_);
      if (!channel_.is_open()) {
        // Failed attempts wait 500, 1000, 2000, 4000, then 5000 ms.
        reconnect_ms = connect_and_greet() ? kReconnectFirstMs : std::min(reconnect_ms * 2, kReconnectMaxMs);
      }
      continue;
    }
    // Time-outs and wake-ups without channel data go back to the top, which rechecks finished()
    // and the channel.
    if (ready <= 0 || fds[1].revents == 0) continue;
    std::vector<Message> controls;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Message m;
      int got;
      // A deadline of now takes only what is ready; reading continues while the channel holds
      // buffered lines, so one wake-up handles a burst, and other verbs are consumed and dropped.
      while ((got = channel_.receive(&m, Clock::now())) == 1) {
        if (m.verb == "CONTROL") controls.push_back(m);
        if (!channel_.has_buffered_line()) break;
      }
    }
    for (const auto& m : controls) {
      uint32_t code = 0;
      // code starts at 0 and is passed on whatever get_u32 returns.
      m.get_u32("code", &code);
      Handler handler;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // The handler is copied under the lock and called outside it, so it may call set_status,
        // which takes the same non-recursive mutex.
        handler = handler_;
      }
      if (handler) handler(code);
      Message ack;
      ack.verb = "ACK";
      // The ACK echoes the control's seq and goes out only after the handler returns.
      ack.set("seq", m.get("seq"));
      std::lock_guard<std::mutex> lock(mu_);
      channel_.send(ack, Clock::now() + kSendTimeout);
    }
  }
}

StatusHandle Dispatcher::register_handler(Handler handler, int* error) {
  // Until run has connected, registration fails and returns handle 0.
  if (!running_) {
    if (error) *error = kErrorFailedServiceControllerConnect;
    return 0;
  }
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
  if (error) *error = kOk;
  return kOwnServiceHandle;
}

int Dispatcher::set_status(StatusHandle handle, const ServiceStatus& status) {
  if (handle != kOwnServiceHandle || !running_) return kErrorInvalidHandle;
  // Only states from stopped to running, by numeric order, are accepted.
  if (status.state < kStateStopped || status.state > kStateRunning) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_reported_) return kErrorInvalidHandle;  // the service is gone once it stopped
  last_status_ = status;
  has_status_ = true;
  // Without a channel the status is only stored; connect_and_greet sends it after the next
  // reconnect.
  if (channel_.is_open()) send_status_locked();
  if (status.state == kStateStopped) {
    stopped_reported_ = true;
    // Wakes serve_controls so it sees finished() without waiting out its poll.
    wake();
  }
  return kOk;
}

}  // namespace

int start_dispatcher(const std::vector<TableEntry>& table) { return Dispatcher::instance().run(table); }

// The service name argument is not used.
StatusHandle register_handler(const std::string&, Handler handler, int* error) {
  return Dispatcher::instance().register_handler(std::move(handler), error);
}

int set_status(StatusHandle handle, const ServiceStatus& status) {
  return Dispatcher::instance().set_status(handle, status);
}

}  // namespace platform::svc
