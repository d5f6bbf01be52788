// The install/control helpers a program uses on itself, and the dispatcher's
// answer outside the manager.
#include "platform/svcmgr/service_control.h"

#include <gtest/gtest.h>

#include "platform/svcmgr/errors.h"
#include "platform/svcmgr/manager_client.h"
#include "platform/svcmgr/test_daemon_harness.h"

namespace platform::svc {
namespace {

// Runs the test service tool with the connect-back socket variable removed and expects exit status
// 1 and the dispatcher's 1063 text, so start_dispatcher fails at once instead of waiting for a
// manager.
TEST(ServiceDispatcher, FailsAtOnceWhenNotStartedByTheManager) {
  svc_test::DaemonHarness h;  // no manager running; the variables below are unset
  ::unsetenv(kSocketVariable);
  const auto r = h.run_tool("svctestsvc", {}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("dispatcher failed: 1063 The service process could not connect to the service controller."),
            std::string::npos)
      << r.out;
}

// Each test gets a running manager from the harness; quick_ keeps the default bounds of 60 s in
// total and a 100 ms minimum sleep.
class ServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h_.start()); }
  svc_test::DaemonHarness h_;
  WaitOptions quick_;
};

TEST_F(ServiceControlTest, InstallStartStopRemove) {
  const std::string path = h_.make_service("srvcZURBEX_3", "mode=run");
  ASSERT_EQ(install_service("srvcZURBEX_3", path, kStartAuto, {"A", "B"}), kOk);
  // A second install under the same name is refused with kErrorServiceExists rather than replacing
  // the registration.
  EXPECT_EQ(install_service("srvcZURBEX_3", path, kStartAuto, {}), kErrorServiceExists);
  ManagerClient c;
  ASSERT_EQ(c.open(), kOk);
  ServiceConfig config;
  ASSERT_EQ(c.query_config("srvcZURBEX_3", &config), kOk);
  EXPECT_EQ(config.binary_path, path);
  EXPECT_EQ(config.start_type, kStartAuto);
  EXPECT_EQ(config.error_control, kErrorControlIgnore);
  EXPECT_EQ(config.dependencies, (std::vector<std::string>{"A", "B"}));

  ASSERT_EQ(set_start_type("srvcZURBEX_3", kStartDemand), kOk);
  ASSERT_EQ(c.query_config("srvcZURBEX_3", &config), kOk);
  EXPECT_EQ(config.start_type, kStartDemand);

  WaitResult w;
  ASSERT_EQ(start_and_wait("srvcZURBEX_3", quick_, &w), kOk);
  EXPECT_EQ(w.outcome, WaitResult::kReached) << w.message;
  EXPECT_EQ(w.last.state, kStateRunning);
  ASSERT_EQ(stop_and_wait("srvcZURBEX_3", quick_, &w), kOk);
  EXPECT_EQ(w.outcome, WaitResult::kReached) << w.message;
  // Once the service is stopped, another stop is refused with 1062, so stop_and_wait returns that
  // code without waiting.
  EXPECT_EQ(stop_and_wait("srvcZURBEX_3", quick_, &w), kErrorServiceNotActive);

  ASSERT_EQ(start_and_wait("srvcZURBEX_3", quick_, &w), kOk);
  // Removal while running only marks the service for deletion; after the stop below, the name no
  // longer exists.
  ASSERT_EQ(remove_service("srvcZURBEX_3"), kOk);
  EXPECT_EQ(remove_service("srvcZURBEX_3"), kOk);  // already marked: still success
  ASSERT_EQ(stop_and_wait("srvcZURBEX_3", quick_, &w), kOk);
  // The service went away with its stop, so the wait ends on a failed query.
  EXPECT_TRUE(w.outcome == WaitResult::kQueryFailed || w.outcome == WaitResult::kReached) << w.message;
  EXPECT_EQ(remove_service("srvcZURBEX_3"), kErrorServiceDoesNotExist);
}

// The ignore-stop service takes the stop control but keeps reporting RUNNING with an unchanged
// check point, so the second query hits the stall rule well before the 60 s bound.
TEST_F(ServiceControlTest, WaitsEndOnAStalledStateAndWithinTheirBound) {
  const std::string path = h_.make_service("stubborn", "mode=ignore-stop");
  ASSERT_EQ(install_service("stubborn", path, kStartDemand, {}), kOk);
  WaitResult w;
  ASSERT_EQ(start_and_wait("stubborn", quick_, &w), kOk);
  ASSERT_EQ(w.outcome, WaitResult::kReached);
  // It takes the stop but stays RUNNING with no progress: the wait stops asking.
  ASSERT_EQ(stop_and_wait("stubborn", quick_, &w), kOk);
  EXPECT_EQ(w.outcome, WaitResult::kStalled);
  EXPECT_EQ(w.last.state, kStateRunning);
  EXPECT_FALSE(w.message.empty());

  WaitOptions none;
  none.total = std::chrono::milliseconds(0);
  // With a zero total, one query still runs, finds RUNNING, and the loop breaks before sleeping,
  // which gives kTimedOut with 0 in the message.
  w = wait_for_state("stubborn", kStateStopped, none);
  EXPECT_EQ(w.outcome, WaitResult::kTimedOut);
  EXPECT_NE(w.message.find("did not reach STOPPED within 0 seconds"), std::string::npos) << w.message;
}

}  // namespace
}  // namespace platform::svc
