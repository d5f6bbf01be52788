// The simulator program itself, driven as a member's application would use it:
// a plain TCP client presents itself and checks what comes back.
#include <ace/SOCK_Connector.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/codec/session_key.h"
#include "agent/host/host_session.h"
#include "agent/host/host_test_support.h"
#include "libqol-1.0/text_utils.h"
#include "tests/child_process.h"

namespace {

using host_test::ebcdic;
using host_test::HostSim;

class HostSimProgram : public host_test::HostFixture {
 protected:
  // Connects, sends the presentation of agent 1234 and `after`, and reads
  // what the simulator sends back until `want` bytes came or 3 s passed.
  std::string talk(int port, const std::string& after, size_t want) {
    ACE_SOCK_Stream s;
    ACE_INET_Addr addr(static_cast<u_short>(port), "127.0.0.1");
    EXPECT_EQ(ACE_SOCK_Connector().connect(s, addr), 0);
    // The presentation is built as text and converted with ebcdic(), and the simulator reports the
    // agent, stamp and session it finds in it.
    const std::string hello = ebcdic(host_session::build_presentation("1234", "241231235958", "V", "0000000042"));
    s.send_n(hello.data(), hello.size());
    s.send_n(after.data(), after.size());
    std::string got(want, '\0');
    ACE_Time_Value limit(3);
    size_t n = 0;
    // recv_n stops at `want` bytes or at the 3 s limit; n holds what came, so a short answer shows
    // up as a shorter string.
    s.recv_n(&got[0], want, &limit, &n);
    // Closing here is what makes the simulator log "closed by peer".
    s.close();
    got.resize(n);
    return got;
  }
};

TEST_F(HostSimProgram, AnswersThePresentationAndEchoesRecords) {
  HostSim host(dir(), {"--echo", "--session", "42", "--date", "241231", "--encrypt", "N"});
  ASSERT_GT(host.port(), 0);
  // The field "0024" frames a 25-byte record: the 4 digits and 21 characters.
  const std::string record = ebcdic("0024A RECORD TO BE ECHOED");
  // The first 60 bytes are the presentation answer and the rest is the echo.
  const std::string got = talk(host.port(), record, 60 + record.size());
  ASSERT_EQ(got.size(), 60 + record.size());
  EXPECT_TRUE(host_session::is_presentation_answer(reinterpret_cast<const unsigned char*>(got.data()), 60));
  const auto a = host_session::parse_presentation_answer(reinterpret_cast<const unsigned char*>(got.data()));
  EXPECT_EQ(a.session_number, "0000000042");
  EXPECT_EQ(a.date, "241231");
  EXPECT_EQ(a.flag, "N");
  EXPECT_EQ(got.substr(60), record);
  EXPECT_TRUE(host.saw("conn 1 0007 agent=1234 session=0000000042 stamp=241231235958"));
  EXPECT_TRUE(host.saw("conn 1 record len=25 kind=C1 text=A RECORD TO BE ECHOED"));
  EXPECT_TRUE(host.saw("conn 1 closed by peer records=1"));
}

TEST_F(HostSimProgram, QuietLeavesOutTheLinePerUnitButKeepsTheCount) {
  HostSim host(dir(), {"--echo", "--quiet", "--session", "42", "--date", "241231"});
  ASSERT_GT(host.port(), 0);
  const std::string record = ebcdic("0024A RECORD TO BE ECHOED");
  // Two records and one heartbeat: the heartbeat gets no echo and is not counted, so the count is
  // 2.
  const std::string got = talk(host.port(), record + record + ebcdic("0001") + "\x09", 60 + 2 * record.size());
  EXPECT_EQ(got.size(), 60 + 2 * record.size()) << "still answers and echoes";
  EXPECT_TRUE(host.saw("conn 1 closed by peer records=2"));
  const std::string out = host.output();
  // The presentation line goes through say(), which --quiet does not silence.
  EXPECT_NE(out.find("conn 1 0007 agent=1234"), std::string::npos) << out;
  for (const char* per_unit : {"record len=", "sent ", "heartbeat"}) {
    EXPECT_EQ(out.find(per_unit), std::string::npos) << per_unit << "\n" << out;
  }
}

TEST_F(HostSimProgram, ReportsRecordsShorterThanTheirHeaderAndGoesOn) {
  HostSim host(dir(), {"--echo", "--session", "42", "--date", "241231", "--encrypt", "N"});
  ASSERT_GT(host.port(), 0);
  // "0000" frames a 1-byte record, so "00000003" is four of them, then "0003"
  // (length 3) frames one of 4 bytes: none is long enough for a kind byte.
  const std::string record = ebcdic("0024A RECORD TO BE ECHOED");
  const std::string got = talk(host.port(), ebcdic("00000003") + record, 60 + record.size());
  ASSERT_EQ(got.size(), 60 + record.size());
  EXPECT_EQ(got.substr(60), record);
  // Each too-short frame gets its own error line, and the record after them is still counted and
  // echoed.
  EXPECT_TRUE(host.saw("conn 1 error record len=1 shorter than its header"));
  EXPECT_TRUE(host.saw("conn 1 error record len=4 shorter than its header"));
  EXPECT_TRUE(host.saw("conn 1 record len=25 kind=C1 text=A RECORD TO BE ECHOED"));
}

TEST_F(HostSimProgram, PeriodicSendsAndCloseAfterRecords) {
  // Heartbeats and kind3 blocks every second, closing after the first counted record, with the
  // traffic written raw to traffic.raw.
  HostSim host(dir(), {"--heartbeat-every", "1", "--kind3-every", "1", "--close-after", "1", "--record",
                       dir() + "/traffic.raw", "--record-format", "raw"});
  ASSERT_GT(host.port(), 0);
  ACE_SOCK_Stream s;
  ACE_INET_Addr addr(static_cast<u_short>(host.port()), "127.0.0.1");
  ASSERT_EQ(ACE_SOCK_Connector().connect(s, addr), 0);
  const std::string hello = ebcdic(host_session::build_presentation("1234", "241231235958", "V", "0000000042"));
  s.send_n(hello.data(), hello.size());
  // The kind3 send waits for the presentation sent just above.
  EXPECT_TRUE(host.saw("conn 1 sent heartbeat"));
  EXPECT_TRUE(host.saw("conn 1 sent kind3 records=3"));
  const std::string record = host_test::record("A RECORD TO BE COUNTED");
  s.send_n(record.data(), record.size());
  EXPECT_TRUE(host.saw("conn 1 closed by host records=1"));
  char byte;
  ACE_Time_Value limit(3);
  ssize_t n = 1;
  while (n > 0) n = s.recv(&byte, 1, &limit);
  EXPECT_EQ(n, 0) << "the simulator closed the connection";
  s.close();
  // The raw traffic file holds received bytes as well, so the presentation shows up in it exactly
  // as it was sent.
  EXPECT_NE(host_test::read_text(dir() + "/traffic.raw").find(hello), std::string::npos);
}

// An agent block of kind 1 (compressed) or 2 (compressed, then enciphered
// with the session key of date 241231).
std::string agent_block(const std::string& records, char kind) {
  Compresion_Pool compression;
  int len = static_cast<int>(records.size());
  std::unique_ptr<char[]> packed = compression.compressor().comprimir(records.data(), len, '1');
  std::string payload(packed.get(), static_cast<size_t>(len));
  if (kind == 2) {
    Cifrado_Pool cipher;
    // The key comes from the date 241231, the same date the simulator gets through --date, so both
    // sides derive the same key.
    const auto key = codec::session_key("ABCDEFGHI", "241231");
    cipher.cipher_pool().find_codec('3')->set_clave(key.data(), static_cast<int>(key.size()), 0);
    std::unique_ptr<char[]> ciphered = cipher.cipher_pool().cifrar(payload.data(), len, '3');
    payload.assign(ciphered.get(), static_cast<size_t>(len));
  }
  char head[16];
  // The block's length field counts the whole block (4 digits, the kind byte and the payload), so
  // a 20-byte payload gets "0025".
  std::snprintf(head, sizeof head, "%04d", static_cast<int>(payload.size() + 5));
  return ebcdic(head) + std::string(1, kind) + payload;
}

TEST_F(HostSimProgram, UnpacksTheAgentBlocks) {
  load_secrets();
  HostSim host(dir(), {"--encrypt", "S", "--date", "241231", "--key", dir() + "/ZURBEX.key"});
  const std::string records = host_test::record("AFIRST PACKED RECORD") + host_test::record("BSECOND PACKED RECORD");
  // Reads only the 60-byte answer; the checks rely on the simulator's output lines.
  talk(host.port(), agent_block(records, 1) + agent_block(records, 2), 60);
  EXPECT_TRUE(host.saw("conn 1 block kind=1 records=2"));
  EXPECT_TRUE(host.saw("conn 1 block kind=2 records=2"));
  EXPECT_TRUE(host.saw("conn 1 record len=25 kind=C2 text=BSECOND PACKED RECORD"));
  // Four records in all, two from each block.
  EXPECT_TRUE(host.saw("conn 1 closed by peer records=4"));
}

TEST_F(HostSimProgram, PausesListeningAfterEachConnection) {
  HostSim host(dir(), {"--pause-listen", "1"});
  ACE_INET_Addr addr(static_cast<u_short>(host.port()), "127.0.0.1");
  ACE_SOCK_Stream first, second, third;
  ASSERT_EQ(ACE_SOCK_Connector().connect(first, addr), 0);
  ASSERT_TRUE(host.saw("paused listening for 1 s"));
  // The second connection is refused while listening is paused, so it never gets a connection
  // number.
  EXPECT_EQ(ACE_SOCK_Connector().connect(second, addr), -1) << "nothing listens during the pause";
  ASSERT_TRUE(host_test::eventually([&] {
    const std::string out = host.output();
    // The first and last "listening on" being at different places means a second one was printed
    // after the pause.
    return out.find("listening on") != out.rfind("listening on");
  }));
  EXPECT_EQ(ACE_SOCK_Connector().connect(third, addr), 0);
  // The refused attempt got no number, so the third connection is conn 2.
  EXPECT_TRUE(host.saw("conn 2 accepted"));
  first.close();
  third.close();
}

// Ctrl+C and a termination request end the simulator the same clean way,
// while it serves and while it is still starting. To stop it while starting,
// its script is a pipe that the test holds open, so the simulator is still
// reading the script when the request comes.
TEST_F(HostSimProgram, StopRequestsEndItCleanly) {
  using namespace std::chrono_literals;
  struct Case {
    int sig;
    bool while_starting;
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}, {SIGTERM, true}};
  const std::string script = dir() + "/script.pipe";
  for (const Case& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.sig) + (c.while_starting ? " while starting" : " while serving"));
    ::unlink(script.c_str());
    ASSERT_EQ(::mkfifo(script.c_str(), 0600), 0);
    ChildProcess sim;
    ASSERT_TRUE(sim.start(ZUR_BINARY_DIR "/hostsim", {"--listen", "127.0.0.1:0", "--send-after-answer", script}));
    // The pipe's writing end opens only once the simulator opened it to read.
    int writer = -1;
    // A non-blocking open for writing fails while no reader has the pipe open, so success shows
    // the simulator is reading its script.
    ASSERT_TRUE(eventually([&] { return (writer = ::open(script.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10s));
    if (!c.while_starting) {
      ::close(writer);
      writer = -1;
      ASSERT_TRUE(eventually([&] { return sim.out().find("listening on") != std::string::npos; }, 10s));
    }
    sim.signal(c.sig);
    if (writer >= 0) {
      // After the signal, a comment line and an end of file let the simulator finish reading its
      // script; it must still exit with status 0 and print "stopped".
      const std::string text = "# nothing to send\n";
      EXPECT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(writer);
    }
    EXPECT_EQ(sim.wait(10s), 0) << sim.err();
    EXPECT_NE(sim.out().find("stopped"), std::string::npos) << sim.out();
  }
}

TEST_F(HostSimProgram, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* text;
  } cases[] = {
      {{"--help"}, 0, "usage: hostsim"},
      {{"--encrypt", "X"}, 2, "bad value for --encrypt"},
      {{"--no-such-option"}, 2, "unknown option"},
      {{"--key", "/nonexistent/other.key"}, 2, "ZURBEX.key"},
  };
  for (const Case& c : cases) {
    std::string command = ZUR_BINARY_DIR "/hostsim";
    for (const std::string& a : c.args) command += " " + a;
    command += " > " + dir() + "/out.txt 2>&1";
    // std::system runs the command through the shell so the output goes to out.txt; WEXITSTATUS
    // takes the exit code, 0 for help and 2 for a bad command line.
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status) << command;
    EXPECT_NE(host_test::read_text(dir() + "/out.txt").find(c.text), std::string::npos) << command;
  }
}

}  // namespace
