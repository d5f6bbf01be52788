/*
 * Tests SetTcpOption and SetKeepaliveOptions on a connected loopback socket pair. Each test loads
 * a ZURBEX section from text and hands each setting's text to the function the way the callers do.
 * It then checks the value the socket reports and the trace lines written to the test log. Where a
 * test needs the socket to refuse an option, it opens a Unix-domain socket pair instead and closes
 * both ends at the end.
 */
#include "agent/relay/tcp_options.h"

#include <ace/OS_NS_sys_socket.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "agent/config/Configuracion.h"
#include "agent/config/settings.h"
#include "agent/config/test_log_file.h"
#include "platform/sockets.h"
#include "platform/sockets_testing.h"

using platform::SocketOption;

namespace {

class TcpOptions : public ::testing::Test {
 protected:
  // Every test works on pair.local, so a pair that failed to connect stops the test before
  // anything runs.
  void SetUp() override { ASSERT_TRUE(pair.ready()); }
  void configure(const std::string& lines) {
    // The section header is prepended so that a test passes only plain KEY=VALUE lines; settings
    // is rebuilt from that section on each call.
    ASSERT_EQ(cfg.load_text("[ZURBEX]\n" + lines), 0);
    settings = read_settings(cfg, "ZURBEX");
  }
  // What the callers hand over for an option: its setting's text.
  int set(ACE_HANDLE h, const char* name) {
    // A setting missing from the section stays an empty optional, which SetTcpOption reads as
    // empty text: it only reads back the value in force. A name not listed here records a test
    // failure and returns -1, which SetTcpOption itself never returns.
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"TCP_SNDBUF", &settings.tcp.sndbuf},       {"TCP_RCVBUF", &settings.tcp.rcvbuf},
        {"TCP_KEEPALIVE", &settings.tcp.keepalive}, {"TCP_NODELAY", &settings.tcp.nodelay},
        {"TCP_KEEPIDLE", &settings.tcp.keepidle},   {"TCP_KEEPINTVL", &settings.tcp.keepintvl},
        {"TCP_KEEPCNT", &settings.tcp.keepcnt},
    };
    for (const auto& [option, text] : texts) {
      if (std::string(option) == name) return SetTcpOption(h, name, *text, "ZURBEX", log.log());
    }
    ADD_FAILURE() << "no setting named " << name;
    return -1;
  }
  ACE_HANDLE handle() const { return pair.local.get_handle(); }
  std::string handle_text() const { return std::to_string(handle()); }
  int option(SocketOption which) const {
    // Starts at -1 so that a failed read gives a value no option holds, besides the failed
    // expectation.
    int value = -1;
    EXPECT_EQ(platform::get_socket_option(handle(), which, &value), 0);
    return value;
  }

  LoopbackPair pair;
  Configuracion cfg;
  Settings settings;
  // Both functions trace at level 10; the tests look for those lines in this log.
  TestLogFile log{10};
};

}  // namespace

// NODELAY and KEEPALIVE read back exactly as set. The receive buffer's trace is compared with what
// the socket reports, not with 65536.
TEST_F(TcpOptions, SetValuesAreReadBack) {
  configure("TCP_NODELAY=1\nTCP_KEEPALIVE=1\nTCP_RCVBUF=65536\n");
  for (const char* name : {"TCP_NODELAY", "TCP_KEEPALIVE", "TCP_RCVBUF"}) {
    EXPECT_EQ(set(handle(), name), 0);
  }
  EXPECT_EQ(option(SocketOption::NoDelay), 1);
  EXPECT_EQ(option(SocketOption::KeepAlive), 1);
  const std::string h = handle_text();
  EXPECT_TRUE(log.has_line("SetTcpOption=>IDENT=ZURBEX, KEY=TCP_NODELAY VALUE=1"));
  EXPECT_TRUE(log.has_line("SetTcpOption=>HANDLE=" + h + ", OPCION=TCP_NODELAY VALOR-REQUERIDO=1 VALOR-ESTABLECIDO=1"));
  EXPECT_TRUE(
      log.has_line("SetTcpOption=>HANDLE=" + h + ", OPCION=TCP_KEEPALIVE VALOR-REQUERIDO=1 VALOR-ESTABLECIDO=1"));
  // The trace shows what the socket reports, which on this system is the
  // doubled buffer size.
  EXPECT_TRUE(log.has_line("SetTcpOption=>HANDLE=" + h +
                           ", OPCION=TCP_RCVBUF VALOR-REQUERIDO=65536 VALOR-ESTABLECIDO=" +
                           std::to_string(option(SocketOption::ReceiveBuffer))));
}

// TCP_SNDBUF is absent, so the trace shows an empty VALUE= and a line with VALOR-ESTABLECIDO but
// no VALOR-REQUERIDO.
TEST_F(TcpOptions, MissingSettingOnlyReadsTheValueInForce) {
  configure("TCP_NODELAY=1\n");
  const int before = option(SocketOption::SendBuffer);
  EXPECT_EQ(set(handle(), "TCP_SNDBUF"), 0);
  EXPECT_EQ(option(SocketOption::SendBuffer), before);
  EXPECT_TRUE(log.has_line("SetTcpOption=>IDENT=ZURBEX, KEY=TCP_SNDBUF VALUE="));
  EXPECT_TRUE(log.has_line("SetTcpOption=>HANDLE=" + handle_text() +
                           ", OPCION=TCP_SNDBUF VALOR-ESTABLECIDO=" + std::to_string(before)));
}

TEST_F(TcpOptions, KeepaliveTimesGoThroughSetKeepaliveOptions) {
  configure("TCP_KEEPIDLE=5\nTCP_KEEPINTVL=3\nTCP_KEEPCNT=4\n");
  const int idle_before = option(SocketOption::KeepIdle);
  // Guards the check below: if the system idle time were already 5, an unchanged value would prove
  // nothing.
  ASSERT_NE(idle_before, 5);
  EXPECT_EQ(set(handle(), "TCP_KEEPIDLE"), 0);
  EXPECT_TRUE(log.has_line("SetTcpOption=>HANDLE=" + handle_text() +
                           ", OPCION=TCP_KEEPIDLE VALOR-REQUERIDO=5 VALOR-ESTABLECIDO=0"));
  EXPECT_EQ(option(SocketOption::KeepIdle), idle_before) << "SetTcpOption sets no keep-alive time";

  EXPECT_EQ(SetKeepaliveOptions(handle(), settings.tcp, log.log()), 0);
  EXPECT_EQ(option(SocketOption::KeepAlive), 1);
  EXPECT_EQ(option(SocketOption::KeepIdle), 5);
  EXPECT_EQ(option(SocketOption::KeepInterval), 3);
  EXPECT_EQ(option(SocketOption::KeepCount), 4);
  EXPECT_TRUE(log.has_line("SetKeepaliveOptions=>HANDLE=" + handle_text() +
                           ", TCP_KEEPIDLE=5, TCP_KEEPINTVL=3, TCP_KEEPCNT=4"));
}

// The missing times reach SetKeepaliveOptions as 0 or less, so keep-alive is turned on while the
// idle time stays the system's.
TEST_F(TcpOptions, MissingKeepaliveTimesKeepTheSystemOnes) {
  configure("TCP_KEEPALIVE=1\n");
  const int idle_before = option(SocketOption::KeepIdle);
  EXPECT_EQ(SetKeepaliveOptions(handle(), settings.tcp, log.log()), 0);
  EXPECT_EQ(option(SocketOption::KeepAlive), 1);
  EXPECT_EQ(option(SocketOption::KeepIdle), idle_before);
}

// Keep-alive cannot be set on a Unix-domain socket, so the call returns -1 and writes its failure
// line to standard output. That line is captured and checked for its prefix and the ERRNO= text.
TEST_F(TcpOptions, KeepaliveFailureIsReportedOnStandardOutput) {
  configure("TCP_KEEPIDLE=5\n");
  ACE_HANDLE local_pair[2];
  ASSERT_EQ(ACE_OS::socketpair(AF_UNIX, SOCK_STREAM, 0, local_pair), 0);
  testing::internal::CaptureStdout();
  const int rc = SetKeepaliveOptions(local_pair[0], settings.tcp, log.log());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(out.rfind("WSAioclt=>RC=-1, onoff=", 0), 0u) << out;
  EXPECT_NE(out.find("ERRNO="), std::string::npos) << out;
  ACE_OS::closesocket(local_pair[0]);
  ACE_OS::closesocket(local_pair[1]);
}

TEST_F(TcpOptions, UnsupportedOptionGivesMinusOneAndError129) {
  configure("TCP_NODELAY=1\n");
  ACE_HANDLE local_pair[2];
  ASSERT_EQ(ACE_OS::socketpair(AF_UNIX, SOCK_STREAM, 0, local_pair), 0);
  // Cleared first so that 129 can only come from the call below.
  errno = 0;
  // The set fails, yet SetTcpOption still returns 0; only errno and the -1 in the trace show the
  // failure.
  EXPECT_EQ(set(local_pair[0], "TCP_NODELAY"), 0);
  EXPECT_EQ(errno, 129);
  EXPECT_TRUE(log.has_line("SetTcpOption=>HANDLE=" + std::to_string(local_pair[0]) +
                           ", OPCION=TCP_NODELAY VALOR-REQUERIDO=1 VALOR-ESTABLECIDO=-1"));
  ACE_OS::closesocket(local_pair[0]);
  ACE_OS::closesocket(local_pair[1]);
}

TEST_F(TcpOptions, UnknownNameSetsNothing) {
  // The name is not in the table, so nothing is set. The requested text is still traced and the
  // established value is 0.
  EXPECT_EQ(SetTcpOption(handle(), "TCP_WHATEVER", std::string("1"), "ZURBEX", log.log()), 0);
  EXPECT_TRUE(log.has_line("SetTcpOption=>HANDLE=" + handle_text() +
                           ", OPCION=TCP_WHATEVER VALOR-REQUERIDO=1 VALOR-ESTABLECIDO=0"));
}
