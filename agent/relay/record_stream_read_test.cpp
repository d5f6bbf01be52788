/*
 * Exercises REGZUR_Read over a loopback socket pair, checking its return codes, the bytes it
 * leaves in the buffer and the trace lines it logs. The fixture reads into an 8192-byte buffer
 * with a 200 ms time-out by default. It checks on each read that the out-parameter equals the
 * return value. The last test sends a long stream in uneven pieces and cuts it with RecordCutter,
 * carrying the tail as a reader does, so records must arrive whole.
 */
#include "agent/relay/record_stream_read.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/config/test_log_file.h"
#include "agent/relay/record_cutter.h"
#include "agent/relay/record_layout_testing.h"
#include "platform/sockets_testing.h"

using namespace record_testing;

namespace {

const ACE_Time_Value kShortWait(0, 200 * 1000);

class StreamRead : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pair.ready()); }

  int read(size_t capacity, const ACE_Time_Value* plazo = &kShortWait, bool sin_plazo = false) {
    const ACE_HANDLE handle = pair.local.get_handle();
    // A value no path returns, so a call that left resultado untouched fails the check below.
    int resultado = 12345;
    const int rc = REGZUR_Read(buffer, &handle, resultado, plazo, "LR", sin_plazo, capacity, log.log());
    EXPECT_EQ(resultado, rc);
    return rc;
  }
  int read() { return read(sizeof buffer); }
  std::string got(int count) const { return std::string(reinterpret_cast<const char*>(buffer), count); }
  std::string handle_text() const { return std::to_string(pair.local.get_handle()); }

  LoopbackPair pair;
  // Level 400 lets every trace line checked below be written, including the bytes-waiting count.
  TestLogFile log{400};
  unsigned char buffer[8192] = {};
};

}  // namespace

TEST_F(StreamRead, HeartbeatAloneGivesOne) {
  ASSERT_TRUE(pair.send(heartbeat()));
  EXPECT_EQ(read(), 1);
  // A return of 1 still leaves the five bytes in place for a caller inside a record to take as
  // data.
  EXPECT_EQ(got(5), heartbeat()) << "the heartbeat bytes stay at destino";
  EXPECT_TRUE(log.has_line("LR=>latido BEX ..."));
  EXPECT_TRUE(log.has_line("LR=\tREGZUR_Read>RECIBIDOS [HANDLE=" + handle_text() + "] [BYTES=5]..."));
}

TEST_F(StreamRead, TakesEverythingWaitingInOneRead) {
  const std::string data = plain(30) + plain(40) + block(25);
  ASSERT_TRUE(pair.send(data));
  // Everything waiting comes in one receive: 30 + 40 + 25 = 95 bytes.
  EXPECT_EQ(read(), 95);
  EXPECT_EQ(got(95), data);
  EXPECT_TRUE(log.has_line("LR=\tREGZUR_Read>bytes por leer [95] "));
  EXPECT_TRUE(log.has_line("LR=\tREGZUR_Read>LEYENDO HEADER [HANDLE=" + handle_text() + "] [BYTES=95]...con timeout"));
  EXPECT_TRUE(log.has_line("LR=\tREGZUR_Read>LEYENDO DEL [HANDLE=" + handle_text() + "] RC=0..."));
}

TEST_F(StreamRead, HeartbeatReadWithDataKeepsTheData) {
  const std::string data = heartbeat() + plain(30);
  ASSERT_TRUE(pair.send(data));
  // A heartbeat with data returns the full 35, not 1, and the cutter then gives the heartbeat and
  // the record as separate units.
  ASSERT_EQ(read(), 35) << "the record read with the heartbeat must not be dropped";
  relay::RecordCutter cutter(buffer, 35, record_layout::kHeaderSize);
  EXPECT_EQ(cutter.next().kind, relay::CutKind::Heartbeat);
  const relay::CutUnit record = cutter.next();
  EXPECT_EQ(record.kind, relay::CutKind::Record);
  EXPECT_EQ(got(35).substr(record.offset, record.size), plain(30));
}

TEST_F(StreamRead, NothingWaitingAsksForFiveBytesAndTimesOut) {
  // With nothing waiting, the trace shows the 5-byte minimum asked and the read gives -2, yet the
  // socket still serves the next read.
  EXPECT_EQ(read(), -2);
  EXPECT_TRUE(log.has_line("LR=\tREGZUR_Read>LEYENDO HEADER [HANDLE=" + handle_text() + "] [BYTES=5]...con timeout"));
  EXPECT_TRUE(log.has_line("LR=>TIMEOUT EN LECTURA ..REINTENTANDO"));
  ASSERT_TRUE(pair.send(plain(7)));
  EXPECT_EQ(read(), 7);
  EXPECT_EQ(got(7), plain(7));
}

TEST_F(StreamRead, FiveBytesThatAreNotAHeartbeatCountAsFive) {
  // Five bytes whose field does not read 1 are no heartbeat, so the count stays 5.
  ASSERT_TRUE(pair.send(ebcdic("0029A")));
  EXPECT_EQ(read(), 5);
}

TEST_F(StreamRead, NeverReadsBeyondTheCapacity) {
  const std::string data = plain(100);
  ASSERT_TRUE(pair.send(data));
  // A marker just past the capacity must survive the 40-byte read.
  buffer[40] = 0xEE;
  EXPECT_EQ(read(40), 40);
  EXPECT_EQ(buffer[40], 0xEE);
  EXPECT_EQ(read(), 60);
  EXPECT_EQ(got(60), data.substr(40));
  // Capacity 4 is below the 5-byte header and is refused with -1.
  EXPECT_EQ(read(4), -1) << "room for less than a header is an error";
}

TEST_F(StreamRead, BytesBeforeATimeOutAreReturnedNotLost) {
  const std::string record = plain(30);
  ASSERT_TRUE(pair.send(record.substr(0, 3)));
  // Three bytes then a time-out give 3 rather than -2, and the rest of the record comes on the
  // next read.
  EXPECT_EQ(read(), 3);
  EXPECT_EQ(got(3), record.substr(0, 3));
  ASSERT_TRUE(pair.send(record.substr(3)));
  EXPECT_EQ(read(), 27);
  EXPECT_EQ(got(27), record.substr(3));
}

TEST_F(StreamRead, OneByteBeforeATimeOutWaitsForASecond) {
  const std::string record = plain(30);
  ASSERT_TRUE(pair.send(record.substr(0, 1)));
  // The rest arrives after 300 ms, past the 200 ms time-out, so the read takes the one-byte path
  // and waits.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pair.send(record.substr(1));
  });
  const int rc = read();
  late.join();
  // The count may be 2 or more depending on how much of the late piece had arrived.
  ASSERT_GE(rc, 2) << "a count of 1 would read as a heartbeat";
  EXPECT_EQ(got(rc), record.substr(0, rc));
}

TEST_F(StreamRead, EndOfStream) {
  pair.close_peer_writer();
  EXPECT_EQ(read(), 0);
  EXPECT_TRUE(log.has_line("LR=\tREGZUR_Read=>desconexion"));
}

TEST_F(StreamRead, BytesBeforeTheCloseComeFirst) {
  ASSERT_TRUE(pair.send("abc"));
  pair.close_peer_writer();
  // Bytes already received come before the close: 3 first, then 0.
  EXPECT_EQ(read(), 3);
  EXPECT_EQ(read(), 0);
}

TEST_F(StreamRead, WithoutTimeLimitTheReadWaitsEvenWhenADeadlineIsGiven) {
  const ACE_Time_Value tiny(0, 1000);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pair.send(plain(25));
  });
  // sin_plazo overrides the 1 ms deadline, so data sent after 100 ms is still read.
  const int rc = read(sizeof buffer, &tiny, true);
  late.join();
  EXPECT_GE(rc, 5);
  EXPECT_TRUE(log.has_line("LR=\tREGZUR_Read>LEYENDO HEADER [HANDLE=" + handle_text() + "] [BYTES=5]...sin timeout"));
}

TEST_F(StreamRead, ShutdownEndsAWaitingRead) {
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Closing the reading side ends a read waiting with no deadline, which then returns 0.
    pair.local.close_reader();
  });
  EXPECT_EQ(read(sizeof buffer, nullptr), 0);
  stopper.join();
}

TEST_F(StreamRead, RecordsSplitAcrossManyReadsArriveWhole) {
  std::vector<std::string> records;
  std::string stream;
  for (int i = 0; i < 60; ++i) {
    // Every seventh record from index 3 is a block of 23 to 79 bytes; the others are plain records
    // of 20 to 199 bytes.
    records.push_back(i % 7 == 3 ? block(20 + i) : plain(20 + (i * 37) % 180, static_cast<char>('a' + i % 26)));
    stream += records.back();
    if (i % 9 == 4) stream += heartbeat();
  }
  std::thread writer([&] {
    // Uneven pieces, a pause now and then, so reads end mid-record.
    for (size_t at = 0, piece = 1; at < stream.size(); at += piece, piece = piece * 7 % 61 + 1) {
      pair.send(stream.substr(at, piece));
      if (piece % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::string> out;
  std::string held;
  // The turn bound ends the loop if records never arrive, letting the final comparison fail.
  for (int turn = 0; turn < 10000 && out.size() < records.size(); ++turn) {
    const int rc = read();
    ASSERT_NE(rc, 0);
    ASSERT_NE(rc, -1);
    if (rc == -2) continue;
    // A 1 with nothing held is a heartbeat at a boundary; with a partial record held, its five
    // bytes are data.
    if (rc == 1 && held.empty()) continue;  // a heartbeat at a record boundary
    held += got(rc == 1 ? 5 : rc);
    // The minimum of 5 cuts every whole record at once.
    relay::RecordCutter cutter(bytes(held), held.size(), record_layout::kHeaderSize);
    relay::CutUnit unit = cutter.next();
    for (; unit.is_unit(); unit = cutter.next()) {
      if (unit.kind == relay::CutKind::Record) out.push_back(held.substr(unit.offset, unit.size));
    }
    ASSERT_NE(unit.kind, relay::CutKind::FramingError);
    // Cut bytes are dropped, and the tail stays held for the next read.
    held.erase(0, unit.offset);
  }
  writer.join();
  EXPECT_EQ(out, records);
  EXPECT_TRUE(held.empty());
}
