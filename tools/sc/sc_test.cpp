// The sc tool run as a program against a private manager.
#include <gtest/gtest.h>

#include "platform/svcmgr/errors.h"
#include "platform/svcmgr/test_daemon_harness.h"

namespace {

// Each test gets its own DaemonHarness. sc() runs the built sc program with the given arguments
// through it and returns the exit status and output.
class ScToolTest : public ::testing::Test {
 protected:
  svc_test::ToolResult sc(const std::vector<std::string>& args) { return h_.run_tool("sc", args); }
  svc_test::DaemonHarness h_;
};

TEST_F(ScToolTest, MalformedArgumentsPrintUsageAndFail) {
  ASSERT_TRUE(h_.start());
  // Every case must both exit non-zero and print the usage text. The last case fails because only
  // query and queryex may omit the service. "soon" fails as a reset that is neither digits nor
  // INFINITE.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", "x"},
      {"create", "x"},                                  // no binPath=
      {"create", "x", "binPath=/opt/x"},                // no blank after '='
      {"create", "x", "binPath=", "/opt/x", "start="},  // option without value
      {"create", "x", "binPath=", "/opt/x", "start=", "sometimes"},
      {"create", "x", "binPath=", "/opt/x", "colour=", "red"},
      {"failure", "x", "reset=", "86400"},  // actions= missing
      {"failure", "x", "reset=", "soon", "actions=", "restart/1000"},
      {"config", "x"},
      {"start"},
  };
  for (const auto& args : cases) {
    const auto r = sc(args);
    EXPECT_NE(r.status, 0) << ::testing::PrintToString(args);
    EXPECT_NE(r.out.find("USAGE:"), std::string::npos) << ::testing::PrintToString(args);
  }
}

TEST_F(ScToolTest, WindowsFormsAndTexts) {
  ASSERT_TRUE(h_.start());
  const std::string path = h_.make_service("srvcZURBEX_1", "mode=run");
  // DisplayName= in mixed case is accepted because option names are lowered. depend= "A/B" becomes
  // two dependencies, which the qc output checks below.
  auto r =
      sc({"create", "srvcZURBEX_1", "binPath=", path, "start=", "demand", "DisplayName=", "ZUR 1", "depend=", "A/B"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[SC] CreateService SUCCESS\n");

  r = sc({"create", "srvcZURBEX_1", "binPath=", path});
  EXPECT_EQ(r.out, "[SC] CreateService FAILED 1073:\n\nThe specified service already exists.\n\n");
  // The exit status keeps only the low byte of the Windows error: 1073 is 0x431, so the expected
  // status is 0x31, that is 49.
  EXPECT_EQ(r.status, 1073 & 0xFF);

  r = sc({"delete", "nosuch"});
  EXPECT_EQ(r.out,
            "[SC] OpenService FAILED 1060:\n\nThe specified service does not exist as an installed service.\n\n");
  EXPECT_EQ(r.status, 1060 & 0xFF);

  // Three restart actions must come back as three lines, the later two indented under the first.
  r = sc({"failure", "srvcZURBEX_1", "reset=", "86400", "actions=", "restart/1000/restart/1000/restart/1000"});
  EXPECT_EQ(r.out, "[SC] ChangeServiceConfig2 SUCCESS\n");
  r = sc({"qfailure", "srvcZURBEX_1"});
  EXPECT_NE(r.out.find("RESET_PERIOD (in seconds)    : 86400\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": RESTART -- Delay = 1000 milliseconds.\n"
                       "                                       RESTART -- Delay = 1000 milliseconds.\n"
                       "                                       RESTART -- Delay = 1000 milliseconds.\n"),
            std::string::npos)
      << r.out;

  r = sc({"qc", "srvcZURBEX_1"});
  // Demand start is stored as start type 3, the index that prints DEMAND_START.
  EXPECT_NE(r.out.find("START_TYPE         : 3   DEMAND_START"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("BINARY_PATH_NAME   : " + path + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DEPENDENCIES       : A\n                           : B\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DISPLAY_NAME       : ZUR 1\n"), std::string::npos);

  r = sc({"config", "srvcZURBEX_1", "start=", "disabled"});
  EXPECT_EQ(r.out, "[SC] ChangeServiceConfig SUCCESS\n");
  // A disabled service must refuse to start with 1058. The start type is then set back to auto for
  // the rest of the test.
  r = sc({"start", "srvcZURBEX_1"});
  EXPECT_EQ(r.status, 1058 & 0xFF);
  EXPECT_NE(r.out.find("[SC] StartService FAILED 1058:"), std::string::npos);
  sc({"config", "srvcZURBEX_1", "start=", "auto"});

  r = sc({"start", "srvcZURBEX_1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("SERVICE_NAME: srvcZURBEX_1\n"), std::string::npos);
  EXPECT_NE(r.out.find("PID                : "), std::string::npos);
  // State changes happen asynchronously, so the test polls query until RUNNING instead of checking
  // once.
  ASSERT_TRUE(svc_test::DaemonHarness::wait_until([&] {
    return sc({"query", "srvcZURBEX_1"}).out.find("STATE              : 4  RUNNING") != std::string::npos;
  }));

  r = sc({"stop", "srvcZURBEX_1"});
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(svc_test::DaemonHarness::wait_until([&] {
    return sc({"query", "srvcZURBEX_1"}).out.find("STATE              : 1  STOPPED") != std::string::npos;
  }));
  // A second stop on an already stopped service fails with 1062 and its text.
  r = sc({"stop", "srvcZURBEX_1"});
  EXPECT_EQ(r.out, "[SC] ControlService FAILED 1062:\n\nThe service has not been started.\n\n");

  r = sc({"delete", "srvcZURBEX_1"});
  EXPECT_EQ(r.out, "[SC] DeleteService SUCCESS\n");
}

// A stop that comes while the service is still starting is asked again
// until the service takes it; the manager itself refuses it meanwhile.
TEST_F(ScToolTest, StopWaitsForAServiceStillStarting) {
  ASSERT_TRUE(h_.start(5000, 1500));
  // The service stays START_PENDING for the 1500 ms given as delay_ms in its behaviour.
  const std::string path = h_.make_service("slow", "mode=slow-start\ndelay_ms=1500");
  ASSERT_EQ(sc({"create", "slow", "binPath=", path}).status, 0);
  auto r = sc({"start", "slow"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("START_PENDING"), std::string::npos) << r.out;
  // A client opened directly shows that the manager itself refuses the stop, with
  // cannot-accept-control, while the start is pending.
  platform::svc::ManagerClient direct(std::chrono::seconds(5));
  ASSERT_EQ(direct.open(), 0);
  EXPECT_EQ(direct.control_service("slow", platform::svc::kControlStop), platform::svc::kErrorServiceCannotAcceptCtrl);

  // sc stop must still succeed, by asking again until the service takes it, and must report
  // STOP_PENDING.
  r = sc({"stop", "slow"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("STOP_PENDING"), std::string::npos) << r.out;
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until([&] {
    return sc({"query", "slow"}).out.find("STATE              : 1  STOPPED") != std::string::npos;
  }));
  // Exactly one control-1 event in the service's log shows that the stop reached the service once,
  // not once per attempt.
  EXPECT_EQ(h_.count_events("slow", "control-1"), 1);
}

TEST_F(ScToolTest, NoManagerIsReportedAsOpenSCManagerFailure) {
  // start() is never called here, so there is no manager to reach and opening fails with 1722.
  const auto r = sc({"query", "x"});
  EXPECT_EQ(r.out, "[SC] OpenSCManager FAILED 1722:\n\nThe RPC server is unavailable.\n\n");
  EXPECT_NE(r.status, 0);
}

}  // namespace
