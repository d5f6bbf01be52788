// The real agent when its log cannot be written: past a file size limit
// (every write then fails, as on a full disk) or with its log folder removed
// while it runs. It goes on relaying, finds its folder again, and stops
// cleanly.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "tests/agent_process_fixture.h"
#include "tests/process_figures.h"
#include "tests/record_client.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class LogPressure : public AgentProcessTest {
 protected:
  void SetUp() override {
    AgentProcessTest::SetUp();
    ASSERT_TRUE(host_.start(ZUR_BINARY_DIR "/hostsim",
                            {"--listen", "127.0.0.1:" + std::to_string(host_port_), "--echo", "--quiet"}, {},
                            dir_.path()));
    ASSERT_TRUE(eventually([&] { return host_.out().find("listening on") != std::string::npos; }, 10s));
    // Level 15: lines for every record, so that the log grows fast.
    std::ofstream(root_ + "/bin/ZURBEX.cfg")
        << "[ZURBEX]\nDEBUG=15\nROL=MCDIR\nCONEXIONES=1\nTYPESOURCE_1=0\nROLINTERNO_1=G\nIPSOURCE_1=127.0.0.1\n"
        << "PORTSOURCE_1=" << agent_port_ << "\nIP_ZUR_1=127.0.0.1\nIP_ZUR_2=127.0.0.1\nIP_ZUR_3=127.0.0.1\n"
        << "PORTTARGET_1=" << host_port_ << "\nTIMEOUT=3\nTEST=-1\nTRECONEXION=1\n"
        << "STARTTIME=00:00:00\nENDTIME=23:59:59\n";
    ASSERT_TRUE(place_program(ZUR_BINARY_DIR "/Enlace", root_ + "/bin/Enlace"));
  }

  // One session of `records` records, every one echoed.
  void expect_session_served(size_t records) {
    RecordClient client;
    ASSERT_TRUE(client.connect(agent_port_, 20s));
    EchoPlan plan;
    plan.records = records;
    const EchoRun r = client.run(plan);
    EXPECT_TRUE(r.fault.empty()) << r.fault;
    EXPECT_EQ(r.echoed, records) << "the session is served";
    client.close();
    // The next one can start once the slot listens again.
    EXPECT_TRUE(eventually([&] { return port_listening(agent_port_); }, 30s));
  }
};

TEST_F(LogPressure, PastItsFileSizeLimitTheAgentGoesOnRelaying) {
  // 200 kB of log and no byte more: the settings report and a few sessions
  // at level 15 go far beyond.
  ASSERT_TRUE(agent_.start("/usr/bin/prlimit", {"--fsize=200000", "--", root_ + "/bin/Enlace", "ZURBEX", "-d"}, {},
                           dir_.path()));
  ASSERT_TRUE(eventually([&] { return port_listening(agent_port_); }, 30s)) << agent_.err();
  // Sessions until the log has reached its limit, and two more past it.
  int past = 0;
  for (int i = 0; i < 12 && past < 2; ++i) {
    expect_session_served(400);
    if (fs::file_size(root_ + "/log/ZURBEX.log") >= 190000u) ++past;
  }
  EXPECT_EQ(past, 2) << "the limit was reached";
  EXPECT_LE(fs::file_size(root_ + "/log/ZURBEX.log"), 200000u);
  EXPECT_TRUE(agent_.running()) << "the agent outlives a log it cannot write";
}

TEST_F(LogPressure, RemovedLogFolderIsMadeAgainWhileTheAgentRelays) {
  ASSERT_TRUE(agent_.start(root_ + "/bin/Enlace", {"ZURBEX", "-d"}, {}, dir_.path()));
  ASSERT_TRUE(eventually([&] { return port_listening(agent_port_); }, 30s)) << agent_.err();
  expect_session_served(100);
  fs::remove_all(root_ + "/log");
  // Lines written in the second the folder went are lost with it; the log is
  // found gone at the next second's first line and opened again.
  expect_session_served(100);
  expect_session_served(100);
  EXPECT_TRUE(eventually([&] { return log().find("incrementa CA") != std::string::npos; }, 20s))
      << "a new log file in a new folder, with the lines of the sessions after the removal\n"
      << agent_.err();
  EXPECT_TRUE(agent_.running());
}

}  // namespace
