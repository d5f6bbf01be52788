// Live status of a running agent: two client sessions on two slots through
// the host simulator, read from the status socket while they run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "agent/service/status_server.h"
#include "tests/agent_process_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Adds parsers for the status socket's Prometheus text and clientsim's summary lines to the
// agent-process fixture.
class StatusOfARunningAgent : public AgentProcessTest {
 protected:
  // The value of the Prometheus sample `name` whose labels hold `labels`.
  static long long sample(const std::string& text, const std::string& name, const std::string& labels) {
    // Every occurrence of "name{" is tried in turn, since one metric has one sample per session or
    // slot; `at + 1` moves the search past the current match.
    for (size_t at = text.find(name + "{"); at != std::string::npos; at = text.find(name + "{", at + 1)) {
      const size_t close = text.find("} ", at);
      // Labels are matched only between the name and "} ", so labels of another sample cannot
      // match; the quotes keep slot="1" from matching slot="10".
      if (text.substr(at, close - at).find(labels) == std::string::npos) continue;
      // The value starts two characters past '}', after the space; atoll stops at the newline.
      return std::atoll(text.c_str() + close + 2);
    }
    // -1 never equals a real count, so a missing sample fails the comparison.
    return -1;
  }
  // "records=.. bytes=.." of clientsim's summary line `which` ("sent").
  static std::pair<long long, long long> summary(const std::string& out, const std::string& which) {
    const size_t at = out.find(which + " records=");
    if (at == std::string::npos) return {-1, -1};
    // 9 is the length of " records=": for "sent records=300 bytes=24000" this points at the '3'.
    const size_t records = at + which.size() + 9;
    // "bytes=" is searched from the records value onward, so it belongs to the same summary line.
    const size_t bytes = out.find("bytes=", records) + 6;
    return {std::atoll(out.c_str() + records), std::atoll(out.c_str() + bytes)};
  }
  std::string status(const std::string& format) {
    std::string text, error;
    // EXPECT rather than ASSERT because the helper returns a value; on failure the empty text
    // makes the callers' conditions fail and eventually retries.
    EXPECT_TRUE(status_socket::read_status(status_socket::path_for_root(root_), format, text, error)) << error;
    return text;
  }
};

TEST_F(StatusOfARunningAgent, ShowsBothSessionsWithTheirCounters) {
  fs::create_directories(root_ + "/tmp");
  // The second slot needs its own listening port; both slots forward to the same host port.
  const int second_port = free_tcp_port();
  // hostsim echoes every record and gives session number 0000000042, which the table rows below
  // expect for both clients.
  ASSERT_TRUE(host_.start(ZUR_BINARY_DIR "/hostsim",
                          {"--listen", "127.0.0.1:" + std::to_string(host_port_), "--echo", "--session", "0000000042"},
                          {}, dir_.path()));
  // The host must be listening before the agent's slots connect to it.
  ASSERT_TRUE(eventually([&] { return host_.out().find("listening on") != std::string::npos; }, 5s));
  // The 00:00:00 to 23:59:59 window keeps the agent in working hours at almost any moment the test
  // runs; the --status check below expects "open".
  start_agent("[ZURBEX]\nDEBUG=15\nCONEXIONES=2\nIPSOURCE_1=127.0.0.1\nIP_ZUR_1=127.0.0.1\nPORTSOURCE_1=" +
                  std::to_string(agent_port_) + "\nPORTTARGET_1=" + std::to_string(host_port_) +
                  "\nPORTSOURCE_2=" + std::to_string(second_port) + "\nPORTTARGET_2=" + std::to_string(host_port_) +
                  "\nROL=MCDIR\nTIMEOUT=3\nTEST=-1\nTRECONEXION=1\nSTARTTIME=00:00:00\nENDTIME=23:59:59\n",
              "Client_Accept::open H=");
  // Clients start only once a slot reports listening on the status socket.
  ASSERT_TRUE(eventually([&] { return status("table").find("listening") != std::string::npos; }, 10s));

  struct Client {
    int port;
    const char* agent;
    int records;
    ChildProcess process;
  };
  // Each client expects its records plus one answer (--expect count+1) and lingers, so its session
  // is still on the board while sampled.
  Client clients[] = {{agent_port_, "1234", 300, {}}, {second_port, "5678", 120, {}}};
  for (Client& c : clients) {
    ASSERT_TRUE(c.process.start(
        ZUR_BINARY_DIR "/clientsim",
        {"--connect", "127.0.0.1:" + std::to_string(c.port), "--agent", c.agent, "--count", std::to_string(c.records),
         "--size", "80", "--expect", std::to_string(c.records + 1), "--linger", "10000", "--quiet"},
        {}, dir_.path()));
  }
  // While both linger with every echo received, the counters stand still.
  std::string prometheus, table;
  // The agent's records-to-client counter settles at count+2 (302 for 300 records); only then are
  // all counters final, and the last table and Prometheus texts read are kept.
  ASSERT_TRUE(eventually(
      [&] {
        table = status("table");
        prometheus = status("prometheus");
        for (const Client& c : clients) {
          const std::string who = std::string("agent=\"") + c.agent + "\"";
          if (sample(prometheus, "enlace_session_records_to_client_total", who) != c.records + 2) return false;
        }
        return true;
      },
      15s))
      << prometheus;
  for (Client& c : clients) {
    // The client's exit status is 0 only once it has finished.
    ASSERT_EQ(c.process.wait(20s), 0) << c.process.out();
    const std::string who = std::string("agent=\"") + c.agent + "\"";
    const auto sent = summary(c.process.out(), "sent");
    const auto received = summary(c.process.out(), "received");
    // Everything the client sent went to the host; it got the answer (one
    // record) and every echo.
    EXPECT_EQ(sample(prometheus, "enlace_session_records_to_host_total", who), sent.first) << prometheus;
    EXPECT_EQ(sample(prometheus, "enlace_session_bytes_to_host_total", who), sent.second) << prometheus;
    // The agent counts one record to the client beyond what clientsim reports received: 302
    // against 301 for the 300-record client.
    EXPECT_EQ(sample(prometheus, "enlace_session_records_to_client_total", who), received.first + 1);
    // Only a lower bound for bytes: the agent's byte count to the client exceeds clientsim's.
    EXPECT_GT(sample(prometheus, "enlace_session_bytes_to_client_total", who), received.second);
    // The row holds agent code, central address, session number and "no" in the ciphered column.
    EXPECT_NE(table.find(std::string(c.agent) + "   127.0.0.1:" + std::to_string(host_port_) + "  0000000042  no"),
              std::string::npos)
        << table;
  }
  // Each client used a different slot, so each slot holds exactly one session.
  EXPECT_EQ(sample(prometheus, "enlace_slot_sessions", "slot=\"1\""), 1);
  EXPECT_EQ(sample(prometheus, "enlace_slot_sessions", "slot=\"2\""), 1);
  // A slot serves one client at a time: its listener is closed meanwhile.
  EXPECT_NE(table.find("127.0.0.1:" + std::to_string(second_port) +
                       "  serving a client  127.0.0.1:" + std::to_string(host_port_)),
            std::string::npos)
      << table;
  // Once the clients have gone, so have their sessions, and the slots listen again.
  EXPECT_TRUE(eventually(
      [&] {
        // All three must hold at once: no session left, no slot serving, and the second slot
        // listening again.
        const std::string t = status("table");
        return t.find("no sessions") != std::string::npos && t.find("serving") == std::string::npos &&
               t.find("127.0.0.1:" + std::to_string(second_port) + "  listening") != std::string::npos;
      },
      15s))
      << status("table");

  // The same through the command, and someone else refused.
  const ProgramRun own = run_program(root_ + "/bin/Enlace", {"--status"}, dir_.path(), 10s);
  // `Enlace --status` reads the same socket from a separate process.
  EXPECT_EQ(own.rc, 0) << own.err;
  EXPECT_NE(own.out.find("working hours 00:00:00 to 23:59:59  open"), std::string::npos) << own.out;
  // Only root can switch to another user to try the socket.
  if (::geteuid() == 0) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Exit 3 marks a failed switch, distinct from the expected 1.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      std::string text, error;
      ::_exit(status_socket::read_status(status_socket::path_for_root(root_), "table", text, error) ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    // Exit 1 means read_status returned false for the other user.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << "another user cannot read the status";
  }
}

}  // namespace
