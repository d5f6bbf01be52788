#pragma once
// Test support for the service manager's process-level tests: a private
// state directory, a zursvcd started on it with short bounds, service
// directories holding the test service with a behaviour file, and a runner
// for the sc and wmic tools. Header-only, used by tests only; one harness
// per test, on the test's thread.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/svcmgr/manager_client.h"
#include "platform/svcmgr/manager_paths.h"

namespace svc_test {

struct ToolResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
};

class DaemonHarness {
 public:
  DaemonHarness() {
    std::string tmpl = "/tmp/zursvc_test_XXXXXX";
    dir_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    ::chmod(dir_.c_str(), 0755);  // the unprivileged-client test reaches the socket
    state_dir_ = dir_ + "/state";
    ::setenv(platform::svc::kStateDirVariable, state_dir_.c_str(), 1);
    // Service processes left behind by a killed manager become our children,
    // so that we can reap them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  ~DaemonHarness() {
    stop();
    reap_orphans();
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (!dir_.empty() && std::system(cmd.c_str()) != 0) {
    }
  }

  const std::string& dir() const { return dir_; }
  const std::string& state_dir() const { return state_dir_; }
  // Another state directory for the next start (and for the clients).
  void set_state_dir(const std::string& dir) {
    state_dir_ = dir;
    ::setenv(platform::svc::kStateDirVariable, state_dir_.c_str(), 1);
  }
  pid_t daemon_pid() const { return pid_; }
  // What the daemon wrote so far.
  std::string log() const {
    std::ifstream in(dir_ + "/daemon.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Starts zursvcd and waits (bounded) until it answers. `extra` goes on its
  // command line after the bounds.
  bool start(int start_ms = 1500, int stop_ms = 1500, const std::vector<std::string>& extra = {}) {
    const std::string exe = ZUR_BINARY_DIR "/zursvcd";
    const std::string log = dir_ + "/daemon.log";
    std::vector<std::string> args = {exe,
                                     "--start-timeout-ms",
                                     std::to_string(start_ms),
                                     "--control-timeout-ms",
                                     std::to_string(start_ms),
                                     "--stop-timeout-ms",
                                     std::to_string(stop_ms)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    return wait_until([] {
      platform::svc::ManagerClient c;
      std::vector<platform::svc::ServiceEntry> e;
      return c.open() == 0 && c.list_services("%", &e) == 0;
    });
  }

  // SIGTERM and wait for the daemon; returns its exit status (-1 if none ran).
  int stop() { return end_daemon(SIGTERM); }
  // SIGKILL: the manager dies at once, its services keep running.
  void crash() { end_daemon(SIGKILL); }

  // Makes DIR/NAME/bin/svctestsvc with a behaviour file; returns the quoted binary path.
  std::string make_service(const std::string& name, const std::string& behaviour) {
    const std::string bin = dir_ + "/" + name + "/bin";
    ::mkdir((dir_ + "/" + name).c_str(), 0755);
    ::mkdir(bin.c_str(), 0755);
    if (::symlink(ZUR_BINARY_DIR "/svctestsvc", (bin + "/svctestsvc").c_str()) != 0 && errno != EEXIST) return {};
    set_behaviour(name, behaviour);
    return "\"" + bin + "/svctestsvc\"";
  }
  void set_behaviour(const std::string& name, const std::string& behaviour) {
    std::ofstream(dir_ + "/" + name + "/bin/behaviour") << behaviour << "\n";
  }

  std::string events(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name + "/bin/events");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  int count_events(const std::string& name, const std::string& word) const {
    std::istringstream in(events(name));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.rfind(word + " ", 0) == 0 ? 1 : 0;
    return n;
  }

  // Polls `done` every 10 ms for at most `ms`.
  static bool wait_until(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  static platform::svc::ServiceStatus status_of(const std::string& name, int* rc = nullptr) {
    platform::svc::ManagerClient c;
    platform::svc::ServiceStatus st;
    int r = c.open();
    if (r == 0) r = c.query_status(name, &st);
    if (rc) *rc = r;
    return st;
  }

  static bool process_alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  }

  // Runs `body` in a child process that has become user `uid` (group the
  // same number, no supplementary groups); returns the child's exit status,
  // or -1 when it could not switch or did not exit normally. Needs root.
  static int as_user(uid_t uid, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(255);
      ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
  }

  // Runs tools/<tool> with `args`; captures standard output (and error when asked).
  ToolResult run_tool(const std::string& tool, const std::vector<std::string>& args, bool with_stderr = false) {
    const std::string exe = std::string(ZUR_BINARY_DIR) + "/" + tool;
    int pipefd[2];
    ToolResult r;
    if (::pipe(pipefd) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipefd[1], 1);
      if (with_stderr) ::dup2(pipefd[1], 2);
      ::close(pipefd[0]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(exe.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof(buf))) > 0) r.out.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

 private:
  int end_daemon(int signo) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signo);
    int status = 0;
    // The manager's own stop bound is short in tests; never hang the suite.
    if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 15000)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      status = -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static void reap_orphans() {
    int status;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
  }

  std::string dir_, state_dir_;
  pid_t pid_ = -1;
};

}  // namespace svc_test
