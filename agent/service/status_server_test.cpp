/*
 * Tests the status socket within one process. A server on a temporary instance root answers both
 * formats from the process-wide status board, answers an unknown request with a text, and removes
 * its socket on stop. Further tests cover replacing a stale socket but not a plain file, refusing
 * another user (root only), and the StatusBoard's counting, formatting and slot-state rules on a
 * local board.
 */
#include "agent/service/status_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "agent/relay/status_board.h"
#include "tests/child_process.h"

namespace {

using session_status::SlotState;
using session_status::StatusBoard;

TEST(StatusServer, AnswersTheOwnerInBothFormatsAndCleansUp) {
  TempDir dir;
  const std::string path = status_socket::path_for_root(dir.path());
  ::mkdir((dir.path() + "/tmp").c_str(), 0755);
  // The shared board outlives this test, so slot 7 stays in it for later tests in the process.
  StatusBoard::instance().add_slot(7, "127.0.0.1:5807", "plain");
  StatusBoard::instance().set_slot_state(7, SlotState::Listening);
  status_socket::StatusServer server;
  std::string error;
  ASSERT_TRUE(server.start(path, error)) << error;
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // 0600 shows the chmod after bind took effect.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string table, prometheus;
  ASSERT_TRUE(status_socket::read_status(path, "table", table, error)) << error;
  EXPECT_NE(table.find("127.0.0.1:5807  listening"), std::string::npos) << table;
  ASSERT_TRUE(status_socket::read_status(path, "prometheus", prometheus, error)) << error;
  // No test in this file calls set_process on the shared board, so instance_name is empty.
  EXPECT_NE(prometheus.find("enlace_slot_state{instance_name=\"\",slot=\"7\",state=\"listening\"} 1"),
            std::string::npos)
      << prometheus;
  std::string other;
  // An unknown request still reads successfully: only a "refused:" answer makes read_status false.
  ASSERT_TRUE(status_socket::read_status(path, "everything", other, error));
  EXPECT_EQ(other, "unknown request: ask for table or prometheus\n");

  server.stop();
  EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the socket goes with the server";
  EXPECT_FALSE(status_socket::read_status(path, "table", table, error));
  // With the socket unlinked, connect fails and the error carries the hint.
  EXPECT_NE(error.find("is the agent running?"), std::string::npos) << error;
}

TEST(StatusServer, ReplacesItsStaleSocketButNothingElse) {
  TempDir dir;
  ::mkdir((dir.path() + "/tmp").c_str(), 0755);
  const std::string path = status_socket::path_for_root(dir.path());
  std::string error;
  {
    // This server's destructor unlinks its socket on leaving the block.
    status_socket::StatusServer first;
    ASSERT_TRUE(first.start(path, error)) << error;
    // A crash leaves the socket behind: a copy of it stands for that here.
  }
  {
    status_socket::StatusServer stale;
    ASSERT_TRUE(stale.start(path, error)) << error;
    // A hard link keeps the socket at ".old" after the destructor unlinks `path`.
    ASSERT_EQ(::link(path.c_str(), (path + ".old").c_str()), 0);
  }
  // Renaming it back leaves a socket with no listener at `path`, owned by this user: the case
  // start replaces.
  ASSERT_EQ(::rename((path + ".old").c_str(), path.c_str()), 0);
  status_socket::StatusServer again;
  EXPECT_TRUE(again.start(path, error)) << error;
  again.stop();

  // A plain file at the path must make start fail.
  std::ofstream(path) << "not a socket";
  status_socket::StatusServer refused;
  EXPECT_FALSE(refused.start(path, error));
  EXPECT_NE(error.find("is not this user's socket"), std::string::npos) << error;
  // The refused start left the file as it was.
  EXPECT_EQ(read_file(path), "not a socket");
}

// Another user is refused, whether the socket's mode or the peer check stops it.
TEST(StatusServer, RefusesOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  ::mkdir((dir.path() + "/tmp").c_str(), 0755);
  ::chmod(dir.path().c_str(), 0755);
  // The directory is opened to everyone above, so only the socket's mode or the peer check can
  // stop the other user.
  const std::string path = status_socket::path_for_root(dir.path());
  status_socket::StatusServer server;
  std::string error;
  ASSERT_TRUE(server.start(path, error)) << error;
  for (bool open_mode : {false, true}) {
    SCOPED_TRACE(open_mode ? "socket opened to all: the peer check refuses" : "owner-only socket");
    if (open_mode) {
      // With mode 0666 connect succeeds and the peer check must refuse; with 0600 connect itself
      // fails with "Permission denied".
      ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    }
    const pid_t child = ::fork();
    if (child == 0) {
      // Exit 3 marks a failed switch to the other user.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      std::string text, why;
      const bool read = status_socket::read_status(path, "table", text, why);
      ::_exit(read ? 0
                   : (why.find("refused") != std::string::npos || why.find("Permission denied") != std::string::npos
                          ? 1
                          : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 1 means refused either way; 0 would be a successful read, 2 some other error.
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
}

TEST(StatusBoard, CountsAndFormatsSessions) {
  // A local board, separate from the process-wide one the server reads.
  StatusBoard board;
  board.set_process("ZURBEX", "1.2.3.4", "08:00:00", "20:00:00");
  board.set_inside_window(true);
  board.add_slot(1, "127.0.0.1:5800", "plain MCAS");
  board.set_slot_state(1, SlotState::Listening);
  board.set_slot_central(1, "10.0.0.1:5700");
  auto a = board.open_session(1, "127.0.0.1:40000");
  auto b = board.open_session(1, "127.0.0.1:40002");
  a->set_agent_code("1234");
  a->set_session_number("0000000042");
  a->set_central("10.0.0.1:5700");
  a->set_ciphered(true);
  a->count_to_host(3, 300);
  // Counts accumulate: 3+1 records and 300+50 bytes, checked as 4 and 350 below.
  a->count_to_host(1, 50);
  a->count_to_client(2, 64);
  const session_status::Snapshot s = board.snapshot();
  ASSERT_EQ(s.sessions.size(), 2u);
  ASSERT_EQ(s.slots.size(), 1u);
  // The slot counts both sessions, including `b`, which has no counters.
  EXPECT_EQ(s.slots[0].sessions, 2);
  const session_status::SessionView& v = s.sessions[0];
  EXPECT_EQ(v.records_to_host, 4u);
  EXPECT_EQ(v.bytes_to_host, 350u);
  EXPECT_EQ(v.records_to_client, 2u);
  EXPECT_EQ(v.bytes_to_client, 64u);
  EXPECT_TRUE(v.ciphered);

  const std::string table = session_status::format_table(s);
  for (const char* text : {"Enlace ZURBEX  version 1.2.3.4", "working hours 08:00:00 to 20:00:00  open",
                           "1     plain MCAS  127.0.0.1:5800  listening  10.0.0.1:5700  2",
                           "127.0.0.1:40000  1234   10.0.0.1:5700  0000000042  yes", "  4         350         2  "}) {
    EXPECT_NE(table.find(text), std::string::npos) << text << "\n" << table;
  }
  const std::string prom = session_status::format_prometheus(s);
  EXPECT_NE(prom.find("enlace_session_bytes_to_host_total{instance_name=\"ZURBEX\",slot=\"1\",session_id=\"1\","
                      "client=\"127.0.0.1:40000\",agent=\"1234\"} 350\n"),
            std::string::npos)
      << prom;
  EXPECT_NE(prom.find("# TYPE enlace_session_records_to_client_total counter\n"), std::string::npos);

  // The listener closed on accepting before the session was on the board.
  board.set_slot_state(1, SlotState::Connecting);
  // While the slot has sessions open, a Connecting state reads as Serving.
  EXPECT_EQ(board.snapshot().slots[0].state, SlotState::Serving);

  board.close_session(b);
  EXPECT_EQ(board.snapshot().sessions.size(), 1u);
  // After `b` closes, the slot's session count shows 1.
  EXPECT_NE(session_status::format_table(board.snapshot()).find("  1\n"), std::string::npos);
  board.close_session(a);
  EXPECT_NE(session_status::format_table(board.snapshot()).find("no sessions\n"), std::string::npos);
  // With no session left, the stored Connecting state shows again.
  EXPECT_EQ(board.snapshot().slots[0].state, SlotState::Connecting);
}

}  // namespace
