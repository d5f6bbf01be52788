// A FIX-type connection between two real FIX engines: QuickFIX as the member
// application in front of the agent and as the central host behind it, with
// the agent in console mode in a temporary instance tree. QuickFIX itself
// checks every message's sequence number and checksum, so a message lost,
// cut, joined to another or reordered by the agent shows up as a resend
// request, a reject or a failed step.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "tests/agent_process_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kFixPeer = ZUR_BINARY_DIR "/tools/fixpeer/fixpeer";

class QuickFixThroughAgent : public AgentProcessTest {
 protected:
  void SetUp() override {
    if (!fs::exists(kFixPeer)) GTEST_FAIL() << kFixPeer << " was not built: is libquickfix-dev installed?";
    AgentProcessTest::SetUp();
    fs::create_directories(dir_.path() + "/host-log");
    fs::create_directories(dir_.path() + "/client-log");
  }

  void start_host() {
    ASSERT_TRUE(
        host_.start(kFixPeer, {"host", "--port", std::to_string(host_port_), "--log", "host-log"}, {}, dir_.path()));
    ASSERT_TRUE(eventually([&] { return host_.out().find("listening on port") != std::string::npos; }, 10s))
        << host_.out() << host_.err();
  }

  void start_agent() {
    AgentProcessTest::start_agent(
        "[ZURBEX]\nDEBUG=15\nCONEXIONES=1\nTYPESOURCE_1=1\nROLINTERNO_1=G\nIPSOURCE_1=127.0.0.1\nPORTSOURCE_1=" +
            std::to_string(agent_port_) + "\nIP_ZUR_1=127.0.0.1\nIP_ZUR_2=127.0.0.1\nIP_ZUR_3=127.0.0.1\n" +
            "PORTTARGET_1=" + std::to_string(host_port_) + "\nTIMEOUT=3\nTRECONEXION=1\nTIME_QUEUE=5\n" +
            "STARTTIME=00:00:00\nENDTIME=23:59:59\n",
        "Client_AcceptFix::open H=");
  }

  ProgramRun client(std::vector<std::string> extra) {
    std::vector<std::string> args = {"client", "--port", std::to_string(agent_port_), "--log", "client-log"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(kFixPeer, args, dir_.path(), 90s);
  }

  std::string client_messages() const {
    return read_file(dir_.path() + "/client-log/FIX.4.4-MEMBER-CENTRAL.messages.current.log");
  }
  // The numbers of a peer's last "seqnums next-sender=S next-target=T" line.
  static std::pair<std::string, std::string> last_seqnums(const std::string& out) {
    const size_t at = out.rfind("seqnums next-sender=");
    if (at == std::string::npos) return {};
    const size_t sender = at + std::string("seqnums next-sender=").size();
    const size_t target = out.find(" next-target=", sender);
    return {out.substr(sender, target - sender), out.substr(target + 13, out.find('\n', target) - target - 13)};
  }
};

TEST_F(QuickFixThroughAgent, LogonHeartbeatsOrdersHostDropReconnectAndLogout) {
  start_host();
  start_agent();
  const ProgramRun run = client({"--drop", "--heartbeat", "1"});
  ASSERT_EQ(run.rc, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("result ok"), std::string::npos) << run.out;
  // Heartbeats and the test request's answer crossed the agent both ways.
  EXPECT_NE(run.out.find("in heartbeat for PROBE-1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("in execution report ORD-1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("in execution report ORD-2"), std::string::npos) << run.out;

  // Both engines agree on every sequence number after the drop and the
  // second logon: what one sent is exactly what the other received.
  host_.signal(SIGTERM);
  ASSERT_EQ(host_.wait(10s), 0) << host_.out();
  const std::string host_out = host_.out();
  EXPECT_NE(host_out.find("resend requests in=0 out=0"), std::string::npos) << host_out;
  const auto client_seq = last_seqnums(run.out);
  const auto host_seq = last_seqnums(host_out);
  ASSERT_FALSE(client_seq.first.empty()) << run.out;
  EXPECT_EQ(client_seq.first, host_seq.second) << run.out << host_out;
  EXPECT_EQ(client_seq.second, host_seq.first) << run.out << host_out;
  EXPECT_NE(host_out.find("in order DROP-1"), std::string::npos) << host_out;

  // The member's own log shows the order leaving and its report arriving
  // with the agent in between; each client session had its own host session.
  const std::string messages = client_messages();
  EXPECT_NE(messages.find("35=D"), std::string::npos) << messages;
  EXPECT_NE(messages.find("35=8"), std::string::npos) << messages;
  const std::string text = log();
  size_t sessions = 0;
  for (size_t at = text.find("CLient_AcceptorFix::nueva conexion()"); at != std::string::npos;
       at = text.find("CLient_AcceptorFix::nueva conexion()", at + 1))
    ++sessions;
  EXPECT_EQ(sessions, 2u) << "one accepted client before the drop and one after";
  EXPECT_NE(text.find("ReaderHostFix"), std::string::npos);
  // Both client sessions were wound down by the agent: the logout closed the
  // second as the drop closed the first.
  EXPECT_TRUE(eventually(
      [&] {
        const std::string now = log();
        const size_t first = now.find("descuenta CA");
        return first != std::string::npos && now.find("descuenta CA", first + 1) != std::string::npos;
      },
      10s))
      << "both sessions ended";
  EXPECT_TRUE(agent_.running()) << "the agent keeps serving after the host drop";
}

}  // namespace
