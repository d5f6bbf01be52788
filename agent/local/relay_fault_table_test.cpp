// The plain relay against broken connections: the real agent between the
// central-host simulator and a client, with faultproxy on the host side
// (between the agent and the host) or on the client side (between the client
// and the agent). Each case names a fault and what the agent owes for it: the
// session ended (the client hung up, the host connection closed) or kept;
// nothing the client got back lost, changed or out of order; the agent back
// to its idle threads and descriptors with its memory near where it was; and
// the next client served. Each case prints one "fault table" line with what
// was seen.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/agent_process_fixture.h"
#include "tests/process_figures.h"
#include "tests/record_client.h"

namespace {

using namespace std::chrono_literals;

enum class Side { Host, Client };

enum class Outcome {
  Kept,     // every record comes back; the client leaves when it is done
  Stalled,  // the session stays open while its traffic is stuck; the client leaves
  Ended,    // the agent ends the session by itself
};

const char* outcome_text(Outcome o) {
  switch (o) {
    case Outcome::Kept:
      return "kept";
    case Outcome::Stalled:
      return "kept (stalled)";
    case Outcome::Ended:
      return "ended";
  }
  return "?";
}

struct FaultCase {
  const char* name;
  Side side;
  const char* fault;      // faultproxy --fault
  const char* direction;  // up: towards the host; down: towards the client
  size_t records;         // numbered records the client sends
  Outcome outcome;
  // A stalled client side holds the agent's read open after the client has
  // gone: the proxy must give the connection up before the session can end.
  bool proxy_ends_stall = false;
  // Records the host must count on the session's connection (the first
  // record, which the agent relays after its presentation, included): every
  // record whole before the break, no part of the one cut; -1: not checked.
  long host_records = -1;
  // A reset may take unread bytes with it: then it is at most that many.
  bool host_records_at_most = false;
  // The host sees its connection close when the session ends; not when the
  // proxy in between no longer reads the agent (it keeps the host's side).
  bool host_sees_close = true;
  // The client sends its records without waiting for the host's answer.
  bool before_answer = false;
};

// The records the host simulator counted on its connection `conn` when it
// closed; -1 while it is open.
long records_counted(const std::string& out, int conn) {
  const std::string line = "conn " + std::to_string(conn) + " closed ";
  const size_t at = out.find(line);
  if (at == std::string::npos) return -1;
  const size_t n = out.find("records=", at);
  return n == std::string::npos ? -1 : std::atol(out.c_str() + n + 8);
}

// Records whole within the first `bytes` of a client's stream, the first
// record included.
long whole_records_within(size_t bytes) {
  long n = 0;
  while (RecordClient::hello().size() + RecordClient::bytes_of(static_cast<size_t>(n) + 1) <= bytes) ++n;
  return n + 1;
}

// Growth of the agent's resident memory that one broken session may leave.
constexpr long kMemoryAllowanceKib = 16 * 1024;

// The sanitizers' allocators keep freed memory (and its shadow) on purpose, so
// the resident figure says nothing about the agent there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class RelayFaults : public AgentProcessTest {
 protected:
  void start_host(const std::string& ip) {
    ASSERT_TRUE(host_.start(ZUR_BINARY_DIR "/hostsim",
                            {"--listen", ip + ":" + std::to_string(host_port_), "--echo", "--quiet"}, {}, dir_.path()));
    ASSERT_TRUE(eventually([&] { return host_.out().find("listening on") != std::string::npos; }, 10s));
  }

  // One plain connection; `central` gives IP_ZUR_1..3.
  void start_relay(const std::string& central, const std::string& extra = "") {
    start_agent(
        "[ZURBEX]\nDEBUG=0\nCONEXIONES=1\nTYPESOURCE_1=0\nROLINTERNO_1=G\nIPSOURCE_1=127.0.0.1\nPORTSOURCE_1=" +
            std::to_string(agent_port_) + "\n" + central + "PORTTARGET_1=" + std::to_string(host_port_) +
            "\nTIMEOUT=3\nTMAX=50\nTEST=-1\nTRECONEXION=1\nTIME_QUEUE=5\n" +
            "HOST_QUEUE_BUFFER_HIGH=1000000\nHOST_QUEUE_BUFFER_LOW=500000\nTCP_SNDBUF=65536\nTCP_RCVBUF=65536\n" +
            "STARTTIME=00:00:00\nENDTIME=23:59:59\n" + extra,
        "");
    ASSERT_TRUE(eventually([&] { return port_listening(agent_port_); }, 30s)) << agent_.err() << log();
  }

  void start_proxy(const std::vector<std::string>& args) {
    ASSERT_TRUE(proxy_.start(ZUR_BINARY_DIR "/faultproxy", args, {}, dir_.path()));
    ASSERT_TRUE(eventually(
        [&] {
          const std::string out = proxy_.out();
          const size_t at = out.find("listening ");
          if (at != std::string::npos) proxy_port_ = std::atoi(out.c_str() + at + 10);
          return proxy_port_ > 0;
        },
        10s))
        << proxy_.err();
  }

  void stop_proxy() {
    if (!proxy_.running()) return;
    proxy_.signal(SIGTERM);
    EXPECT_EQ(proxy_.wait(10s), 0) << proxy_.err();
  }

  void TearDown() override {
    stop_proxy();
    AgentProcessTest::TearDown();
  }

  // The agent's figures once they have stayed the same for half a second
  // (the lead host writer's connection test comes and goes).
  ProcessFigures settled_figures() {
    ProcessFigures last = process_figures(agent_.pid());
    int same = 0;
    eventually(
        [&] {
          const ProcessFigures now = process_figures(agent_.pid());
          same = now.threads == last.threads && now.descriptors == last.descriptors ? same + 1 : 0;
          last = now;
          return same >= 25;
        },
        10s);
    return last;
  }

  // Waits until the agent listens again with the threads and descriptors it
  // had when idle; the figures it has then.
  ProcessFigures back_to_idle(const ProcessFigures& idle) {
    ProcessFigures now;
    eventually(
        [&] {
          now = process_figures(agent_.pid());
          return port_listening(agent_port_) && now.threads == idle.threads && now.descriptors == idle.descriptors;
        },
        30s);
    return now;
  }

  // A short session straight to the agent, every record back.
  void expect_next_client_served(int port) {
    RecordClient next;
    ASSERT_TRUE(next.connect(port, 20s));
    EchoPlan plan;
    plan.records = 40;
    const EchoRun r = next.run(plan);
    EXPECT_TRUE(r.fault.empty()) << r.fault;
    EXPECT_EQ(r.echoed, plan.records) << "the next client is served";
  }

  ChildProcess proxy_;
  int proxy_port_ = 0;
};

class RelayFaultTable : public RelayFaults, public ::testing::WithParamInterface<FaultCase> {
 protected:
  // The host side: the host simulator listens on 127.0.0.2 and the proxy on
  // 127.0.0.1, which every central address of the agent names; the proxy
  // faults the second connection it carries (the first is the lead host
  // writer's connection test). The client side: the proxy listens on a port
  // of its own in front of the agent's and faults its first connection.
  void start_all(Side side, const std::string& fault, const std::string& direction) {
    const std::string host_ip = side == Side::Host ? "127.0.0.2" : "127.0.0.1";
    const std::string port = std::to_string(host_port_);
    start_host(host_ip);
    if (side == Side::Host) {
      start_proxy({"--listen", "127.0.0.1:" + port, "--to", host_ip + ":" + port, "--fault", fault, "--direction",
                   direction, "--only-connection", "2"});
    } else {
      start_proxy({"--listen", "127.0.0.1:0", "--to", "127.0.0.1:" + std::to_string(agent_port_), "--fault", fault,
                   "--direction", direction, "--only-connection", "1"});
    }
    if (HasFatalFailure()) return;
    start_relay("IP_ZUR_1=127.0.0.1\nIP_ZUR_2=127.0.0.1\nIP_ZUR_3=127.0.0.1\n");
  }
};

TEST_P(RelayFaultTable, OutcomeOfTheFault) {
  const FaultCase& c = GetParam();
  start_all(c.side, c.fault, c.direction);
  if (HasFatalFailure()) return;
  const ProcessFigures idle = settled_figures();

  RecordClient client;
  ASSERT_TRUE(client.connect(c.side == Side::Client ? proxy_port_ : agent_port_, 10s));
  EchoPlan plan;
  plan.records = c.records;
  plan.limit = 60s;
  if (c.outcome == Outcome::Stalled) plan.quiet = 3s;
  plan.wait_answer = !c.before_answer;
  const EchoRun run = client.run(plan);

  EXPECT_TRUE(run.fault.empty()) << run.fault << ": what came back is lost, changed or reordered";
  if (!c.before_answer) {
    EXPECT_TRUE(run.answered) << "the host's answer reached the client";
  }
  std::string observed;
  switch (c.outcome) {
    case Outcome::Kept:
      EXPECT_EQ(run.end, ConnectionEnd::Open);
      EXPECT_EQ(run.echoed, c.records) << "every record came back";
      observed = run.end == ConnectionEnd::Open && run.echoed == c.records ? "kept" : "not kept";
      break;
    case Outcome::Stalled:
      EXPECT_EQ(run.end, ConnectionEnd::Open) << "nothing ends a session whose traffic is only stuck";
      observed = run.end == ConnectionEnd::Open ? "kept (stalled)" : std::string("ended: ") + end_text(run.end);
      break;
    case Outcome::Ended:
      EXPECT_NE(run.end, ConnectionEnd::Open) << "the client is hung up";
      observed = run.end == ConnectionEnd::Open ? "kept" : std::string("ended (client ") + end_text(run.end) + ")";
      break;
  }
  client.close();
  if (c.proxy_ends_stall) stop_proxy();

  // The session's host connection (the host's second: the first is the lead
  // host writer's test) is closed whoever ended the session.
  if (c.host_sees_close) {
    EXPECT_TRUE(eventually([&] { return host_.out().find("conn 2 closed ") != std::string::npos; }, 20s))
        << host_.out();
  }
  const ProcessFigures after = back_to_idle(idle);
  EXPECT_EQ(after.threads, idle.threads) << "the session's threads ended";
  EXPECT_EQ(after.descriptors, idle.descriptors) << "the session's sockets are closed";
  if (!kSanitized) {
    EXPECT_LE(after.rss_kib - idle.rss_kib, kMemoryAllowanceKib);
  }

  const long host_got = records_counted(host_.out(), 2);
  if (c.host_records >= 0) {
    EXPECT_GE(host_got, 0) << host_.out();
    if (c.host_records_at_most) {
      EXPECT_LE(host_got, c.host_records) << "no part of a broken record reaches the host\n" << host_.out();
    } else {
      EXPECT_EQ(host_got, c.host_records) << "every record whole before the break reaches the host, and no part of "
                                             "the one cut\n"
                                          << host_.out();
    }
  }
  // On the host side the next session's host connection crosses the proxy too.
  expect_next_client_served(agent_port_);

  std::printf(
      "fault table | %-13s | %-6s | %-4s | expected %-14s | observed %s, %zu of %zu records back in %.1f s, "
      "%ld reached the host | idle %s | after %s\n",
      c.fault, c.side == Side::Host ? "host" : "client", c.direction, outcome_text(c.outcome), observed.c_str(),
      run.echoed, run.sent, static_cast<double>(run.elapsed.count()) / 1000.0, host_got, describe(idle).c_str(),
      describe(after).c_str());
}

const FaultCase kCases[] = {
    {"HostNone", Side::Host, "none", "both", 300, Outcome::Kept},
    {"HostCutUp", Side::Host, "cut:20000", "up", 2000, Outcome::Ended},
    {"HostCutRecordUp", Side::Host, "cut-record:30", "up", 2000, Outcome::Ended},
    {"HostResetUp", Side::Host, "reset:20000", "up", 2000, Outcome::Ended},
    {"HostCutDown", Side::Host, "cut:20000", "down", 2000, Outcome::Ended},
    {"HostCutRecordDown", Side::Host, "cut-record:30", "down", 2000, Outcome::Ended},
    {"HostResetDown", Side::Host, "reset:20000", "down", 2000, Outcome::Ended},
    // The host stops reading: the agent's send runs into TIMEOUT.
    {"HostStallUp", Side::Host, "stall:20000", "up", 40000, Outcome::Ended, false, -1, false, false},
    // The host's bytes stop reaching the agent: nothing tells the agent. (Few
    // records: the host's own echoes must not fill its send buffer, or the
    // host gives up first.)
    {"HostStallDown", Side::Host, "stall:20000", "down", 300, Outcome::Stalled},
    {"HostDelay", Side::Host, "delay:20", "both", 300, Outcome::Kept},
    {"HostSplit", Side::Host, "split", "both", 120, Outcome::Kept},
    // The client's stream breaks: what came whole before the break still goes
    // to the host, and nothing of the record cut in two.
    {"ClientCutUp", Side::Client, "cut:20000", "up", 2000, Outcome::Ended, false, whole_records_within(20000)},
    {"ClientCutRecordUp", Side::Client, "cut-record:30", "up", 2000, Outcome::Ended, false, 29},
    {"ClientResetUp", Side::Client, "reset:20000", "up", 2000, Outcome::Ended, false, whole_records_within(20000),
     true},
    {"ClientCutDown", Side::Client, "cut:20000", "down", 2000, Outcome::Ended},
    {"ClientResetDown", Side::Client, "reset:20000", "down", 2000, Outcome::Ended},
    // The client's bytes stop reaching the agent: the agent waits for them.
    {"ClientStallUp", Side::Client, "stall:20000", "up", 2000, Outcome::Stalled, true},
    // The client's stream breaks before the host has answered: what it sent
    // waits in the agent until the session is ready, and still goes.
    {"ClientCutEarly", Side::Client, "cut:20000", "up", 2000, Outcome::Ended, false, whole_records_within(20000), false,
     true, true},
    {"ClientDelay", Side::Client, "delay:20", "both", 300, Outcome::Kept},
    {"ClientSplit", Side::Client, "split", "both", 120, Outcome::Kept},
};

INSTANTIATE_TEST_SUITE_P(Faults, RelayFaultTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The host behind the first central address goes away in the middle of a
// session: the session ends and its client is hung up; the lead host writer
// reaches the host at the second address, and the next clients are served
// there, however many addresses that no longer answer come in between.
TEST_F(RelayFaults, HostGoneMidSessionTheNextClientsAreServedAtTheNextAddress) {
  start_host("127.0.0.2");
  const std::string port = std::to_string(host_port_);
  start_proxy({"--listen", "127.0.0.1:" + port, "--to", "127.0.0.2:" + port});
  if (HasFatalFailure()) return;
  start_relay("IP_ZUR_1=127.0.0.1\nIP_ZUR_2=127.0.0.2\nIP_ZUR_3=127.0.0.1\n", "DEBUG=10\n");
  if (HasFatalFailure()) return;
  const ProcessFigures idle = settled_figures();

  RecordClient first;
  ASSERT_TRUE(first.connect(agent_port_, 10s));
  std::thread host_goes([&] {
    eventually([&] { return proxy_.out().find("conn 2 open") != std::string::npos; }, 10s);
    std::this_thread::sleep_for(1500ms);
    stop_proxy();
  });
  EchoPlan plan;
  plan.records = 600;
  plan.gap = 10ms;
  const EchoRun cut = first.run(plan);
  host_goes.join();
  EXPECT_TRUE(cut.fault.empty()) << cut.fault;
  EXPECT_TRUE(cut.answered);
  EXPECT_NE(cut.end, ConnectionEnd::Open) << "the client is hung up";
  EXPECT_LT(cut.echoed, plan.records);
  first.close();

  // The lead host writer goes on to IP_ZUR_2 and the next session starts there.
  const ProcessFigures after = back_to_idle(idle);
  EXPECT_EQ(after.threads, idle.threads);
  EXPECT_EQ(after.descriptors, idle.descriptors);
  expect_next_client_served(agent_port_);
  // Its next test goes to IP_ZUR_3 and IP_ZUR_1, gone, then IP_ZUR_2 again.
  back_to_idle(idle);
  expect_next_client_served(agent_port_);
  const ProcessFigures last = back_to_idle(idle);
  EXPECT_EQ(last.threads, idle.threads);
  EXPECT_EQ(last.descriptors, idle.descriptors);
  const std::string text = log();
  EXPECT_NE(text.find("Ip secundaria es IP_ZUR_2"), std::string::npos);
  EXPECT_NE(text.find("Ip Tercera es IP_ZUR_3"), std::string::npos);
  EXPECT_NE(text.find("host remoto no responde"), std::string::npos);
  std::printf(
      "fault table | host gone     | host   | both | expected ended, then served at IP_ZUR_2 | observed %s "
      "(client %s), %zu of %zu records back; the next two clients served | idle %s | after %s\n",
      cut.end == ConnectionEnd::Open ? "kept" : "ended", end_text(cut.end), cut.echoed, cut.sent,
      describe(idle).c_str(), describe(process_figures(agent_.pid())).c_str());
}

// A client that stops reading: its queue fills, the host side gives up, and
// the write blocked on the client's full socket is cut short within TIMEOUT
// (3 s here) instead of being retried; meanwhile the reactor waits instead
// of spinning, and afterwards the agent is back to idle and serves again.
TEST_F(RelayFaults, ClientThatStopsReadingIsHungUpWithinTheWriteBoundAndNothingSpins) {
  start_host("127.0.0.1");
  // Records one by one (not packed: a packed block that meets a full host
  // queue ends the session from the client's side instead).
  start_relay("IP_ZUR_1=127.0.0.1\nIP_ZUR_2=127.0.0.1\nIP_ZUR_3=127.0.0.1\n", "DEBUG=10\nROL=MCDIR\n");
  if (HasFatalFailure()) return;
  const ProcessFigures idle = settled_figures();
  const auto reactor_turns = [&] {
    const std::string text = log();
    size_t n = 0;
    for (size_t at = text.find("\tRControl::handle_events"); at != std::string::npos;
         at = text.find("\tRControl::handle_events", at + 1)) {
      ++n;
    }
    return n;
  };
  const size_t turns_before = reactor_turns();

  RecordClient client;
  ASSERT_TRUE(client.connect(agent_port_, 10s, 16384));
  EchoPlan plan;
  plan.records = 8000;  // about 10 MB of echoes: far more than the queues and the sockets hold
  plan.read = false;    // once the host's answer has come
  plan.limit = 90s;
  const EchoRun run = client.run(plan);
  EXPECT_NE(run.end, ConnectionEnd::Open) << "the client is hung up";
  EXPECT_LT(run.elapsed, 20s) << "the blocked write is cut short, not retried for minutes: " << run.how;
  client.close();

  const ProcessFigures after = back_to_idle(idle);
  EXPECT_EQ(after.threads, idle.threads);
  EXPECT_EQ(after.descriptors, idle.descriptors);
  const size_t turns = reactor_turns() - turns_before;
  EXPECT_LT(turns, 100u) << "the reactor turned " << turns << " times while the session ended";
  expect_next_client_served(agent_port_);
  std::printf(
      "fault table | client stops reading | client | down | expected ended within TIMEOUT | observed %s "
      "(%s) after %.1f s, %zu reactor turns | idle %s | after %s\n",
      end_text(run.end), run.how.c_str(), static_cast<double>(run.elapsed.count()) / 1000.0, turns,
      describe(idle).c_str(), describe(after).c_str());
}

}  // namespace
