// Process-level tests of the service manager: a real zursvcd on a private
// state directory, the test service program, and the client library.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/svcmgr/errors.h"
#include "platform/svcmgr/manager_client.h"
#include "platform/svcmgr/socket_io.h"
#include "platform/svcmgr/test_daemon_harness.h"

namespace zursvcd {
using namespace platform::svc;
namespace {

// Each test gets a fresh daemon on its own state directory from the harness, and a client opened
// on first use.
class ManagerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h_.start()) << "zursvcd did not come up"; }

  // make_service builds the test service program with the given behaviour text and returns the
  // binary path that is registered.
  int create(const std::string& name, const std::string& behaviour, uint32_t start_type = kStartDemand,
             std::vector<std::string> deps = {}) {
    ServiceConfig c;
    c.name = name;
    c.binary_path = h_.make_service(name, behaviour);
    c.start_type = start_type;
    c.dependencies = std::move(deps);
    return client().create_service(c);
  }
  // Opening the client lazily lets a test drop client_ before stopping or restarting the daemon;
  // the next call then connects anew.
  ManagerClient& client() {
    if (!client_) {
      client_ = std::make_unique<ManagerClient>(std::chrono::seconds(10));
      EXPECT_EQ(client_->open(), kOk);
    }
    return *client_;
  }
  // Polls the service's status until it reaches `state` or `ms` milliseconds pass.
  bool reaches(const std::string& name, uint32_t state, int ms = 5000) {
    return svc_test::DaemonHarness::wait_until([&] { return svc_test::DaemonHarness::status_of(name).state == state; },
                                               ms);
  }
  void set_failure(const std::string& name, uint32_t reset, std::vector<FailureAction> actions) {
    ASSERT_EQ(client().set_failure_actions(name, {reset, std::move(actions)}), kOk);
  }

  svc_test::DaemonHarness h_;
  std::unique_ptr<ManagerClient> client_;
};

TEST_F(ManagerProcessTest, CreateStartQueryStopDelete) {
  // The dependencies are not registered services, yet creation succeeds.
  ASSERT_EQ(create("svcA", "mode=run", kStartDemand, {"Tcpip", "svcB"}), kOk);
  ServiceConfig config;
  // The lookup ignores case but returns the name as it was registered, and the display name
  // defaults to it.
  ASSERT_EQ(client().query_config("SVCA", &config), kOk);  // names compare without case
  EXPECT_EQ(config.name, "svcA");
  EXPECT_EQ(config.display_name, "svcA");
  EXPECT_EQ(config.dependencies, (std::vector<std::string>{"Tcpip", "svcB"}));

  ServiceStatus st;
  ASSERT_EQ(client().start_service("svcA", &st), kOk);
  EXPECT_NE(st.process_id, 0u);
  ASSERT_TRUE(reaches("svcA", kStateRunning));
  st = svc_test::DaemonHarness::status_of("svcA");
  EXPECT_TRUE(st.controls_accepted & kAcceptStop);
  // Started with no arguments, in its own directory (the events file is there).
  EXPECT_EQ(h_.count_events("svcA", "argc-1"), 1);
  EXPECT_EQ(h_.count_events("svcA", "main-svcA"), 1);

  ASSERT_EQ(client().control_service("svcA", kControlInterrogate, &st), kOk);
  EXPECT_EQ(st.state, kStateRunning);
  ASSERT_EQ(client().control_service("svcA", kControlStop, &st), kOk);
  ASSERT_TRUE(reaches("svcA", kStateStopped));
  // The process id is cleared once the service is stopped.
  EXPECT_EQ(svc_test::DaemonHarness::status_of("svcA").process_id, 0u);
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until([&] { return h_.count_events("svcA", "dispatcher-returned") == 1; }));

  ASSERT_EQ(client().delete_service("svcA"), kOk);
  int rc = 0;
  svc_test::DaemonHarness::status_of("svcA", &rc);
  EXPECT_EQ(rc, kErrorServiceDoesNotExist);
}

TEST_F(ManagerProcessTest, RefusalsCarryTheWindowsErrorNumbers) {
  ASSERT_EQ(create("svcA", "mode=run"), kOk);
  // A name differing only in case counts as the same service.
  EXPECT_EQ(create("SvcA", "mode=run"), kErrorServiceExists);
  EXPECT_EQ(client().control_service("svcA", kControlStop), kErrorServiceNotActive);
  EXPECT_EQ(client().start_service("nosuch"), kErrorServiceDoesNotExist);
  EXPECT_EQ(client().delete_service("nosuch"), kErrorServiceDoesNotExist);
  ServiceConfig bad;
  bad.name = "rel";
  bad.binary_path = "bin/Enlace";
  EXPECT_EQ(client().create_service(bad), kErrorInvalidParameter);

  ConfigChange disable;
  disable.start_type = kStartDisabled;
  ASSERT_EQ(client().change_config("svcA", disable), kOk);
  // A disabled service refuses to start until its start type is changed back to demand.
  EXPECT_EQ(client().start_service("svcA"), kErrorServiceDisabled);
  ConfigChange demand;
  demand.start_type = kStartDemand;
  ASSERT_EQ(client().change_config("svcA", demand), kOk);
  ServiceConfig config;
  ASSERT_EQ(client().query_config("svcA", &config), kOk);
  EXPECT_EQ(config.start_type, kStartDemand);

  ASSERT_EQ(client().start_service("svcA"), kOk);
  ASSERT_TRUE(reaches("svcA", kStateRunning));
  EXPECT_EQ(client().start_service("svcA"), kErrorServiceAlreadyRunning);
  // A running service that does not accept pause is refused the control, and the unknown code 77
  // is refused as a parameter error.
  EXPECT_EQ(client().control_service("svcA", kControlPause), kErrorInvalidServiceControl);
  EXPECT_EQ(client().control_service("svcA", 77), kErrorInvalidParameter);
}

TEST_F(ManagerProcessTest, DeletingARunningServiceMarksItAndItGoesWhenItStops) {
  ASSERT_EQ(create("svcA", "mode=run"), kOk);
  ASSERT_EQ(client().start_service("svcA"), kOk);
  ASSERT_TRUE(reaches("svcA", kStateRunning));
  // Deleting a running service only marks it: further deletes, starts and creates under that name
  // are refused, and the entry stays listed with the flag set until it stops.
  ASSERT_EQ(client().delete_service("svcA"), kOk);
  EXPECT_EQ(client().delete_service("svcA"), kErrorServiceMarkedForDelete);
  EXPECT_EQ(client().start_service("svcA"), kErrorServiceMarkedForDelete);
  EXPECT_EQ(create("svcA", "mode=run"), kErrorServiceMarkedForDelete);
  std::vector<ServiceEntry> list;
  ASSERT_EQ(client().list_services("svcA", &list), kOk);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].marked_for_deletion);

  // After the stop, the marked entry is removed, so its status lookup fails with "does not exist".
  ASSERT_EQ(client().control_service("svcA", kControlStop), kOk);
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until([] {
    int rc = 0;
    svc_test::DaemonHarness::status_of("svcA", &rc);
    return rc == kErrorServiceDoesNotExist;
  }));
}

TEST_F(ManagerProcessTest, OnlyRootMayChangeServicesAnyoneMayQuery) {
  // Switching to another user needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  ASSERT_EQ(create("svcA", "mode=run"), kOk);
  const pid_t child = ::fork();
  // The forked child switches to an unprivileged user and exits with a distinct code for each
  // check that fails, from 10 to 17; 0 means every check held.
  if (child == 0) {
    // Plain exit codes tell the parent which check failed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    ManagerClient c(std::chrono::seconds(5));
    if (c.open() != kOk) ::_exit(11);
    ServiceConfig config;
    config.name = "mine";
    config.binary_path = "/bin/true";
    // Changes are refused with access denied, while status queries and listing still work for the
    // unprivileged user.
    if (c.create_service(config) != kErrorAccessDenied) ::_exit(12);
    if (c.start_service("svcA") != kErrorAccessDenied) ::_exit(13);
    if (c.delete_service("svcA") != kErrorAccessDenied) ::_exit(14);
    if (c.set_failure_actions("svcA", {}) != kErrorAccessDenied) ::_exit(15);
    ServiceStatus st;
    if (c.query_status("svcA", &st) != kOk) ::_exit(16);
    std::vector<ServiceEntry> list;
    if (c.list_services("%", &list) != kOk || list.size() != 1) ::_exit(17);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  int rc = 0;
  svc_test::DaemonHarness::status_of("svcA", &rc);
  // The refused delete left the service in place.
  EXPECT_EQ(rc, kOk);  // still there
}

TEST_F(ManagerProcessTest, AProcessThatNeverConnectsBackIsKilledAndTheStartFails) {
  ASSERT_EQ(create("svcA", "mode=never-connect"), kOk);
  // A process that never connects back makes the start fail with the request timeout, and it is
  // left stopped with no process id.
  EXPECT_EQ(client().start_service("svcA"), kErrorServiceRequestTimeout);
  ServiceStatus st = svc_test::DaemonHarness::status_of("svcA");
  EXPECT_EQ(st.state, kStateStopped);
  EXPECT_EQ(st.process_id, 0u);
  ASSERT_EQ(h_.count_events("svcA", "process"), 1);
  // The killed process does not stay behind.
  std::string line = h_.events("svcA");
  // The events line holds the process id after its first blank.
  const pid_t pid = std::atoi(line.substr(line.find(' ') + 1).c_str());
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until([&] { return !svc_test::DaemonHarness::process_alive(pid); }));
}

TEST_F(ManagerProcessTest, AProcessThatDiesBeforeConnectingFailsTheStartAndIsNoFailureToRestart) {
  ASSERT_EQ(create("svcA", "mode=exit-before-connect"), kOk);
  // A restart action is set, yet a process that dies before connecting only fails the start, and
  // the 300 ms wait leaves time for a wrongful restart to show.
  set_failure("svcA", 86400, {{FailureAction::kRestart, 10}});
  EXPECT_EQ(client().start_service("svcA"), kErrorServiceRequestTimeout);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(h_.count_events("svcA", "process"), 1);
}

TEST_F(ManagerProcessTest, RestartPolicyRestartsOncePerActionAndNoMore) {
  ASSERT_EQ(create("svcA", "mode=crash-after-ms\ndelay_ms=50"), kOk);
  // Two restart actions give one first run plus two restarts, three processes in all; the final
  // exit code records the abort.
  set_failure("svcA", 86400, {{FailureAction::kRestart, 20}, {FailureAction::kRestart, 20}});
  ASSERT_EQ(client().start_service("svcA"), kOk);
  // First run plus one restart per action, then the service stays stopped.
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until([&] { return h_.count_events("svcA", "process") == 3; }));
  ASSERT_TRUE(reaches("svcA", kStateStopped));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(h_.count_events("svcA", "process"), 3);
  EXPECT_EQ(svc_test::DaemonHarness::status_of("svcA").win32_exit_code, static_cast<uint32_t>(kErrorProcessAborted));
}

TEST_F(ManagerProcessTest, FailureCountIsForgottenAfterTheResetPeriod) {
  // One restart action; each run lasts longer than the one-second reset
  // period, so every failure counts as a first one and restarts again.
  ASSERT_EQ(create("svcA", "mode=crash-after-ms\ndelay_ms=1100"), kOk);
  // With a reset period of 1 and runs of 1100 ms, the failure count is forgotten between crashes,
  // so the single restart action fires every time.
  set_failure("svcA", 1, {{FailureAction::kRestart, 10}});
  ASSERT_EQ(client().start_service("svcA"), kOk);
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until([&] { return h_.count_events("svcA", "process") >= 3; }, 8000));
}

// Reporting STOPPED on the stop control is no failure, so no restart follows.
TEST_F(ManagerProcessTest, OnlyAnEndWithoutStoppedIsAFailure) {
  ASSERT_EQ(create("svcA", "mode=run"), kOk);
  set_failure("svcA", 86400, {{FailureAction::kRestart, 10}});
  ASSERT_EQ(client().start_service("svcA"), kOk);
  ASSERT_TRUE(reaches("svcA", kStateRunning));
  ASSERT_EQ(client().control_service("svcA", kControlStop), kOk);
  ASSERT_TRUE(reaches("svcA", kStateStopped));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(h_.count_events("svcA", "process"), 1);

  // Now it ends on the stop control without reporting STOPPED: restarted.
  h_.set_behaviour("svcA", "mode=exit-on-stop");
  // With exit-on-stop, the process ends without reporting STOPPED; that counts as a failure, so
  // the third process event is the restart.
  ASSERT_EQ(client().start_service("svcA"), kOk);
  ASSERT_TRUE(reaches("svcA", kStateRunning));
  // The result is ignored because the process exits while taking the control.
  client().control_service("svcA", kControlStop);
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until([&] { return h_.count_events("svcA", "process") == 3; }));
}

// Creation alone does not start an auto-start service; only the manager restart starts the auto
// and system ones, and demand3 stays stopped.
TEST_F(ManagerProcessTest, AutoStartServicesStartWithTheManager) {
  ASSERT_EQ(create("auto2", "mode=run", kStartAuto), kOk);
  ASSERT_EQ(create("system1", "mode=run", kStartSystem), kOk);
  ASSERT_EQ(create("demand3", "mode=run", kStartDemand), kOk);
  EXPECT_EQ(h_.count_events("auto2", "process"), 0);
  client_.reset();
  // The stop returns the daemon's exit code, which is 0 after an orderly shutdown.
  ASSERT_EQ(h_.stop(), 0);
  ASSERT_TRUE(h_.start());
  EXPECT_TRUE(reaches("auto2", kStateRunning));
  EXPECT_TRUE(reaches("system1", kStateRunning));
  EXPECT_EQ(svc_test::DaemonHarness::status_of("demand3").state, kStateStopped);
}

TEST_F(ManagerProcessTest, StoppingTheManagerStopsItsServicesAndLeavesNoProcess) {
  ASSERT_EQ(create("polite", "mode=run"), kOk);
  ASSERT_EQ(create("stubborn", "mode=ignore-stop"), kOk);
  ServiceStatus a, b;
  ASSERT_EQ(client().start_service("polite", &a), kOk);
  ASSERT_EQ(client().start_service("stubborn", &b), kOk);
  ASSERT_TRUE(reaches("polite", kStateRunning));
  ASSERT_TRUE(reaches("stubborn", kStateRunning));
  // The client is dropped before the manager goes away.
  client_.reset();
  EXPECT_EQ(h_.stop(), 0);
  // The polite service stops through its handler, while the stubborn one takes the control,
  // ignores it and is killed; neither process survives.
  EXPECT_EQ(h_.count_events("polite", "stopped"), 1);      // stopped through its handler
  EXPECT_EQ(h_.count_events("stubborn", "control-1"), 1);  // asked, ignored it, then killed
  EXPECT_FALSE(svc_test::DaemonHarness::process_alive(static_cast<pid_t>(a.process_id)));
  EXPECT_FALSE(svc_test::DaemonHarness::process_alive(static_cast<pid_t>(b.process_id)));
}

TEST_F(ManagerProcessTest, ARestartedManagerAdoptsTheServiceThatStillRuns) {
  ASSERT_EQ(create("svcA", "mode=run"), kOk);
  ServiceStatus st;
  ASSERT_EQ(client().start_service("svcA", &st), kOk);
  ASSERT_TRUE(reaches("svcA", kStateRunning));
  client_.reset();
  // The daemon is ended without its orderly shutdown, so the service process keeps running.
  h_.crash();
  ASSERT_TRUE(svc_test::DaemonHarness::process_alive(static_cast<pid_t>(st.process_id)));
  ASSERT_TRUE(h_.start());
  ServiceStatus again = svc_test::DaemonHarness::status_of("svcA");
  EXPECT_EQ(again.state, kStateRunning);
  // The restarted manager reports the same process as still running.
  EXPECT_EQ(again.process_id, st.process_id);
  // Its dispatcher reconnects, so the stop control reaches its handler.
  EXPECT_TRUE(
      svc_test::DaemonHarness::wait_until([&] { return client().control_service("svcA", kControlStop) == kOk; }));
  EXPECT_TRUE(reaches("svcA", kStateStopped));
  EXPECT_EQ(h_.count_events("svcA", "stopped"), 1);
  // A single process event shows no second process was started.
  EXPECT_EQ(h_.count_events("svcA", "process"), 1);
}

TEST_F(ManagerProcessTest, GarbageAndOversizedRequestsDoNotHurtTheManager) {
  LineChannel raw(connect_unix(manager_socket_path()));
  ASSERT_TRUE(raw.is_open());
  const std::string junk = "== not a request\nFROB name=x\n";
  ASSERT_EQ(::send(raw.fd(), junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
  // One ERR with code 87 arrives for each of the two malformed lines, and the connection stays
  // open.
  for (int i = 0; i < 2; ++i) {
    Message reply;
    ASSERT_EQ(raw.receive(&reply, Clock::now() + std::chrono::seconds(5)), 1);
    EXPECT_EQ(reply.verb, "ERR");
    EXPECT_EQ(reply.get("code"), "87");
  }
  // A line longer than any request: the manager hangs up on that client.
  const std::string huge(kMaxLineBytes + 10000, 'x');
  ::send(raw.fd(), huge.data(), huge.size(), MSG_NOSIGNAL);
  Message reply;
  // The oversized line makes the manager close the connection, so receive reports -1.
  EXPECT_EQ(raw.receive(&reply, Clock::now() + std::chrono::seconds(5)), -1);
  // A stranger cannot pose as a service process.
  LineChannel fake(connect_unix(manager_socket_path()));
  ASSERT_EQ(create("svcA", "mode=run"), kOk);
  // A HELLO with a guessed token is refused with code 5, and the manager still lists exactly the
  // one service afterwards.
  Message hello;
  hello.verb = "HELLO";
  hello.set("name", "svcA");
  hello.set("token", "guess");
  ASSERT_TRUE(fake.send(hello, Clock::now() + std::chrono::seconds(5)));
  ASSERT_EQ(fake.receive(&reply, Clock::now() + std::chrono::seconds(5)), 1);
  EXPECT_EQ(reply.verb, "ERR");
  EXPECT_EQ(reply.get("code"), "5");
  std::vector<ServiceEntry> list;
  EXPECT_EQ(client().list_services("%", &list), kOk);
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace zursvcd
