/*
 * SetUp makes the instance tree and draws the two ports before each test. start_agent writes the
 * settings, places the agent binary and starts it. TearDown stops the agent first and then the
 * host.
 */
#include "tests/agent_process_fixture.h"

#include <signal.h>

#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;

void AgentProcessTest::SetUp() {
  root_ = dir_.path() + "/inst";
  std::filesystem::create_directories(root_ + "/bin");
  host_port_ = free_tcp_port();
  agent_port_ = free_tcp_port();
}

void AgentProcessTest::TearDown() {
  if (agent_.running()) {
    agent_.signal(SIGINT);
    EXPECT_EQ(agent_.wait(15s), 0) << "the agent stops cleanly\n" << agent_.err();
  }
  if (host_.running()) host_.signal(SIGTERM);
  // This wait also runs when the host was never started or has already ended; ChildProcess::wait
  // then returns at once.
  host_.wait(5s);
}

void AgentProcessTest::start_agent(const std::string& settings, const std::string& ready_line) {
  std::ofstream(root_ + "/bin/ZURBEX.cfg") << settings;
  ASSERT_TRUE(place_program(ZUR_BINARY_DIR "/Enlace", root_ + "/bin/Enlace"));
  ASSERT_TRUE(agent_.start(root_ + "/bin/Enlace", {"ZURBEX", "-d"}, {}, dir_.path()));
  if (!ready_line.empty()) {
    // Polls the instance log for up to 15 seconds, and prints the agent's stderr on failure.
    ASSERT_TRUE(eventually([&] { return log().find(ready_line) != std::string::npos; }, 15s)) << ready_line << "\n"
                                                                                              << agent_.err();
  }
}

std::string AgentProcessTest::log() const { return read_file(root_ + "/log/ZURBEX.log"); }
