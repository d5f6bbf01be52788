// The fault proxy program between a plain TCP client and a plain TCP sink:
// each fault does what it says to the bytes and to the two connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/child_process.h"

namespace {

using namespace std::chrono_literals;

// Binds a loopback listener to port 0 so the kernel picks a free port, then reads that port back
// with getsockname into `port`. Returns -1 if bind or listen fails.
int listen_any(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) return -1;
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  port = ntohs(a.sin_port);
  return fd;
}

// Makes a blocking loopback connect. Returns -1, with the socket closed, when nothing accepts on
// `port`.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// How a reading side saw its connection end.
enum class End { Eof, Reset, StillOpen };

// Holds what one side read and how its stream ended. `end` stays StillOpen when reading stopped on
// a quiet spell rather than on an end of stream.
struct Received {
  std::string bytes;
  End end = End::StillOpen;
};

// Reads until the end of the stream, an error, or `quiet` without a byte.
Received read_all(int fd, std::chrono::milliseconds quiet) {
  Received r;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A poll timeout returns with `end` still StillOpen, so a connection that stays silent for
    // `quiet` counts as open.
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return r;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      r.bytes.append(buf, static_cast<size_t>(n));
      continue;
    }
    // A zero from recv is an orderly close; ECONNRESET means the peer sent an RST.
    r.end = n == 0 ? End::Eof : (errno == ECONNRESET ? End::Reset : End::Eof);
    return r;
  }
}

// Loops over partial sends until the whole string is out. MSG_NOSIGNAL makes a send to a closed
// peer fail instead of raising SIGPIPE. Empty data returns true at once.
bool send_all(int fd, const std::string& data) {
  for (size_t at = 0; at < data.size();) {
    const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Each byte mixes `i` with `i / 251`, so a dropped or shifted block no longer matches in the
// comparisons. For example, byte 1 is 7, and byte 251 is (1757 + 1) & 0xFF = 222.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Builds one `size`-byte record: a four-digit count of size - 1 in EBCDIC digit bytes, then the
// byte 0xC1, then size - 5 'r' bytes. For 100, 0099 becomes F0 F0 F9 F9, followed by C1 and 95
// 'r's. It needs 5 <= size <= 10000; outside that range the padding or the filler length wraps.
std::string ebcdic_record(size_t size) {
  std::string digits = std::to_string(size - 1);
  digits = std::string(4 - digits.size(), '0') + digits;
  for (char& c : digits) c = static_cast<char>(0xF0 + (c - '0'));
  return digits + '\xC1' + std::string(size - 5, 'r');
}

// Each test owns one loopback sink listener and at most one running proxy child. TearDown stops a
// proxy still running and expects it to exit 0 on SIGTERM.
class FaultProxyProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = listen_any(sink_port_);
    ASSERT_GE(sink_, 0);
  }
  void TearDown() override {
    ::close(sink_);
    if (proxy_.running()) {
      proxy_.signal(SIGTERM);
      EXPECT_EQ(proxy_.wait(5s), 0) << proxy_.err();
    }
  }

  // Starts the proxy with `args` and returns its listening port (0 on failure).
  int start(std::vector<std::string> args) {
    // The target is always this fixture's sink. It goes first, so `args` may add any other option.
    args.insert(args.begin(), {"--to", "127.0.0.1:" + std::to_string(sink_port_)});
    if (!proxy_.start(ZUR_BINARY_DIR "/faultproxy", args)) return 0;
    int port = 0;
    eventually(
        [&] {
          const std::string out = proxy_.out();
          const size_t at = out.find("listening ");
          // The port comes from the proxy's first stdout line, "listening PORT ...". The offset of
          // 10 skips the word and its space.
          if (at != std::string::npos) port = std::atoi(out.c_str() + at + 10);
          return port > 0;
        },
        5s);
    return port;
  }

  // One session: the client sends `up` and reads; the sink reads and sends
  // `down`. Returns what each side received and how its connection ended.
  std::pair<Received, Received> session(int proxy_port, const std::string& up, const std::string& down) {
    const int client = connect_to(proxy_port);
    EXPECT_GE(client, 0);
    // The sink's accept returns only after the proxy has accepted the client and connected onward,
    // so both ends exist before any byte moves.
    const int accepted = ::accept(sink_, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    // Both sides send and then read at the same time on separate threads, so a side stuck in
    // send_all does not hold up the other. Each side stops reading after 1500 ms without a byte.
    auto sink_side = std::async(std::launch::async, [&] {
      send_all(accepted, down);
      return read_all(accepted, 1500ms);
    });
    auto client_side = std::async(std::launch::async, [&] {
      send_all(client, up);
      return read_all(client, 1500ms);
    });
    // Both get() calls finish before the sockets close, because the lambdas use those sockets by
    // reference.
    auto result = std::make_pair(client_side.get(), sink_side.get());
    ::close(client);
    ::close(accepted);
    return result;
  }

  // True once `line` appears anywhere in the proxy's stdout within 5 seconds.
  bool saw(const std::string& line) {
    return eventually([&] { return proxy_.out().find(line) != std::string::npos; }, 5s);
  }

  int sink_ = -1;
  int sink_port_ = 0;
  ChildProcess proxy_;
};

TEST_F(FaultProxyProgram, EachFaultDoesWhatItSays) {
  // Large enough to need several of the proxy's 64 KiB reads.
  const std::string up = pattern(300000);
  std::string records;
  // Five 100-byte records. cut-record:3 is expected to stop at 250 bytes, halfway through the
  // third record (bytes 200 to 299).
  for (int i = 0; i < 5; ++i) records += ebcdic_record(100);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string up;         // what the client sends
    std::string sink_gets;  // what the sink must receive
    End sink_end;           // how the sink sees the connection end
    End client_end;         // how the client sees it end
    const char* line;       // the proxy's report
  };
  // With no fault, both connections stay open until the 1500 ms quiet spell ends the reads. An
  // empty `line` means no report is checked. split and delay relay only a 20000-byte prefix,
  // because byte-at-a-time and delayed relaying are slow.
  const Case cases[] = {
      {"none", {}, up, up, End::StillOpen, End::StillOpen, ""},
      {"cut", {"--fault", "cut:1000"}, up, up.substr(0, 1000), End::Eof, End::Eof, "conn 1 up cut after 1000 bytes"},
      {"cut in a record",
       {"--fault", "cut-record:3"},
       records,
       records.substr(0, 250),
       End::Eof,
       End::Eof,
       "conn 1 up cut in a record after 250 bytes"},
      {"reset", {"--fault", "reset:1000"}, up, up.substr(0, 1000), End::Reset, End::Reset, "reset after 1000 bytes"},
      {"stall",
       {"--fault", "stall:1000"},
       up,
       up.substr(0, 1000),
       End::StillOpen,
       End::StillOpen,
       "conn 1 up stalled after 1000 bytes"},
      {"split", {"--fault", "split"}, up.substr(0, 20000), up.substr(0, 20000), End::StillOpen, End::StillOpen, ""},
      {"delay", {"--fault", "delay:20"}, up.substr(0, 20000), up.substr(0, 20000), End::StillOpen, End::StillOpen, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh proxy runs for each case and is stopped at the end of the loop body, so every case
    // is connection 1.
    const int port = start(c.args);
    ASSERT_GT(port, 0) << proxy_.err();
    // The sink sends nothing, so only the upward direction carries data.
    const auto [client, sink] = session(port, c.up, "");
    EXPECT_TRUE(sink.bytes == c.sink_gets) << sink.bytes.size() << " bytes instead of " << c.sink_gets.size();
    if (c.sink_end == End::Reset) {
      // A reset can reach the sink before it read what came first.
      EXPECT_TRUE(sink.end == End::Reset || sink.end == End::Eof) << static_cast<int>(sink.end);
    } else {
      EXPECT_EQ(sink.end, c.sink_end);
    }
    EXPECT_EQ(client.end, c.client_end);
    if (*c.line) {
      EXPECT_TRUE(saw(c.line)) << proxy_.out();
    }
    proxy_.signal(SIGTERM);
    EXPECT_EQ(proxy_.wait(5s), 0) << proxy_.err();
  }
}

// Connection 1 is relayed untouched both ways. Only connection 2 has its downward stream cut after
// 500 bytes, which the client sees as an end of stream.
TEST_F(FaultProxyProgram, DownwardFaultOnTheChosenConnectionOnly) {
  const std::string down = pattern(5000);
  const int port = start({"--fault", "cut:500", "--direction", "down", "--only-connection", "2"});
  ASSERT_GT(port, 0) << proxy_.err();
  const auto first = session(port, "hello", down);
  EXPECT_TRUE(first.first.bytes == down) << first.first.bytes.size();
  EXPECT_EQ(first.second.bytes, "hello");
  const auto second = session(port, "hello", down);
  EXPECT_TRUE(second.first.bytes == down.substr(0, 500)) << second.first.bytes.size();
  EXPECT_EQ(second.first.end, End::Eof);
  EXPECT_TRUE(saw("conn 2 down cut after 500 bytes"));
}

// Each bad command line exits 2 and prints its message; --help exits 0. The message is searched
// for in stdout and stderr together.
TEST_F(FaultProxyProgram, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* text;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: faultproxy"},
      {{}, 2, "--to HOST:PORT is required"},
      {{"--to", "127.0.0.1:1", "--fault", "chop:1"}, 2, "unknown fault 'chop:1'"},
      {{"--to", "127.0.0.1:1", "--direction", "sideways"}, 2, "bad --direction sideways"},
      {{"--to", "127.0.0.1:99999"}, 2, "bad --to"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_program(ZUR_BINARY_DIR "/faultproxy", c.args, "", 5s);
    EXPECT_EQ(run.rc, c.rc);
    EXPECT_NE((run.out + run.err).find(c.text), std::string::npos) << run.out << run.err;
  }
}

}  // namespace
