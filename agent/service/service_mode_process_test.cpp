// The agent installed, started, stopped, reconfigured and removed as a service
// of the service manager, through its own command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/svcmgr/errors.h"
#include "platform/svcmgr/manager_client.h"
#include "platform/svcmgr/service_types.h"
#include "platform/svcmgr/test_daemon_harness.h"
#include "tests/child_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace svc = platform::svc;

// Each test gets its own service-manager daemon and an instance under its directory: bin/Enlace
// copied from the build and a ZURBEX.cfg that sets ROLINTERNO_1 to _3 to C and leaves DEPENDENCIAS
// empty.
class AgentAsService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.start(5000, 5000));
    root_ = daemon_.dir() + "/inst";
    fs::create_directories(root_ + "/bin");
    fs::copy_file(ZUR_BINARY_DIR "/Enlace", root_ + "/bin/Enlace");
    std::ofstream(root_ + "/bin/ZURBEX.cfg") << "[ZURBEX]\nDEBUG=10\nSTARTTIME=00:00:00\nENDTIME=23:59:59\n"
                                                "ROLINTERNO_1=C\nROLINTERNO_2=C\nROLINTERNO_3=C\n"
                                                "DEPENDENCIAS=\n";
  }

  // Runs the instance's agent with `args`; returns its exit status.
  int agent(const std::vector<std::string>& args, std::string* err = nullptr) {
    // The agent is waited for up to 60 s; -1 means it could not be started at all, as distinct
    // from its own exit status.
    ChildProcess p;
    if (!p.start(root_ + "/bin/Enlace", args)) return -1;
    const int rc = p.wait(60s);
    if (err) *err = p.err();
    return rc;
  }

  svc::ServiceStatus status(int* rc = nullptr) { return svc_test::DaemonHarness::status_of(kName, rc); }
  // rc receives the failure of open or else the result of query_config; the returned config stays
  // default-built whenever either fails, so callers check rc first.
  svc::ServiceConfig config(int* rc) {
    svc::ManagerClient client;
    svc::ServiceConfig cfg;
    *rc = client.open();
    if (*rc == 0) *rc = client.query_config(kName, &cfg);
    return cfg;
  }
  std::string log() { return read_file(root_ + "/log/ZURBEX.log"); }

  static constexpr const char* kName = "srvcZURBEX_9";
  svc_test::DaemonHarness daemon_;
  std::string root_;
};

// One registration taken through its whole life, in order: each step depends on the state the
// previous one left behind.
TEST_F(AgentAsService, InstallStartStopChangeAndRemove) {
  std::string err;
  ASSERT_EQ(agent({kName, "-i"}, &err), 0) << err;
  int rc = -1;
  svc::ServiceConfig cfg = config(&rc);
  ASSERT_EQ(rc, 0);
  // The agent registers its own executable path, quoted; -i gives start type 2.
  EXPECT_EQ(cfg.binary_path, "\"" + root_ + "/bin/Enlace\"");
  EXPECT_EQ(cfg.start_type, 2u);
  EXPECT_EQ(cfg.display_name, kName);
  EXPECT_TRUE(cfg.dependencies.empty());

  // A second registration of the same name is refused.
  EXPECT_EQ(agent({kName, "-i2"}, &err), 255);
  // A refused operation exits with 255 and prints the manager's error prefixed with the
  // operation's name.
  EXPECT_NE(err.find("insert: "), std::string::npos) << err;

  ASSERT_EQ(agent({kName, "-s"}, &err), 0) << err;
  EXPECT_EQ(status().state, svc::kStateRunning);
  ASSERT_TRUE(eventually([&] { return log().find("RControl::handle_events") != std::string::npos; }, 10s));

  // A stop runs the agent's full shutdown, so the log must show every step up to closing the log,
  // and the session file must be gone.
  ASSERT_EQ(agent({kName, "-k"}, &err), 0) << err;
  EXPECT_EQ(status().state, svc::kStateStopped);
  const std::string text = log();
  for (const char* line : {"Service control stop requested", "ERROR: exception -> deteniendo el servicio",
                           "Shutting down", "Servicio detenido", "CERRANDO LOG"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_FALSE(fs::exists(root_ + "/data/sesiones.dat"));

  // -t4 only changes the start type; the check that follows shows that type 4 makes -s fail.
  ASSERT_EQ(agent({kName, "-t4"}, &err), 0) << err;
  EXPECT_EQ(config(&rc).start_type, 4u);
  // A disabled service does not start.
  EXPECT_EQ(agent({kName, "-s"}, &err), 255);
  EXPECT_NE(err.find("start: "), std::string::npos) << err;

  ASSERT_EQ(agent({kName, "-r"}, &err), 0) << err;
  config(&rc);
  // After -r the manager no longer knows the name, so a second -r fails too.
  EXPECT_EQ(rc, svc::kErrorServiceDoesNotExist);
  EXPECT_EQ(agent({kName, "-r"}, &err), 255);
}

TEST_F(AgentAsService, DependenciesComeFromTheConfiguration) {
  // The appended line follows the empty DEPENDENCIAS of SetUp, so the later line wins and its
  // value is split at the commas.
  std::ofstream(root_ + "/bin/ZURBEX.cfg", std::ios::app) << "DEPENDENCIAS=SvcA,SvcB\n";
  std::string err;
  ASSERT_EQ(agent({kName, "-i2"}, &err), 0) << err;
  int rc = -1;
  const svc::ServiceConfig cfg = config(&rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(cfg.dependencies, (std::vector<std::string>{"SvcA", "SvcB"}));
}

// -r on a running service only marks it; the registration goes away once -k has stopped it, which
// wait_until polls for.
TEST_F(AgentAsService, RemovingARunningServiceMarksItUntilItStops) {
  std::string err;
  ASSERT_EQ(agent({kName, "-i3"}, &err), 0) << err;
  ASSERT_EQ(agent({kName, "-s"}, &err), 0) << err;
  ASSERT_EQ(agent({kName, "-r"}, &err), 0) << err;
  int rc = -1;
  config(&rc);
  EXPECT_EQ(rc, 0) << "still registered while it runs";
  ASSERT_EQ(agent({kName, "-k"}, &err), 0) << err;
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until([&] {
    config(&rc);
    return rc == svc::kErrorServiceDoesNotExist;
  }));
}

// -t and -r succeed after the configuration file is deleted, so these options must not read it.
TEST_F(AgentAsService, ControlOptionsWorkWithoutAConfigurationFile) {
  std::string err;
  ASSERT_EQ(agent({kName, "-i2"}, &err), 0) << err;
  fs::remove(root_ + "/bin/ZURBEX.cfg");
  EXPECT_EQ(agent({kName, "-t3"}, &err), 0) << err;
  EXPECT_EQ(agent({kName, "-r"}, &err), 0) << err;
}

}  // namespace
