/*
 * Tests REG_ReadFix over a loopback socket pair. Messages are fed whole, back to back, split
 * across delayed sends, or cut short, and each test checks the return value, the bytes read, the
 * block flag and the log lines. The fixture gives each lead-in attempt 100 ms and sets TIMEOUT to
 * 1, so the remainder may wait 5 seconds.
 */
#include "agent/relay/fix_message_read.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "agent/config/test_log_file.h"
#include "agent/relay/record_layout_testing.h"
#include "platform/sockets_testing.h"

using namespace record_testing;

namespace {

// Each lead-in attempt gets 100 ms, so a stalled lead-in times out and retries within a test's
// time.
const ACE_Time_Value kLeadInWait(0, 100 * 1000);

class FixRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pair.ready());
    set_timeout(1);
  }
  void set_timeout(int seconds) { timeout = seconds; }

  // resultado and es_bloque are preset to arbitrary values that the call must overwrite, so a
  // missed store shows up in the checks.
  int read() {
    int resultado = 12345;
    es_bloque = 7;
    const int rc =
        REG_ReadFix(buffer, pair.local.get_handle(), &kLeadInWait, es_bloque, resultado, "LF", timeout, log.log());
    EXPECT_EQ(resultado, rc);
    return rc;
  }
  std::string got(int count) const { return std::string(reinterpret_cast<const char*>(buffer), count); }
  std::string prefix() const { return "LF=\tREG_ReadFix>"; }
  std::string handle_text() const { return std::to_string(pair.local.get_handle()); }

  // Waits (bounded) until the log shows `line`; the reader runs meanwhile.
  bool wait_for_log(const std::string& line) {
    // The wait is bounded at 500 x 10 ms = 5 seconds.
    for (int i = 0; i < 500; ++i) {
      if (log.has_line(line)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  LoopbackPair pair;
  int timeout = 0;  // the TIMEOUT setting
  TestLogFile log{400};
  int es_bloque = 0;
  // The buffer is kFixMaxMessage bytes long, the size that REG_ReadFix requires of `destino`.
  unsigned char buffer[record_layout::kFixMaxMessage] = {};
};

}  // namespace

// A body length of 123 makes a 146-byte message: the 20-byte lead-in plus 126 bytes, as the
// "BYTES=126" line shows.
TEST_F(FixRead, MessageWithBodyLength123Is146Bytes) {
  const std::string msg = fix_message(123);
  ASSERT_EQ(msg.size(), 146u);
  ASSERT_TRUE(pair.send(msg));
  EXPECT_EQ(read(), 146);
  EXPECT_EQ(got(146), msg);
  EXPECT_EQ(es_bloque, 0);
  EXPECT_TRUE(log.has_line("largo 146"));
  EXPECT_TRUE(log.has_line(prefix() + "LEYENDO HEADER [HANDLE=" + handle_text() + "] [BYTES=20]..."));
  EXPECT_TRUE(log.has_line(prefix() + "LEYENDO DATOS [HANDLE=" + handle_text() + "] [BYTES=126]..."));
  EXPECT_TRUE(log.has_line(prefix() + "TOTAL LEIDO [BYTES=146]"));
}

// Each case runs on a fresh pair with a 5-body message queued behind it. Rejected lengths are
// logged with the bounds 20 and 9993; a non-numeric body length is logged as -1.
TEST_F(FixRead, LengthLimits) {
  struct Case {
    const char* name;
    std::string lead;
    int want;
    const char* error_line;  // null when the message is valid
  } cases[] = {
      {"19 is too short", lead_in("0019\x01"), -1, "ERROR LONGITUD (19),(20),(9993) INVALIDA"},
      {"9994 is too long", lead_in("9994\x01"), -1, "ERROR LONGITUD (9994),(20),(9993) INVALIDA"},
      {"non-numeric body length", lead_in(std::string("8=FIX.4.4\x01") + "9=1x3\x01"), -1,
       "ERROR LONGITUD (-1),(20),(9993) INVALIDA"},
      {"20 is whole with no second read", lead_in("0020\x01"), 20, nullptr},
  };
  for (const auto& c : cases) {
    LoopbackPair fresh;
    ASSERT_TRUE(fresh.ready());
    // What follows must still be there after the call: nothing beyond the
    // message is read.
    const std::string next = fix_message(5);
    ASSERT_TRUE(fresh.send(c.lead + next));
    int resultado = 0;
    EXPECT_EQ(
        REG_ReadFix(buffer, fresh.local.get_handle(), &kLeadInWait, es_bloque, resultado, "LF", timeout, log.log()),
        c.want)
        << c.name;
    if (c.error_line) {
      EXPECT_TRUE(log.has_line(prefix() + c.error_line)) << c.name;
    }
    // In the 20-byte lead-in, byte 4 is 0x01, so the message is read as an agent block.
    if (c.want > 0) {
      EXPECT_EQ(es_bloque, 1) << c.name;
      // The message queued behind must come back whole, which shows that nothing past the first
      // message was consumed.
      EXPECT_EQ(
          REG_ReadFix(buffer, fresh.local.get_handle(), &kLeadInWait, es_bloque, resultado, "LF", timeout, log.log()),
          static_cast<int>(next.size()))
          << c.name;
      EXPECT_EQ(got(static_cast<int>(next.size())), next) << c.name;
    }
  }
}

TEST_F(FixRead, AgentBlockIsFlagged) {
  const std::string blk = block(300);
  ASSERT_TRUE(pair.send(blk));
  EXPECT_EQ(read(), 300);
  EXPECT_EQ(es_bloque, 1);
  EXPECT_EQ(got(300), blk);
}

TEST_F(FixRead, TwoMessagesBackToBack) {
  const std::string first = fix_message(123), second = fix_message(40);
  ASSERT_TRUE(pair.send(first + second));
  EXPECT_EQ(read(), static_cast<int>(first.size()));
  EXPECT_EQ(got(static_cast<int>(first.size())), first);
  EXPECT_EQ(read(), static_cast<int>(second.size()));
  EXPECT_EQ(got(static_cast<int>(second.size())), second);
}

// The first 37 bytes are the 20-byte lead-in plus 17 bytes of the remainder. The rest follows in
// two sends 50 ms apart, well within the remainder's 5 seconds.
TEST_F(FixRead, MessageSplitAcrossSegments) {
  const std::string msg = fix_message(500);
  ASSERT_TRUE(pair.send(msg.substr(0, 37)));
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.send(msg.substr(37, 200));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.send(msg.substr(237));
  });
  const int rc = read();
  late.join();
  EXPECT_EQ(rc, static_cast<int>(msg.size()));
  EXPECT_EQ(got(rc), msg);
}

// Only 12 of the 20 lead-in bytes are sent before an attempt times out. The RC=-1 line shows the
// retry that follows the failed attempt, and the 12 bytes kept make the total come to 146.
TEST_F(FixRead, LeadInThatStallsIsKeptAcrossAttempts) {
  const std::string msg = fix_message(123);
  ASSERT_TRUE(pair.send(msg.substr(0, 12)));
  std::thread late([&] {
    // Only once an attempt has timed out with 12 lead-in bytes in hand.
    wait_for_log("LF=>TIMEOUT EN LECTURA ..REINTENTANDO");
    pair.send(msg.substr(12));
  });
  const int rc = read();
  late.join();
  EXPECT_TRUE(log.has_line("LF=>TIMEOUT EN LECTURA ..REINTENTANDO"));
  EXPECT_TRUE(log.has_line(prefix() + "LEYENDO DEL [HANDLE=" + handle_text() + "] RC=-1..."));
  EXPECT_EQ(rc, 146);
  EXPECT_EQ(got(146), msg);
}

// Five bytes and then a close: the lead-in never completes, so the call returns 0. The
// "desconexion" line uses the prefix without its trailing '>'.
TEST_F(FixRead, PeerClosed) {
  ASSERT_TRUE(pair.send("8=FIX"));
  pair.close_peer_writer();
  EXPECT_EQ(read(), 0);
  EXPECT_TRUE(log.has_line(prefix().substr(0, prefix().size() - 1) + "=>desconexion"));
}

// With TIMEOUT at -1 the remainder takes only what has arrived. The 100 bytes sent are the 20-byte
// lead-in plus 80 of the 126 needed, so the read fails with -1 and REQ=126.
TEST_F(FixRead, WithoutTimeoutTheRemainderMustHaveArrived) {
  set_timeout(-1);
  const std::string msg = fix_message(123);
  ASSERT_TRUE(pair.send(msg.substr(0, 100)));
  EXPECT_EQ(read(), -1);
  EXPECT_NE(log.text().find(prefix() + "ERROR RECIBIENDO DATOS RC=-1 REQ=126, ERRNO="), std::string::npos);
}
