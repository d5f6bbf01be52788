// The plain relay end to end: the real agent in console mode in a temporary
// instance tree, the central-host simulator and the client simulator.
#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "tests/agent_process_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The test deployment's secrets, private to the owner as the agent demands.
void write_key(const std::string& path) {
  std::ofstream(path) << "[ZURBEX]\nSEMILLA=ABCDEFGHI\nIV=000102030405060708090A0B0C0D0E0F\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Runs the real agent with one plain connection (TYPESOURCE_1=0) between the hostsim central-host
// simulator and clientsim, which connects to the agent's port.
class RelayE2E : public AgentProcessTest {
 protected:
  void SetUp() override {
    AgentProcessTest::SetUp();
    fs::create_directories(root_ + "/tmp");
    // The key sits in the instance's bin directory; the test of enciphering without secrets
    // removes it so that only the host has it.
    write_key(root_ + "/bin/ZURBEX.key");
  }

  void start_host(std::vector<std::string> args) {
    // The listen address goes before the caller's arguments, and readiness is taken from hostsim's
    // "listening on" line within 5 s.
    args.insert(args.begin(), {"--listen", "127.0.0.1:" + std::to_string(host_port_)});
    ASSERT_TRUE(host_.start(ZUR_BINARY_DIR "/hostsim", args, {}, dir_.path()));
    ASSERT_TRUE(eventually([&] { return host_.out().find("listening on") != std::string::npos; }, 5s));
  }

  // Starts the agent with one plain connection; `extra` settings win.
  void start_agent(const std::string& extra, bool wait_listening = true) {
    // `extra` is appended last, so its keys (TIMEOUT, ROL) override the defaults. With
    // wait_listening false no marker is passed, as the first test starts the agent before any host
    // exists.
    AgentProcessTest::start_agent(
        "[ZURBEX]\nDEBUG=15\nCONEXIONES=1\nTYPESOURCE_1=0\nROLINTERNO_1=G\nIPSOURCE_1=127.0.0.1\nPORTSOURCE_1=" +
            std::to_string(agent_port_) + "\nIP_ZUR_1=127.0.0.1\nIP_ZUR_2=127.0.0.1\nIP_ZUR_3=127.0.0.1\n" +
            "PORTTARGET_1=" + std::to_string(host_port_) +
            "\nTIMEOUT=3\nTMAX=50\nTEST=-1\nTRECONEXION=1\nTIME_QUEUE=5\n" + "STARTTIME=00:00:00\nENDTIME=23:59:59\n" +
            extra,
        wait_listening ? "Client_Accept::open H=" : "");
  }

  using Run = ProgramRun;
  Run client(std::vector<std::string> args, std::chrono::seconds limit = 15s) {
    // Every run presents agent 1234, the number the host output is searched for in "0007
    // agent=1234" and "text=1234 CLIENTSIM HELLO".
    args.insert(args.begin(), {"--connect", "127.0.0.1:" + std::to_string(agent_port_), "--agent", "1234"});
    return run_program(ZUR_BINARY_DIR "/clientsim", args, dir_.path(), limit);
  }

  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Searching again from at + 1 also counts occurrences that overlap.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // The three fields of clientsim's "sent ..." or "received ..." summary line.
  static std::string summary(const std::string& out, const std::string& which) {
    // For "sent records=4 bytes=B digest=D\n" and which "sent", the result starts just after "sent
    // " and ends at the space or newline after the digest field, giving "records=4 bytes=B
    // digest=D".
    const size_t at = out.find(which + " records=");
    if (at == std::string::npos) return "";
    const size_t end = out.find_first_of(" \n", out.find("digest=", at));
    return out.substr(at + which.size() + 1, end - at - which.size() - 1);
  }
  // "sent ..." and "received ..." agree (records, bytes, digest), with
  // `records` each.
  static void expect_same_records(const Run& r, long records) {
    const std::string sent = summary(r.out, "sent");
    ASSERT_FALSE(sent.empty()) << r.out;
    // Only the first field is checked against the count; the whole line is then compared with the
    // "received" line.
    EXPECT_EQ(sent.substr(0, sent.find(' ')), "records=" + std::to_string(records));
    EXPECT_EQ(summary(r.out, "received"), sent) << "every record came back unchanged and in order";
  }

  void mcas_session(const char* flag);
};

// Until the host answers, the agent does not listen: the log shows "host remoto no responde" and
// clientsim exits with rc 1 and "error cannot connect".
TEST_F(RelayE2E, ListensOnlyOnceTheHostIsReachableThenPresentsTheClient) {
  start_agent("", false);
  ASSERT_TRUE(eventually([&] { return log().find("host remoto no responde") != std::string::npos; }, 10s));
  const Run refused = client({"--count", "1", "--wait", "1"}, 5s);
  EXPECT_EQ(refused.rc, 1);
  EXPECT_NE(refused.out.find("error cannot connect"), std::string::npos) << refused.out;

  start_host({"--session", "0000000042", "--echo"});
  ASSERT_TRUE(eventually([&] { return log().find("Client_Accept::open H=") != std::string::npos; }, 10s));
  // --expect is one more than --count because clientsim's "sent" total has one record beyond
  // --count (3000 gives records=3001 in the next test).
  const Run r = client({"--count", "3", "--expect", "4"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("answer session=0000000042 encrypt=N"), std::string::npos) << r.out;
  const std::string seen = host_.out();
  EXPECT_NE(seen.find("0007 agent=1234"), std::string::npos) << seen;
  // The presentation (unit 0007) reaches the host before the client's first text.
  EXPECT_LT(seen.find("0007 agent=1234"), seen.find("text=1234 CLIENTSIM HELLO")) << "presentation first";
}

TEST_F(RelayE2E, ThousandsOfRecordsEachWayByteExactAndTheNextClientIsServed) {
  start_host({"--echo"});
  start_agent("");
  const Run small = client({"--count", "3000", "--size", "40", "--expect", "3001", "--quiet"});
  EXPECT_EQ(small.rc, 0) << small.out;
  expect_same_records(small, 3001);
  // Served again once the first session has gone: the lead host writer
  // reopens the listening socket (clientsim retries while it is closed).
  const Run big = client({"--count", "1500", "--size", "3000", "--expect", "1501", "--quiet", "--wait", "12"});
  EXPECT_EQ(big.rc, 0) << big.out;
  expect_same_records(big, 1501);
  // Each client's departure must show up as the host closing that session with the matching record
  // count.
  for (const char* ended : {"closed by peer records=3001", "closed by peer records=1501"}) {
    EXPECT_TRUE(eventually([&] { return host_.out().find(ended) != std::string::npos; }, 5s))
        << "each client's leaving ended its host session";
  }
  // Exactly two session pairs destroyed: one per client, with none left over or destroyed twice.
  EXPECT_TRUE(eventually([&] { return count(log(), "close delete wri") == 2; }, 5s)) << "both session pairs destroyed";
}

// The host's answer flag: "N" compressed blocks (kind 1), "S" enciphered (kind 2).
void RelayE2E::mcas_session(const char* flag) {
  start_host({"--echo", "--encrypt", flag, "--key", root_ + "/bin/ZURBEX.key"});
  start_agent("ROL=MCAS\n");
  // Spread over 3 s: the answer comes while records are still arriving.
  const Run r = client({"--count", "1200", "--size", "120", "--rate", "400", "--expect", "1201", "--quiet"});
  EXPECT_EQ(r.rc, 0) << r.out << host_.out();
  expect_same_records(r, 1201);
  const std::string seen = host_.out();
  // Blocks sent after the answer must be of kind 2 for "S" and kind 1 for "N".
  EXPECT_NE(seen.find(std::string("block kind=") + (flag[0] == 'S' ? "2" : "1")), std::string::npos) << seen;
  EXPECT_EQ(seen.find("error"), std::string::npos) << seen;
  EXPECT_NE(seen.find("text=1234 CLIENTSIM HELLO"), std::string::npos) << "before the answer: one by one";
}

TEST_F(RelayE2E, McasPacksOnceTheHostAnswered) { mcas_session("N"); }

TEST_F(RelayE2E, McasEnciphersWhenTheHostAsks) { mcas_session("S"); }

TEST_F(RelayE2E, EncipheringAskedWithoutSecretsEndsTheSessionClearly) {
  // The host keeps the key in the test directory, while the agent's own copy is gone, so the host
  // asks for enciphering that the agent cannot do.
  fs::remove(root_ + "/bin/ZURBEX.key");
  write_key(dir_.path() + "/ZURBEX.key");
  start_host({"--echo", "--encrypt", "S", "--key", dir_.path() + "/ZURBEX.key"});
  start_agent("ROL=MCAS\n");
  const Run r = client({"--count", "600", "--size", "120", "--rate", "400", "--expect", "601", "--wait", "5"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("closed by agent"), std::string::npos) << r.out;
  EXPECT_TRUE(eventually([&] { return log().find("no hay secretos") != std::string::npos; }, 5s));
  // No compressed plain block (kind 1) reaches the host after the request to encipher.
  EXPECT_EQ(host_.out().find("block kind=1"), std::string::npos) << "nothing goes out unenciphered once asked";
}

TEST_F(RelayE2E, McngPacksForTheClientAndHostSideUnitsAreHandled) {
  // The host sends these units after its answer: two heartbeats, two records and one kind-3 unit
  // with three texts.
  std::ofstream(dir_.path() + "/script") << "heartbeat\nrecord AFTER ANSWER\nkind3 K1|K2|K3\nheartbeat\n"
                                         << "record LAST ONE\n";
  start_host({"--echo", "--send-after-answer", dir_.path() + "/script"});
  start_agent("ROL=MCNG\n");
  // 206 is the 201 echoed records plus the five script texts (AFTER ANSWER, K1, K2, K3, LAST ONE);
  // the two heartbeats are not passed on.
  const Run r = client({"--count", "200", "--size", "80", "--expect", "206", "--linger", "300"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("block kind=1 records="), std::string::npos) << "records reach the client packed";
  EXPECT_NE(r.out.find("heartbeats=0"), std::string::npos) << "the host's heartbeats stay with the agent";
  for (const char* text : {"text=AFTER ANSWER", "text=K1", "text=K2", "text=K3", "text=LAST ONE"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
}

TEST_F(RelayE2E, AClientWithoutAWholeFirstRecordIsClosedAfterTimeoutAndTheNextIsServed) {
  const struct {
    const char* name;
    std::string sent;  // and then nothing more
  } cases[] = {
      {"nothing at all", ""},
      {"a lone byte", "\xF0"},
      {"a header and part of its record", "\xF0\xF0\xF2\xF0\x40\xF1\xF2\xF3\xF4"},
  };
  start_host({"--echo"});
  // TIMEOUT=2 is the 2 seconds named in the log line the test counts below.
  start_agent("TIMEOUT=2\n");
  // The expected count of idle-close lines grows by one per case, so each case must add exactly
  // one.
  size_t closed_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ACE_SOCK_Stream idle;
    const ACE_INET_Addr agent(static_cast<u_short>(agent_port_), "127.0.0.1");
    // The previous session may still be leaving: the port reopens shortly.
    ASSERT_TRUE(eventually([&] { return ACE_SOCK_Connector().connect(idle, agent) == 0; }, 15s));
    if (!c.sent.empty()) {
      ASSERT_EQ(idle.send_n(c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    }
    // Whatever comes first (the host's answer, once a Primermsj could go),
    // the agent ends with a close.
    char bytes[512];
    ssize_t got = 0;
    // Reads until the agent closes (0) or an error or the 30 s limit (negative); anything the host
    // may have answered is read and dropped.
    do {
      const ACE_Time_Value limit(30);
      got = idle.recv(bytes, sizeof bytes, &limit);
    } while (got > 0);
    EXPECT_EQ(got, 0) << "the agent closes the idle client";
    idle.close();
    EXPECT_TRUE(eventually(
        [&] {
          return count(log(),
                       "::svc()=>ERROR el cliente no envio su primer registro en 2 segundos: se cierra la "
                       "sesion") == closed_before + 1;
        },
        5s));
    ++closed_before;
    // And the port serves the next client.
    const Run r = client({"--count", "3", "--expect", "4", "--wait", "15"}, 30s);
    EXPECT_EQ(r.rc, 0) << r.out;
    expect_same_records(r, 4);
  }
}

TEST_F(RelayE2E, HostClosingEndsTheClientSession) {
  // The host closes after three records, so the 100 expected can never come and clientsim exits
  // with rc 1.
  start_host({"--close-after", "3"});
  start_agent("");
  const Run r = client({"--count", "10", "--rate", "20", "--expect", "100", "--wait", "5"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("closed by agent"), std::string::npos) << r.out;
  EXPECT_TRUE(eventually([&] { return count(log(), "close delete wri") == 1; }, 5s)) << "the pair is destroyed";
}

}  // namespace
