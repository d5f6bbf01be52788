// Process-level tests of what a local user cannot do to zursvcd: have root
// run a planted service through the state directory, starve the daemon of
// connections, make it buffer answers without bound, keep root's stop from a
// service, forge lines of its log, or have it start a program that others
// can change. A real daemon on a private directory; the tests run as root
// and act as other users from forked children.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/svcmgr/errors.h"
#include "platform/svcmgr/manager_client.h"
#include "platform/svcmgr/socket_io.h"
#include "platform/svcmgr/test_daemon_harness.h"
#include "tests/child_process.h"
#include "tools/zursvcd/registry_file.h"

namespace zursvcd {
using namespace platform::svc;
namespace {

using Harness = svc_test::DaemonHarness;
using namespace std::chrono_literals;

// The unprivileged account used throughout, both as the owner of spoiled files and as a client
// identity; the expected refusal texts name it as "uid 65534".
constexpr uid_t kNobody = 65534;

// Only the effective uid counts: tests that chown files or switch users skip unless it is 0.
bool is_root() { return ::geteuid() == 0; }

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Runs `body` as user `uid` in a child process; its exit status comes from
// exit_status. Call from the test's only thread.
pid_t fork_as(uid_t uid, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Supplementary groups are dropped first and setgid comes before setuid, because once the uid
    // is no longer root the gid can no longer be changed. Any failure exits 255, which is kept
    // apart from body's own results. When uid already equals the effective uid (the root case),
    // nothing is switched.
    if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(255);
    ::_exit(body());
  }
  // Only the parent reaches this line; the child always leaves through _exit.
  return child;
}

// The exit status of a child of fork_as, or -1; waits 20 s at most.
int exit_status(pid_t child) {
  int status = 0;
  // Polling with WNOHANG through wait_until keeps a hung child from stalling the test. On timeout
  // the child is killed and then reaped, so no zombie is left behind.
  if (!Harness::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20000)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  // A child ended by a signal also gives -1, the same as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a user may connect and list: 0 served, 1 refused.
int probe_as(uid_t uid) {
  // Gives 0 only when both the connect and a list request succeed. A refusal at either step gives
  // 1.
  return Harness::as_user(uid, [] {
    ManagerClient c(5s);
    std::vector<ServiceEntry> entries;
    return c.open() == kOk && c.list_services("%", &entries) == kOk ? 0 : 1;
  });
}

// A child process that, as user `uid`, opens `count` connections to the
// manager, checks each is served, and holds them until destroyed.
class HeldConnections {
 public:
  // ready_ carries one byte, the count of served connections, from child to parent. release_ keeps
  // the child blocked until the destructor writes to it.
  HeldConnections(uid_t uid, int count) {
    // If a pipe cannot be made, no child is forked and pid_ stays -1. served() then times out and
    // reports -1.
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    // The child keeps only the writing end of ready_ and the reading end of release_.
    if (pid_ == 0) {
      ::close(ready_[0]);
      ::close(release_[1]);
      // Exiting here writes no byte, so the parent's read sees end of file and served() returns
      // -1.
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(1);
      // The clients live in this vector until _exit, which keeps every connection open while the
      // parent probes.
      std::vector<std::unique_ptr<ManagerClient>> held;
      // The count travels as a single char, so it holds at most 127. The tests hold 2 at most.
      char served = 0;
      for (int i = 0; i < count; ++i) {
        held.push_back(std::make_unique<ManagerClient>(5s));
        std::vector<ServiceEntry> entries;
        // A connection counts as served only if the list also succeeds. A refused connection is
        // still kept in held.
        if (held.back()->open() == kOk && held.back()->list_services("%", &entries) == kOk) ++served;
      }
      if (::write(ready_[1], &served, 1) != 1) ::_exit(1);
      char done;
      // Blocks until the destructor's byte arrives or every writing end is closed. An interrupted
      // read is retried.
      while (::read(release_[0], &done, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready_[1]);
    ::close(release_[0]);
  }
  ~HeldConnections() {
    // A byte rather than the end of the pipe: later children hold copies of
    // its writing end.
    const char go = 1;
    // The byte wakes the child. If it cannot be written, the child is killed instead, so the
    // waitpid below cannot block forever.
    if (::write(release_[1], &go, 1) != 1) ::kill(pid_, SIGKILL);
    ::close(release_[1]);
    ::close(ready_[0]);
    // Reaping here means the child, and so its connections, is gone before the next case starts
    // its harness.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // How many of its connections were served; -1 when it did not say in time.
  int served() {
    // Waits up to 10 s for the child's one byte.
    pollfd p{ready_[0], POLLIN, 0};
    char n = -1;
    // Both a timeout and an end of file without a byte give -1.
    if (::poll(&p, 1, 10000) != 1 || ::read(ready_[0], &n, 1) != 1) return -1;
    return n;
  }

 private:
  // -1 means no child was forked.
  pid_t pid_ = -1;
  // Child to parent: the served count.
  int ready_[2] = {-1, -1};
  // Parent to child: permission to exit.
  int release_[2] = {-1, -1};
};

// --- the state directory ---------------------------------------------------

// A registry with an auto-start service whose program leaves a mark when it
// runs: what an attacker would plant.
void plant_registry(const std::string& registry, const std::string& program, const std::string& mark) {
  // The script writes the output of id to mark, so the mark file exists only if the program ran.
  std::ofstream(program) << "#!/bin/sh\nid > '" << mark << "'\n";
  ::chmod(program.c_str(), 0755);
  RegistryRecord r;
  r.config.name = "planted";
  r.config.display_name = "planted";
  // The program path is stored wrapped in double quotes.
  r.config.binary_path = "\"" + program + "\"";
  // An auto-start service would run as soon as a daemon accepted this registry at startup.
  r.config.start_type = kStartAuto;
  // A failing ASSERT here returns only from this helper; the calling test goes on.
  ASSERT_TRUE(save_registry(registry, {r}));
}

TEST(DaemonStateDirectory, AStateDirectoryOrRegistryOthersCouldHaveWrittenIsRefused) {
  if (!is_root()) GTEST_SKIP() << "needs root to give files to another user";
  // The two stderr prefixes tell a refused directory apart from a refused registry.
  const char* kDirectory = "state directory refused: ";
  const char* kRegistry = "registry not loaded, left untouched: ";
  // Each spoil changes exactly one property of a root-owned 0700 directory that holds a valid
  // registry.
  const struct {
    const char* what;
    std::function<void(const std::string& state)> spoil;
    const char* refusal;
    const char* reason;
  } cases[] = {
      {"directory of another user", [](const std::string& s) { ASSERT_EQ(::chown(s.c_str(), kNobody, kNobody), 0); },
       kDirectory, "belongs to uid 65534"},
      {"group-writable directory", [](const std::string& s) { ASSERT_EQ(::chmod(s.c_str(), 0770), 0); }, kDirectory,
       "writable by its group (mode 0770)"},
      {"directory writable by others", [](const std::string& s) { ASSERT_EQ(::chmod(s.c_str(), 0733), 0); }, kDirectory,
       "writable by others (mode 0733)"},
      {"symbolic link to a directory",
       [](const std::string& s) {
         // The real directory moves aside and a link to it takes its name. The contents stay
         // identical, so only the link can cause the refusal.
         ASSERT_EQ(::rename(s.c_str(), (s + ".real").c_str()), 0);
         ASSERT_EQ(::symlink((s + ".real").c_str(), s.c_str()), 0);
       },
       kDirectory, "is a symbolic link"},
      {"registry of another user",
       [](const std::string& s) { ASSERT_EQ(::chown((s + "/registry").c_str(), kNobody, kNobody), 0); }, kRegistry,
       "belongs to uid 65534"},
      {"registry open to others", [](const std::string& s) { ASSERT_EQ(::chmod((s + "/registry").c_str(), 0644), 0); },
       kRegistry, "open to group or others (mode 0644)"},
      {"registry as a symbolic link",
       [](const std::string& s) {
         // Same for the registry: the file is moved, and a link to it takes its place.
         ASSERT_EQ(::rename((s + "/registry").c_str(), (s + "/elsewhere").c_str()), 0);
         ASSERT_EQ(::symlink((s + "/elsewhere").c_str(), (s + "/registry").c_str()), 0);
       },
       kRegistry, "is a symbolic link"},
  };
  // Each case gets a fresh harness and directory, so spoils never accumulate.
  for (const auto& c : cases) {
    Harness h;
    const std::string state = h.dir() + "/state";
    // 0700 and owned by root is the baseline that the next test shows is accepted.
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    const std::string mark = h.dir() + "/ran";
    // The registry is planted before spoiling, so the registry cases have a file to chown, chmod
    // or move.
    plant_registry(state + "/registry", h.dir() + "/planted.sh", mark);
    c.spoil(state);
    // The daemon is started directly rather than through the harness, because it is expected to
    // exit at once.
    ChildProcess daemon;
    ASSERT_TRUE(daemon.start(ZUR_BINARY_DIR "/zursvcd", {"--dir", state}));
    // Exit status 1 within 10 s means it refused at startup instead of serving.
    EXPECT_EQ(daemon.wait(10s), 1) << c.what;
    EXPECT_NE(daemon.err().find(c.refusal), std::string::npos) << c.what << ": " << daemon.err();
    EXPECT_NE(daemon.err().find(c.reason), std::string::npos) << c.what << ": " << daemon.err();
    // The pause gives a planted program that had been started time to write its mark before the
    // check.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(file_exists(mark)) << c.what << ": the planted service ran";
  }
}

// Runs as any user: nothing here changes owners.
TEST(DaemonStateDirectory, APrivateDirectoryIsUsedAndAMissingOneIsCreatedReachableByName) {
  const struct {
    const char* what;
    std::function<std::string(const std::string& base)> make;
    mode_t mode;
  } cases[] = {
      {"fresh from mkdtemp",
       [](const std::string& base) {
         std::string tmpl = base + "/fresh_XXXXXX";
         // mkdtemp creates the directory with mode 0700, which must be kept as it is.
         return std::string(::mkdtemp(tmpl.data()));
       },
       0700},
      {"missing", [](const std::string& base) { return base + "/new/state"; }, 0711},
  };
  for (const auto& c : cases) {
    Harness h;
    const std::string state = c.make(h.dir());
    // The state directory must be set before start.
    h.set_state_dir(state);
    ASSERT_TRUE(h.start()) << c.what << "\n" << h.log();
    struct stat st {};
    // lstat is used so that a symbolic link would be seen as one and not followed.
    ASSERT_EQ(::lstat(state.c_str(), &st), 0) << c.what;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
    ASSERT_EQ(::lstat((state + "/registry").c_str(), &st), 0) << c.what;
    // In both cases the registry the daemon writes is 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
  }
}

// --- connections -----------------------------------------------------------

TEST(DaemonConnections, RootAndServicesAreServedWhileUnprivilegedUsersHoldTheirLimits) {
  if (!is_root()) GTEST_SKIP() << "needs root to act as other users";
  const struct {
    const char* what;
    // With limits of 3 in all and 2 per user: in case one, nobody holds its 2, so its third probe
    // is refused, while 65533 gets the third slot. In case two, 2 + 1 = 3 fills every slot, so all
    // three probes are refused.
    std::vector<std::pair<uid_t, int>> holders;  // user, connections held
    std::vector<std::pair<uid_t, bool>> probes;  // user, served
  } cases[] = {
      {"one user at its own limit", {{kNobody, 2}}, {{kNobody, false}, {65533, true}}},
      {"unprivileged users at their common limit",
       {{kNobody, 2}, {65533, 1}},
       {{65532, false}, {kNobody, false}, {65533, false}}},
  };
  for (const auto& c : cases) {
    Harness h;
    // Sets a limit of 3 clients in all and 2 per user.
    ASSERT_TRUE(h.start(1500, 1500, {"--max-clients", "3", "--max-clients-per-user", "2"}));
    {
      // Setup runs in its own block, so its connection is closed before the holders count their
      // slots.
      ManagerClient setup(10s);
      ASSERT_EQ(setup.open(), kOk);
      ServiceConfig svc;
      svc.name = "svcA";
      svc.binary_path = h.make_service("svcA", "mode=run");
      ASSERT_EQ(setup.create_service(svc), kOk);
      svc.name = "crashy";
      // crashy crashes 100 ms after starting. The restart action below has the manager start it
      // again.
      svc.binary_path = h.make_service("crashy", "mode=crash-after-ms\ndelay_ms=100");
      ASSERT_EQ(setup.create_service(svc), kOk);
      ASSERT_EQ(setup.set_failure_actions("crashy", {86400, {{FailureAction::kRestart, 50}}}), kOk);
    }

    std::vector<std::unique_ptr<HeldConnections>> holders;
    for (const auto& [uid, count] : c.holders) {
      holders.push_back(std::make_unique<HeldConnections>(uid, count));
      // Every held connection must be served before the probes run.
      EXPECT_EQ(holders.back()->served(), count) << c.what;
    }
    for (const auto& [uid, served] : c.probes) {
      // The probes run while the holders still keep their connections open.
      EXPECT_EQ(probe_as(uid), served ? 0 : 1) << c.what << ": uid " << uid;
    }
    // Root's queries and changes, a service's connect-back and a failure
    // restart all go through.
    ManagerClient admin(10s);
    ASSERT_EQ(admin.open(), kOk) << c.what;
    ServiceStatus st;
    EXPECT_EQ(admin.query_status("svcA", &st), kOk) << c.what;
    EXPECT_EQ(admin.start_service("svcA", &st), kOk) << c.what;
    EXPECT_TRUE(Harness::wait_until([] { return Harness::status_of("svcA").state == kStateRunning; })) << c.what;
    EXPECT_EQ(admin.control_service("svcA", kControlStop), kOk) << c.what;
    EXPECT_EQ(admin.start_service("crashy", &st), kOk) << c.what;
    // Two process events mean the first start plus one restart. Two main-crashy events mean the
    // restarted process also got through to connect back.
    EXPECT_TRUE(Harness::wait_until([&] { return h.count_events("crashy", "process") == 2; })) << c.what;
    EXPECT_TRUE(Harness::wait_until([&] { return h.count_events("crashy", "main-crashy") == 2; }))
        << c.what << ": the restarted process did not connect back";
    // Refusals are logged, but a burst of them as one line.
    std::istringstream log(h.log());
    int refusal_lines = 0;
    // Case two refuses three probes yet expects one line. Case one refuses one probe.
    for (std::string line; std::getline(log, line);) refusal_lines += line.find(") refused: ") != std::string::npos;
    EXPECT_EQ(refusal_lines, 1) << c.what << "\n" << h.log();
  }
}

TEST(DaemonConnections, AClientThatDoesNotReadItsAnswersStopsBeingReadAndLosesNothing) {
  Harness h;
  ASSERT_TRUE(h.start());
  constexpr int kServices = 50;
  {
    ManagerClient admin(10s);
    ASSERT_EQ(admin.open(), kOk);
    ServiceConfig svc;
    // Each path is over 3000 characters, so each LIST answer carries 50 long items.
    svc.binary_path = "\"/opt/" + std::string(3000, 'p') + "\"";  // long items: large answers
    for (int i = 0; i < kServices; ++i) {
      svc.name = "svc" + std::to_string(i);
      ASSERT_EQ(admin.create_service(svc), kOk);
    }
  }
  // A raw socket rather than ManagerClient, so the test decides when to read.
  const int fd = connect_unix(manager_socket_path());
  ASSERT_GE(fd, 0);
  // A small, non-blocking send buffer makes send fail with EAGAIN soon after the daemon stops
  // reading, instead of blocking.
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Each request a large line, each answer every service: sent without
  // reading, they would make the daemon hold about 200 KB per request.
  const std::string request = "LIST pattern=%25 pad=" + std::string(16000, 'x') + "\n";
  // A cap of 300 ends the loop if the daemon never stops reading; stalled then stays false and the
  // expectation below fails.
  constexpr int kMaxRequests = 300;
  int requests = 0;
  // A request can be split across sends; offset keeps the position in it.
  size_t offset = 0;  // of the request being written
  bool stalled = false;
  while (requests < kMaxRequests && !stalled) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // test.
    const ssize_t n = ::send(fd, request.data() + offset, request.size() - offset, MSG_NOSIGNAL);
    if (n > 0) {
      offset += static_cast<size_t>(n);
      if (offset == request.size()) {
        ++requests;
        offset = 0;
      }
      continue;
    }
    // A return of 0, or any errno other than would-block, means the daemon closed the connection.
    ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "the daemon hung up: " << std::strerror(errno);
    pollfd p{fd, POLLOUT, 0};
    // Stalled means the socket stayed unwritable for a full 500 ms.
    stalled = ::poll(&p, 1, 500) == 0;
  }
  EXPECT_TRUE(stalled) << "the daemon took " << requests << " requests without their answers being read";
  // Others are served meanwhile.
  int rc = -1;
  // status_of opens its own connection; kOk shows the daemon still serves others while this client
  // stays unread.
  Harness::status_of("svc1", &rc);
  EXPECT_EQ(rc, kOk);
  // Now read: every request is answered in full, the one cut short included
  // once its rest is written.
  const int expected = requests + (offset > 0 ? 1 : 0);
  std::string in;
  int items = 0, done = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (done < expected && std::chrono::steady_clock::now() < deadline) {
    // POLLOUT is asked for only while part of a request is still unsent.
    pollfd p{fd, static_cast<short>(POLLIN | (offset > 0 ? POLLOUT : 0)), 0};
    ASSERT_GE(::poll(&p, 1, 1000), 0);
    if ((p.revents & POLLOUT) && offset > 0) {
      const ssize_t n = ::send(fd, request.data() + offset, request.size() - offset, MSG_NOSIGNAL);
      // send never takes more than what remains, so offset + n is at most the request size. The
      // modulo turns a finished request back into offset 0.
      if (n > 0) offset = (offset + static_cast<size_t>(n)) % request.size();
    }
    if (p.revents & POLLIN) {
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      ASSERT_GT(n, 0) << "the daemon hung up";
      in.append(buf, static_cast<size_t>(n));
      size_t nl;
      // Only complete lines are consumed; a partial line waits in `in` for the next recv.
      while ((nl = in.find('\n')) != std::string::npos) {
        items += in.compare(0, 5, "ITEM ") == 0 ? 1 : 0;
        // Only a line that is exactly "OK" counts as the end of an answer.
        done += in.compare(0, nl, "OK") == 0 ? 1 : 0;
        in.erase(0, nl + 1);
      }
    }
  }
  ::close(fd);
  EXPECT_EQ(done, expected);
  // Nothing may be dropped while the client was stalled: 13 answers must bring 650 items.
  EXPECT_EQ(items, expected * kServices);
}

// --- controls --------------------------------------------------------------

TEST(DaemonControls, AFloodOfInterrogationsCannotMakeRootsStopFail) {
  if (!is_root()) GTEST_SKIP() << "needs root to act as another user";
  const struct {
    const char* what;
    uid_t flooder;
  } cases[] = {{"unprivileged flood", kNobody}, {"root's own interrogations in flight", 0}};
  for (const auto& c : cases) {
    Harness h;
    ASSERT_TRUE(h.start(5000, 1500));
    ManagerClient admin(15s);
    ASSERT_EQ(admin.open(), kOk);
    ServiceConfig svc;
    svc.name = "busy";
    // Each control the service takes keeps the control channel busy 100 ms.
    svc.binary_path = h.make_service("busy", "mode=slow-controls\ndelay_ms=100");
    ASSERT_EQ(admin.create_service(svc), kOk);
    ASSERT_EQ(admin.start_service("busy"), kOk);
    ASSERT_TRUE(Harness::wait_until([] { return Harness::status_of("busy").state == kStateRunning; }));

    // Three processes interrogate until the service is gone; any other
    // answer fails them.
    std::vector<pid_t> flooders;
    // Each flooder interrogates for up to 10 s while it gets kOk. It exits 0 only if the loop ends
    // with kErrorServiceNotActive, so both a timeout and any other error give 2.
    for (int i = 0; i < 3; ++i) {
      flooders.push_back(fork_as(c.flooder, [] {
        ManagerClient f(10s);
        if (f.open() != kOk) return 1;
        const auto end = std::chrono::steady_clock::now() + 10s;
        int rc = kOk;
        while (std::chrono::steady_clock::now() < end && rc == kOk) rc = f.control_service("busy", kControlInterrogate);
        return rc == kErrorServiceNotActive ? 0 : 2;
      }));
    }
    // The pause lets the flooders connect and fill the control channel before the stop is sent.
    std::this_thread::sleep_for(300ms);
    // At 100 ms per control, the stop queues behind the interrogations and must still succeed.
    EXPECT_EQ(admin.control_service("busy", kControlStop), kOk) << c.what;
    EXPECT_TRUE(Harness::wait_until([] { return Harness::status_of("busy").state == kStateStopped; })) << c.what;
    // Each flooder has to see the service go inactive within its 10 s.
    for (pid_t f : flooders) EXPECT_EQ(exit_status(f), 0) << c.what << "\n" << h.log();
  }
}

// --- the log ---------------------------------------------------------------

TEST(DaemonLogLines, NamesFromRequestsCannotForgeLines) {
  if (!is_root()) GTEST_SKIP() << "needs root to act as another user";
  Harness h;
  ASSERT_TRUE(h.start());
  // Text shaped like a log line, placed after a line break in a name.
  const std::string forged = "FORGED 2026-01-01 00:00:00 zursvcd info: created root_shell";
  const struct {
    const char* what;
    std::function<void()> send;
    const char* logged;
  } cases[] = {
      {"unprivileged change",
       [&] {
         EXPECT_EQ(Harness::as_user(kNobody,
                                    [&] {
                                      ManagerClient c(5s);
                                      if (c.open() != kOk) return 1;
                                      // The delete must be refused, and the refusal logged with
                                      // the newline written as the four characters \x0a.
                                      return c.delete_service("x\n" + forged) == kErrorAccessDenied ? 0 : 2;
                                    }),
                   0);
       },
       "DELETE of x\\x0aFORGED"},
      {"false dispatcher",
       [&] {
         // A raw channel announces itself as a dispatcher with a made-up token and a name holding
         // CR and LF.
         LineChannel raw(connect_unix(manager_socket_path()));
         Message hello;
         hello.verb = "HELLO";
         hello.set("name", "y\r\n" + forged);
         hello.set("token", "guess");
         ASSERT_TRUE(raw.send(hello, Clock::now() + 5s));
         Message reply;
         // 1 means some reply arrived, whatever it says.
         ASSERT_EQ(raw.receive(&reply, Clock::now() + 5s), 1);
       },
       "dispatcher for y\\x0d\\x0aFORGED"},
  };
  for (const auto& c : cases) {
    c.send();
    // Waits up to 2 s for the escaped form to reach the log.
    EXPECT_TRUE(Harness::wait_until([&] { return h.log().find(c.logged) != std::string::npos; }, 2000))
        << c.what << "\n"
        << h.log();
  }
  std::istringstream lines(h.log());
  std::string line;
  while (std::getline(lines, line)) EXPECT_NE(line.rfind("FORGED", 0), 0u) << line;
}

// --- service programs and accounts -------------------------------------------

TEST(DaemonServicePrograms, AProgramOthersCanChangeIsNotStarted) {
  if (!is_root()) GTEST_SKIP() << "needs root to give files to another user";
  const struct {
    const char* what;
    std::function<void(const std::string& bin)> spoil;
    const char* reason;
  } cases[] = {
      {"program writable by others",
       [](const std::string& bin) { ASSERT_EQ(::chmod((bin + "/svctestsvc").c_str(), 0777), 0); },
       "svctestsvc is writable by others (mode 0777)"},
      {"folder writable by others", [](const std::string& bin) { ASSERT_EQ(::chmod(bin.c_str(), 0777), 0); },
       "bin is writable by others (mode 0777)"},
      {"program of another user",
       [](const std::string& bin) { ASSERT_EQ(::chown((bin + "/svctestsvc").c_str(), kNobody, kNobody), 0); },
       "svctestsvc belongs to uid 65534"},
  };
  for (const auto& c : cases) {
    Harness h;
    ASSERT_TRUE(h.start());
    // The bin folder is the one make_service creates for svcA.
    const std::string bin = h.dir() + "/svcA/bin";
    h.make_service("svcA", "mode=run");
    // A copy of its own rather than the link to the build's program.
    ASSERT_EQ(::unlink((bin + "/svctestsvc").c_str()), 0);
    // The copy is the test's own file, so its mode and owner can change without touching the
    // build's program.
    std::filesystem::copy_file(ZUR_BINARY_DIR "/svctestsvc", bin + "/svctestsvc");
    ASSERT_EQ(h.run_tool("sc", {"create", "svcA", "binPath=", bin + "/svctestsvc"}).status, 0);
    // The spoil comes after create, so create succeeds and the check has to happen at start.
    c.spoil(bin);
    const auto r = h.run_tool("sc", {"start", "svcA"});
    // sc exits with the access-denied code.
    EXPECT_EQ(r.status, kErrorAccessDenied) << c.what;
    EXPECT_NE(r.out.find("[SC] StartService FAILED 5:\n\nAccess is denied.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.what << ": " << r.out;
    EXPECT_NE(h.log().find(std::string("refused to start svcA: ")), std::string::npos) << h.log();
    // No process event means no process was ever started.
    EXPECT_EQ(h.count_events("svcA", "process"), 0) << c.what;
  }
}

TEST(DaemonServicePrograms, AServiceRunsAsTheUserItIsConfiguredFor) {
  if (!is_root()) GTEST_SKIP() << "needs root to run a service as another user";
  Harness h;
  ASSERT_TRUE(h.start());
  const std::string path = h.make_service("svcU", "mode=run");
  // A copy of its own: the build's folders need not be open to the user.
  const std::string bin = h.dir() + "/svcU/bin";
  ASSERT_EQ(::unlink((bin + "/svctestsvc").c_str()), 0);
  std::filesystem::copy_file(ZUR_BINARY_DIR "/svctestsvc", bin + "/svctestsvc");
  // The service may record its events, nothing more.
  const std::string events = bin + "/events";
  // The events file is created empty and then given to nobody, so the service running as that user
  // can append to it.
  std::ofstream(events).flush();
  ASSERT_EQ(::chown(events.c_str(), kNobody, kNobody), 0);
  auto sc = [&](const std::vector<std::string>& args) { return h.run_tool("sc", args); };

  const struct {
    const char* what;
    std::vector<std::string> config;
    int status;
    const char* start_name;  // as sc qc shows it afterwards
    const char* uid_event;   // of the next start
  } cases[] = {
      {"a user", {"config", "svcU", "obj=", "nobody"}, 0, "nobody", "uid-65534"},
      {"a user that does not exist", {"config", "svcU", "obj=", "nosuchuser_zz"}, 1057 & 0xFF, "nobody", nullptr},
      {"a local user in Windows' form", {"config", "svcU", "obj=", ".\\nobody"}, 0, "nobody", "uid-65534"},
      {"the manager's own user", {"config", "svcU", "obj=", "LocalSystem"}, 0, "LocalSystem", "uid-0"},
  };
  // The service starts out configured for nobody.
  ASSERT_EQ(sc({"create", "svcU", "binPath=", path, "obj=", "nobody"}).status, 0);
  for (const auto& c : cases) {
    const auto r = sc(c.config);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
    EXPECT_NE(sc({"qc", "svcU"}).out.find(std::string("SERVICE_START_NAME : ") + c.start_name + "\n"),
              std::string::npos)
        << c.what;
    // A refused config has nothing new to start.
    if (!c.uid_event) continue;
    // The events file grows across cases, so exactly one new event is expected for this start.
    const int before = h.count_events("svcU", c.uid_event);
    ASSERT_EQ(sc({"start", "svcU"}).status, 0) << c.what;
    EXPECT_TRUE(Harness::wait_until([&] { return Harness::status_of("svcU").state == kStateRunning; })) << c.what;
    EXPECT_EQ(h.count_events("svcU", c.uid_event), before + 1) << c.what << "\n" << h.events("svcU");
    // Stopping and waiting leaves the service stopped before the next case reconfigures it.
    ASSERT_EQ(sc({"stop", "svcU"}).status, 0) << c.what;
    EXPECT_TRUE(Harness::wait_until([&] { return Harness::status_of("svcU").state == kStateStopped; })) << c.what;
  }
}

}  // namespace
}  // namespace zursvcd
