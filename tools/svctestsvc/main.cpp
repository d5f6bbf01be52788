// svctestsvc: a small service for the service manager's tests. It is started
// with no arguments, so it reads what to do from the file "behaviour" in its
// current directory (its bin directory), one "key=value" per line:
//   mode=run                 report RUNNING, stop on the stop control (default)
//   mode=crash-after-ms      run, then end with exit code 3 after delay_ms
//   mode=never-connect       never call the dispatcher; just sleep
//   mode=exit-before-connect end with exit code 2 before the dispatcher
//   mode=ignore-stop         take the stop control but keep running
//   mode=exit-on-stop        end with exit code 4 on the stop control, unreported
//   mode=slow-start          stay START_PENDING for delay_ms, then run
//   mode=slow-controls       run, but take delay_ms before handling each control
//   delay_ms=N
// Every start (with the user id it runs as) and control is appended to the
// file "events" beside it.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/svcmgr/dispatcher.h"
#include "platform/svcmgr/errors.h"

namespace svc = platform::svc;

namespace {

std::map<std::string, std::string> read_behaviour() {
  std::map<std::string, std::string> values;
  std::ifstream in("behaviour");
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

void record(const std::string& event) {
  const std::string line = event + " " + std::to_string(::getpid()) + "\n";
  const int fd = ::open("events", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

std::map<std::string, std::string> g_behaviour;
std::mutex g_mu;
std::condition_variable g_cv;
bool g_stop = false;
svc::StatusHandle g_handle = 0;
svc::ServiceStatus g_status;

void report(uint32_t state, uint32_t accepts, uint32_t check_point = 0, uint32_t hint = 0) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_status.state = state;
  g_status.controls_accepted = accepts;
  g_status.check_point = check_point;
  g_status.wait_hint_ms = hint;
  svc::set_status(g_handle, g_status);
}

void handle_control(uint32_t control) {
  record("control-" + std::to_string(control));
  const std::string& mode = g_behaviour["mode"];
  if (mode == "slow-controls") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(g_behaviour["delay_ms"].c_str())));
  }
  if (control == svc::kControlStop || control == svc::kControlShutdown) {
    if (mode == "ignore-stop") return;
    if (mode == "exit-on-stop") ::_exit(4);
    report(svc::kStateStopPending, 0, 1, 2000);
    std::lock_guard<std::mutex> lock(g_mu);
    g_stop = true;
    g_cv.notify_all();
  } else if (control == svc::kControlInterrogate) {
    std::lock_guard<std::mutex> lock(g_mu);
    svc::set_status(g_handle, g_status);
  }
}

void service_main(int, char** argv) {
  record(std::string("main-") + argv[0]);
  g_handle = svc::register_handler("svctestsvc", handle_control);
  report(svc::kStateStartPending, 0, 1, 2000);
  const std::string& mode = g_behaviour["mode"];
  const int delay = std::atoi(g_behaviour["delay_ms"].c_str());
  if (mode == "slow-start") std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  report(svc::kStateRunning, svc::kAcceptStop | svc::kAcceptShutdown);
  std::unique_lock<std::mutex> lock(g_mu);
  if (mode == "crash-after-ms") {
    g_cv.wait_for(lock, std::chrono::milliseconds(delay));
    ::_exit(3);
  }
  g_cv.wait(lock, [] { return g_stop; });
  lock.unlock();
  record("stopped");
  report(svc::kStateStopped, 0);
}

}  // namespace

int main(int argc, char**) {
  g_behaviour = read_behaviour();
  const std::string& mode = g_behaviour["mode"];
  record("process");
  record("argc-" + std::to_string(argc));
  record("uid-" + std::to_string(::getuid()));
  if (mode == "exit-before-connect") return 2;
  if (mode == "never-connect") {
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
  }
  const int rc = svc::start_dispatcher({{"ServicioNT", service_main}});
  if (rc != 0) {
    std::cerr << "dispatcher failed: " << rc << " " << svc::error_text(rc) << "\n";
    return 1;
  }
  record("dispatcher-returned");
  return 0;
}
