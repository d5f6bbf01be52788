// The agent's daily cycle under the service manager: inside its working hours
// the installed agent relays; when the window closes it ends its own process
// with -1, the restart policy starts it again a second later, and the new
// process waits for the next opening until a stop request ends the wait.
// Real zursvcd, real Enlace installed with its own -i2, hostsim as the host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/svcmgr/manager_client.h"
#include "platform/svcmgr/service_types.h"
#include "platform/svcmgr/test_daemon_harness.h"
#include "tests/child_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace svc = platform::svc;

constexpr const char kName[] = "srvcZURBEX_7";
constexpr const char kExitLine[] = "WriterHost::desconectar...fuera de horario. Se reinicia";

int seconds_of_day() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

std::string hms(int seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// True when nothing accepts a TCP connection on 127.0.0.1:port.
bool connection_refused(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

// Milliseconds since midnight of the log line that holds `text[at]`, from its
// "HHMMSS.mmm:(" prefix; -1 without one.
long line_time_ms(const std::string& text, size_t at) {
  if (at == std::string::npos) return -1;
  const size_t start = text.rfind('\n', at);
  const std::string line = text.substr(start == std::string::npos ? 0 : start + 1, 16);
  int h, m, s, ms;
  char colon = 0;
  if (std::sscanf(line.c_str(), "%2d%2d%2d.%3d%c", &h, &m, &s, &ms, &colon) != 5 || colon != ':') return -1;
  return ((h * 60L + m) * 60 + s) * 1000 + ms;
}

class AgentWorkingHoursUnderManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // Windows are computed from the local clock and never wrap past midnight.
    if (seconds_of_day() > 86400 - 120) GTEST_SKIP() << "too close to midnight for a same-day window";
    ASSERT_TRUE(daemon_.start(5000, 5000));
    root_ = daemon_.dir() + "/inst";
    fs::create_directories(root_ + "/bin");
    fs::create_directories(root_ + "/tmp");
    fs::copy_file(ZUR_BINARY_DIR "/Enlace", root_ + "/bin/Enlace");
    host_port_ = free_tcp_port();
    agent_port_ = free_tcp_port();
  }
  void TearDown() override {
    if (host_.running()) host_.signal(SIGTERM);
    host_.wait(5s);
    // Its status wait ends at the latest when the service has stopped.
    if (starter_.pid() > 0) {
      EXPECT_EQ(starter_.wait(60s), 0) << starter_.err();
    }
  }

  // One plain connection; the window runs from midnight to `end` (seconds
  // since midnight). Replaced whole, so a starting agent never reads half a file.
  void write_config(int end) {
    const std::string path = root_ + "/bin/ZURBEX.cfg";
    std::ofstream(path + ".new") << "[ZURBEX]\nDEBUG=15\nCONEXIONES=1\nTYPESOURCE_1=0\nROLINTERNO_1=G\n"
                                 << "IPSOURCE_1=127.0.0.1\nPORTSOURCE_1=" << agent_port_
                                 << "\nIP_ZUR_1=127.0.0.1\nIP_ZUR_2=127.0.0.1\nIP_ZUR_3=127.0.0.1\n"
                                 << "PORTTARGET_1=" << host_port_ << "\nTIMEOUT=3\nTEST=-1\nTRECONEXION=1\n"
                                 << "TIME_QUEUE=5\nSTARTTIME=00:00:00\nENDTIME=" << hms(end) << "\n";
    fs::rename(path + ".new", path);
  }

  int agent(const std::vector<std::string>& args) {
    ChildProcess p;
    if (!p.start(root_ + "/bin/Enlace", args)) return -1;
    const int rc = p.wait(60s);
    EXPECT_EQ(rc, 0) << "Enlace " << args.back() << "\n" << p.err();
    return rc;
  }

  // Registered by the agent itself, with the restart policy the installer and
  // the settings editor give every instance, then started by the agent's -s
  // with a window that closes `window_s` seconds later (at `end_`). `first` is
  // the first process, as soon as the manager shows it: -s itself polls the
  // status at the wait hint (5 s), longer than the first window may last, so
  // it runs on meanwhile.
  void install_and_start(int window_s, pid_t* first) {
    write_config(seconds_of_day() + window_s);
    ASSERT_EQ(agent({kName, "-i2"}), 0);
    const svc_test::ToolResult sc = daemon_.run_tool(
        "sc", {"failure", kName, "reset=", "86400", "actions=", "restart/1000/restart/1000/restart/1000"}, true);
    ASSERT_EQ(sc.status, 0) << sc.out;
    svc::ManagerClient client;
    svc::ServiceConfig cfg;
    ASSERT_EQ(client.open(), 0);
    ASSERT_EQ(client.query_config(kName, &cfg), 0);
    const svc::FailureAction restart{svc::FailureAction::kRestart, 1000};
    EXPECT_EQ(cfg.failure_actions, (svc::FailureActions{86400, {restart, restart, restart}}));
    // The window is placed now: registering takes long in slow builds.
    end_ = seconds_of_day() + window_s;
    write_config(end_);
    ASSERT_TRUE(starter_.start(root_ + "/bin/Enlace", {kName, "-s"}));
    *first = wait_new_pid(0, 10s);
    ASSERT_NE(*first, 0) << daemon_log();
  }

  pid_t pid() { return static_cast<pid_t>(svc_test::DaemonHarness::status_of(kName).process_id); }
  // A process of the service other than `old`, once the manager shows one.
  pid_t wait_new_pid(pid_t old, std::chrono::milliseconds limit) {
    pid_t now = 0;
    eventually([&] { return (now = pid()) != 0 && now != old; }, limit);
    return now == old ? 0 : now;
  }
  bool wait_ended(pid_t p, std::chrono::milliseconds limit) {
    return eventually([&] { return !svc_test::DaemonHarness::process_alive(p); }, limit);
  }

  std::string log() const { return read_file(root_ + "/log/ZURBEX.log"); }
  // What the latest process of the service wrote.
  std::string latest_run() const {
    const std::string text = log();
    const size_t at = text.rfind("Iniciando:ZURBEX");
    return at == std::string::npos ? "" : text.substr(at);
  }
  std::string daemon_log() const { return read_file(daemon_.dir() + "/daemon.log"); }
  std::string ended_line(pid_t p) const {
    return std::string(kName) + " (pid " + std::to_string(p) + ") ended without reporting STOPPED (exit code 255)";
  }

  svc_test::DaemonHarness daemon_;
  std::string root_;
  int host_port_ = 0;
  int agent_port_ = 0;
  int end_ = 0;  // the first process's window closes then (seconds since midnight)
  ChildProcess host_;
  ChildProcess starter_;  // Enlace -s
};

TEST_F(AgentWorkingHoursUnderManager, WindowEndEndsTheProcessAndTheRestartedOneWaitsUntilStopped) {
  ASSERT_TRUE(host_.start(ZUR_BINARY_DIR "/hostsim", {"--listen", "127.0.0.1:" + std::to_string(host_port_), "--echo"},
                          {}, daemon_.dir()));
  ASSERT_TRUE(eventually([&] { return host_.out().find("listening on") != std::string::npos; }, 5s));
  pid_t first = 0;
  ASSERT_NO_FATAL_FAILURE(install_and_start(8, &first));
  const int end = end_;
  ASSERT_TRUE(eventually([&] { return log().find("Client_Accept::open H=") != std::string::npos; }, 10s)) << log();

  // A client session that starts inside the window and goes on sending for
  // three seconds after it has closed.
  const int records = 4 * (end - seconds_of_day() + 3);
  ChildProcess client;
  ASSERT_TRUE(client.start(
      ZUR_BINARY_DIR "/clientsim",
      {"--connect", "127.0.0.1:" + std::to_string(agent_port_), "--agent", "1234", "--count", std::to_string(records),
       "--rate", "4", "--expect", std::to_string(records + 1), "--wait", "15", "--quiet"},
      {}, daemon_.dir()));
  ASSERT_EQ(client.wait(40s), 0) << "every record came back, also those sent after the window closed\n" << client.out();
  EXPECT_GT(seconds_of_day(), end);

  // The session's end ends the process with -1 (255), without a stop report.
  ASSERT_TRUE(wait_ended(first, 10s)) << log();
  const std::string first_run = log();
  EXPECT_NE(first_run.find(kExitLine), std::string::npos) << first_run;
  const std::string port_text = client.out().substr(client.out().find("from port ") + 10);
  const std::string session = "WriterHost" + std::to_string(std::atoi(port_text.c_str())) + "::svc()=>";
  const size_t closed = first_run.find(session + "fuera del horario");
  ASSERT_NE(closed, std::string::npos) << "the client's host writer saw the window close";
  EXPECT_NE(first_run.find(session + "enviando ... BYTES=", closed), std::string::npos)
      << "and went on relaying the session";
  EXPECT_EQ(first_run.find("Service control stop requested"), std::string::npos);

  // Restarted by the manager's policy after its one-second delay.
  const pid_t second = wait_new_pid(first, 10s);
  ASSERT_NE(second, 0) << daemon_log();
  EXPECT_TRUE(eventually([&] { return daemon_log().find(ended_line(first)) != std::string::npos; }, 2s))
      << daemon_log();
  EXPECT_NE(daemon_log().find(std::string(kName) + ": failure 1, restart in 1000 ms"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return count(log(), "Iniciando:ZURBEX") == 2; }, 10s)) << log();
  {
    // The first process's last line and the second's first one, in the
    // agent's own log: the gap is the manager's restart delay.
    const std::string text = log();
    const size_t second_start = text.find("*** INICIO(", text.find(kExitLine));
    const long ended_ms = line_time_ms(text, text.rfind("CERRANDO LOG", second_start));
    const long started_ms = line_time_ms(text, text.find("==>", second_start));
    ASSERT_GE(ended_ms, 0) << text;
    ASSERT_GE(started_ms, 0) << text;
    EXPECT_GE(started_ms - ended_ms, 990) << "not restarted at once";
    EXPECT_LE(started_ms - ended_ms, 6000) << "restarted after about one second";
  }

  // Outside the window the new process waits: running, not listening, not
  // ending again.
  ASSERT_TRUE(eventually([&] { return log().find("Fuera del horario a dormir") != std::string::npos; }, 10s));
  std::this_thread::sleep_for(2s);
  const std::string waiting = latest_run();
  EXPECT_EQ(waiting.find("iniciando acceptor"), std::string::npos) << waiting;
  EXPECT_EQ(waiting.find("Client_Accept::open"), std::string::npos) << waiting;
  EXPECT_TRUE(connection_refused(agent_port_)) << "the client port stays closed";
  EXPECT_EQ(pid(), second);
  EXPECT_EQ(svc_test::DaemonHarness::status_of(kName).state, svc::kStateRunning);
  EXPECT_EQ(daemon_log().find("failure 2"), std::string::npos) << daemon_log();

  // A stop request ends the wait within a second; the orchestrator's two
  // one-second pauses follow, then the usual shutdown.
  ASSERT_EQ(agent({kName, "-k"}), 0);
  EXPECT_EQ(svc_test::DaemonHarness::status_of(kName).state, svc::kStateStopped);
  EXPECT_TRUE(wait_ended(second, 10s));
  const std::string stopped = latest_run();
  size_t from = 0;
  for (const char* line : {"Fuera del horario a dormir", "Service control stop requested", "Shutting down",
                           "Servicio detenido", "CERRANDO LOG"}) {
    from = stopped.find(line, from);
    EXPECT_NE(from, std::string::npos) << line << "\n" << stopped;
    if (from == std::string::npos) break;
  }
  const long asked_ms = line_time_ms(stopped, stopped.find("Service control stop requested"));
  const long done_ms = line_time_ms(stopped, stopped.find("Shutting down"));
  ASSERT_GE(asked_ms, 0);
  EXPECT_LT(done_ms - asked_ms, 6000) << "the wait for the window does not hold the stop";
  EXPECT_EQ(daemon_log().find("failure 2"), std::string::npos) << "a reported stop is no failure";
}

TEST_F(AgentWorkingHoursUnderManager, RestartedThreeTimesThenLeftStopped) {
  // No host: the lead host writer retries every second and meets the window's
  // end at one of its attempts. Each new process reads a window that closes
  // a few seconds after it starts: enough for a slow start-up (sanitizer
  // builds on a loaded machine take over a second to reach the check).
  pid_t running = 0;
  ASSERT_NO_FATAL_FAILURE(install_and_start(6, &running));
  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    bool waiting = false;
    eventually(
        [&] {
          waiting = log().find("Fuera del horario a dormir") != std::string::npos;
          return waiting || !svc_test::DaemonHarness::process_alive(running);
        },
        15s);
    ASSERT_FALSE(waiting) << "a process reached its window check only after the window had closed\n" << log();
    ASSERT_FALSE(svc_test::DaemonHarness::process_alive(running)) << log();
    if (run == 4) break;
    // The restart comes a second after the end; the next window is in place
    // long before that.
    write_config(seconds_of_day() + 5);
    const pid_t next = wait_new_pid(running, 10s);
    ASSERT_NE(next, 0) << daemon_log();
    running = next;
  }

  EXPECT_TRUE(eventually([&] { return daemon_log().find(": failure 4, no action") != std::string::npos; }, 5s))
      << daemon_log();
  const std::string text = log();
  EXPECT_EQ(count(text, kExitLine), 4u) << text;
  const std::string manager = daemon_log();
  for (int n = 1; n <= 3; ++n) {
    EXPECT_NE(manager.find(std::string(kName) + ": failure " + std::to_string(n) + ", restart in 1000 ms"),
              std::string::npos)
        << n << "\n"
        << manager;
  }
  EXPECT_EQ(count(manager, "ended without reporting STOPPED (exit code 255)"), 4u) << manager;
  // Past the policy's third restart nothing brings the service back.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(pid(), 0);
  EXPECT_EQ(svc_test::DaemonHarness::status_of(kName).state, svc::kStateStopped);
  EXPECT_EQ(count(daemon_log(), "restart of " + std::string(kName)), 3u);
}

}  // namespace
