/*
 * Tests the argument vectors against a recording launcher, the reporting of a failed launch
 * through refuse_program, and the real sc tool against a private service manager. Each effect of
 * the real tool is polled for, because launches are not waited for.
 */
#include "editor/common/service_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "editor/common/recording_launcher.h"
#include "platform/svcmgr/test_daemon_harness.h"

namespace {

using operator_common::DetachedLauncher;
using operator_common::RecordingLauncher;
using operator_common::ServiceCommands;
namespace svc = platform::svc;

TEST(ServiceCommands, EachCommandIsLaunchedWithTheNameAsOneArgument) {
  RecordingLauncher launcher;
  ServiceCommands commands(launcher, "/usr/local/bin/sc");
  EXPECT_TRUE(commands.set_restart_policy("srvcZURBEX_1"));
  EXPECT_TRUE(commands.stop("srvcZURBEX_1"));
  EXPECT_TRUE(commands.start("srvc BEX raro"));
  EXPECT_TRUE(commands.remove("srvcZURBEX_1"));
  EXPECT_EQ(launcher.lines(),
            (std::vector<std::string>{
                "/usr/local/bin/sc failure srvcZURBEX_1 reset= 86400 actions= restart/1000/restart/1000/restart/1000",
                "/usr/local/bin/sc stop srvcZURBEX_1", "/usr/local/bin/sc start srvc BEX raro",
                "/usr/local/bin/sc delete srvcZURBEX_1"}));
  // lines() joins with blanks, so only this check shows the name with blanks stayed one argument.
  EXPECT_EQ(launcher.launches[2].args, (std::vector<std::string>{"start", "srvc BEX raro"}));
}

TEST(ServiceCommands, AFailedLaunchIsReported) {
  RecordingLauncher launcher;
  // Every launch of this program returns false.
  launcher.refuse_program = "/nonexistent/sc";
  ServiceCommands commands(launcher, "/nonexistent/sc");
  EXPECT_FALSE(commands.set_restart_policy("srvcZURBEX_1"));
  EXPECT_FALSE(commands.stop("srvcZURBEX_1"));
}

// The real sc against a private service manager: the policy lands, and a
// stop and a start take effect.
TEST(ServiceCommands, TheRealToolChangesAServiceOfTheManager) {
  svc_test::DaemonHarness harness;
  ASSERT_TRUE(harness.start());
  svc::ManagerClient client;
  ASSERT_EQ(client.open(), 0);
  svc::ServiceConfig config;
  config.name = "srvcZURBEX_9";
  config.display_name = "ZURBEX 9";
  config.binary_path = harness.make_service("i9", "mode=run");
  ASSERT_EQ(client.create_service(config), 0);

  DetachedLauncher launcher;
  ServiceCommands commands(launcher, ZUR_BINARY_DIR "/sc");
  ASSERT_TRUE(commands.set_restart_policy("srvcZURBEX_9"));
  // The policy that restart_policy_arguments spells out: three restarts after 1000 ms each and a
  // reset period of 86400 seconds.
  svc::FailureActions expected;
  expected.reset_period_s = 86400;
  expected.actions.assign(3, svc::FailureAction{svc::FailureAction::kRestart, 1000});
  // sc is not waited for, so the configuration is queried repeatedly through wait_until.
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until([&] {
    svc::ServiceConfig now;
    return client.query_config("srvcZURBEX_9", &now) == 0 && now.failure_actions == expected;
  }));

  ASSERT_TRUE(commands.start("srvcZURBEX_9"));
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until(
      [] { return svc_test::DaemonHarness::status_of("srvcZURBEX_9").state == svc::kStateRunning; }));
  ASSERT_TRUE(commands.stop("srvcZURBEX_9"));
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until(
      [] { return svc_test::DaemonHarness::status_of("srvcZURBEX_9").state == svc::kStateStopped; }));
  ASSERT_TRUE(commands.remove("srvcZURBEX_9"));
  // Once the service is deleted, status_of reports a nonzero rc for its name.
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until([] {
    int rc = 0;
    svc_test::DaemonHarness::status_of("srvcZURBEX_9", &rc);
    return rc != 0;
  }));
}

}  // namespace
