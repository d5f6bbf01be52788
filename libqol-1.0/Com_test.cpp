/*
 * Tests Com's message assembly and piece cutting through RecordingCom, whose transport only
 * records pieces. Also tests Com_TCP's real writes over a loopback TCP pair, including its time
 * limit, its error lines and its traces. RecordingCom carries ChannelCodecPools so that cipher
 * keying can be tested; the TCP channels get no codec set and send with codes '0'.
 */
#include "Com.h"

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/codec/channel_codec_pools.h"
#include "platform/sockets.h"
#include "qolLog_test_support.h"

namespace {

std::string pattern(size_t size) {
  std::string out(size, '\0');
  // Deterministic, non-constant bytes. The i / 256 term shifts the sequence every 256 bytes, so
  // pieces taken from different offsets differ, and a dropped or reordered piece changes the
  // received text.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 256) & 0xff);
  return out;
}

// A channel whose transport records each piece; it fails at piece `fail_at`.
class RecordingCom : public QOL::Com {
 public:
  // The pools give set_cipher_key a cipher to key. Sending still goes out with codes '0'.
  RecordingCom() : Com(Com::CLIENTE, std::make_unique<ChannelCodecPools>()) {}
  std::vector<int> pieces;
  std::string received;
  int fail_at = -1;
  int last_limit = -1;

 protected:
  int enviar_(const char* data_bytes, int len, int seconds_count) override {
    // Keeps the limit of the latest piece, so a test can check that enviar hands segundos to each
    // piece unchanged.
    last_limit = seconds_count;
    // fail_at counts the pieces already accepted: 1 lets the first piece through and fails the
    // second.
    if (static_cast<int>(pieces.size()) == fail_at) return -1;
    pieces.push_back(len);
    received.append(data_bytes, len);
    return len;
  }
};

// A connected loopback TCP pair. With small buffers a peer that stops reading
// makes the writer wait after a few dozen KiB.
struct LoopbackPair {
  explicit LoopbackPair(bool small_buffers = true) {
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
    ACE_SOCK_Acceptor acceptor;
    // A backlog of 1 is enough, because only the single connection made just below is accepted.
    EXPECT_EQ(acceptor.open(any, 1), 0);
    ACE_INET_Addr bound;
    acceptor.get_local_addr(bound);
    ACE_SOCK_Connector connector;
    EXPECT_EQ(connector.connect(writer, bound), 0);
    EXPECT_EQ(acceptor.accept(reader), 0);
    // Once accepted, the listener is closed; the pair keeps only its two connected ends.
    acceptor.close();
    if (!small_buffers) return;
    // Both buffers are shrunk to 16384 bytes so that a reader that does not read blocks the writer
    // quickly.
    platform::set_socket_option(writer.get_handle(), platform::SocketOption::SendBuffer, 16384);
    platform::set_socket_option(reader.get_handle(), platform::SocketOption::ReceiveBuffer, 16384);
  }
  ~LoopbackPair() {
    writer.close();
    reader.close();
  }
  // Everything the reader gets until the writer side closes.
  std::string read_all() {
    std::string all;
    char buffer[65536];
    for (;;) {
      const ssize_t n = reader.recv(buffer, sizeof buffer);
      // 0 means the writer shut down its sending side; an error also ends the read with what
      // arrived so far.
      if (n <= 0) return all;
      all.append(buffer, static_cast<size_t>(n));
    }
  }
  ACE_SOCK_Stream writer;
  ACE_SOCK_Stream reader;
};

TEST(ComSend, CutsTheMessageIntoPiecesOfAtMost65535) {
  const struct {
    size_t size;
    std::vector<int> pieces;
  } cases[] = {
      {1, {1}},
      {65535, {65535}},
      {65536, {65535, 1}},
      {131071, {65535, 65535, 1}},
      {200000, {65535, 65535, 65535, 3395}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    RecordingCom com;
    const std::string message = pattern(c.size);
    ASSERT_EQ(com.set_puntero(message.data(), static_cast<int>(message.size()), 0), 0);
    EXPECT_EQ(com.enviar(1, 7), static_cast<int>(c.size));
    EXPECT_EQ(com.pieces, c.pieces);
    EXPECT_EQ(com.received, message);
    EXPECT_EQ(com.last_limit, 7);
  }
}

TEST(ComSend, AFailedPieceEndsTheSendAndIsReturned) {
  RecordingCom com;
  com.fail_at = 1;
  // 150000 bytes would need three pieces. The first (65535) is recorded, the second fails, and
  // enviar returns -1 without trying the third.
  const std::string message = pattern(150000);
  com.set_puntero(message.data(), static_cast<int>(message.size()), 0);
  EXPECT_EQ(com.enviar(1, 0), -1);
  EXPECT_EQ(com.pieces, std::vector<int>{65535});
}

TEST(ComSend, SegmentsAreReferencedInOrderAndCleanStartsOver) {
  RecordingCom com;
  const std::string first = "0005A", second = "0003BC";
  com.set_puntero(first.data(), 5, 0);
  com.set_puntero(second.data(), 6, 1);
  EXPECT_EQ(com.enviar(1, 0), 11);
  EXPECT_EQ(com.received, first + second);

  com.received.clear();
  com.set_cipher_mode('3');
  com.set_puntero(second.data(), 6, 0);  // cleans: only this segment, codes back to '0'
  EXPECT_EQ(com.modocifrado(), '0');
  EXPECT_EQ(com.enviar(1, 0), 6);
  EXPECT_EQ(com.received, second);
  // A null pointer with a non-zero length is rejected.
  EXPECT_EQ(com.set_puntero(nullptr, 4, 0), -1);
}

TEST(ComSend, OnlyModeOneIsSupportedAndAnEmptyMessageSendsNothing) {
  RecordingCom com;
  com.set_puntero("abc", 3, 0);
  // Mode 0 is refused before anything is written. After clean, the empty message returns 0 and
  // writes nothing.
  EXPECT_EQ(com.enviar(0, 0), -1);
  EXPECT_TRUE(com.pieces.empty());
  com.clean();
  EXPECT_EQ(com.enviar(1, 0), 0);
  EXPECT_TRUE(com.pieces.empty());
}

TEST(ComKey, KeyIsCopiedAndKeysTheNamedCipher) {
  RecordingCom com;
  EXPECT_EQ(com.get_key_length(), 0);
  EXPECT_EQ(com.get_key(), nullptr);
  std::vector<unsigned char> key(32, 0x5a);
  ASSERT_EQ(com.set_clave(key.data(), 32), 0);
  // Changing the caller's buffer must not reach the channel's key.
  key[0] = 0;  // the channel holds its own copy
  ASSERT_EQ(com.get_key_length(), 32);
  EXPECT_EQ(com.get_key()[0], 0x5a);
  EXPECT_EQ(com.set_cipher_key(com.get_key(), 32, '3'), 0);
  // The pools know no cipher '9', so keying it fails.
  EXPECT_EQ(com.set_cipher_key(com.get_key(), 32, '9'), -1);
}

TEST(ComTcp, DeliversExactlyTheMessageBytes) {
  // The sizes straddle the piece limit. 65535 is one piece and 65536 is two. 300001 = 4 * 65535 +
  // 37861, which is five pieces.
  for (size_t size : {size_t{65535}, size_t{65536}, size_t{300001}}) {
    SCOPED_TRACE(size);
    LoopbackPair pair(false);
    std::string got;
    // The reader runs in its own thread because a message can exceed what the socket buffers hold.
    // read_all returns once close_writer signals end of stream.
    std::thread peer([&] { got = pair.read_all(); });
    QOL::Com_TCP com(QOL::Com::CLIENTE);
    com.set_socket(&pair.writer);
    const std::string message = pattern(size);
    com.set_puntero(message.data(), static_cast<int>(message.size()), 0);
    EXPECT_EQ(com.enviar(1, 5), static_cast<int>(size));
    // Shuts down only the sending half, so the reader sees end of stream while the sockets stay
    // open.
    pair.writer.close_writer();
    peer.join();
    EXPECT_EQ(got, message);
  }
}

TEST(ComTcp, WithoutLimitTheWriteWaitsForASlowPeer) {
  LoopbackPair pair;
  std::string got;
  std::thread peer([&] {
    // Start reading only after the writer has had time to fill the buffers.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    got = pair.read_all();
  });
  QOL::Com_TCP com(QOL::Com::CLIENTE);
  com.set_socket(&pair.writer);
  // 512 << 10 = 524288 bytes, far beyond the 16 KiB buffers. With limit 0 there is no timeout, so
  // the write blocks through the 300 ms pause and completes.
  const std::string message = pattern(512 << 10);
  com.set_puntero(message.data(), static_cast<int>(message.size()), 0);
  EXPECT_EQ(com.enviar(1, 0), static_cast<int>(message.size()));
  pair.writer.close_writer();
  peer.join();
  EXPECT_EQ(got, message);
}

class ComTcpErrors : public testing::Test {
 protected:
  // Sends `size` bytes with `limit` seconds, then closes the channel and the
  // log and returns the log text.
  std::string send_and_read_log(ACE_SOCK_Stream* socket, size_t size, int limit, int* rc) {
    {
      std::unique_ptr<QOL::qolLog> log = root_.open(5, 1, 0);
      QOL::Com_TCP com(QOL::Com::CLIENTE);
      com.set_name("WriterHost4321");
      com.set_log(log.get());
      com.set_socket(socket);
      const std::string message = pattern(size);
      com.set_puntero(message.data(), static_cast<int>(message.size()), 0);
      *rc = com.enviar(1, limit);
      // Detaching writes the "LOGGING OFF..." line while the log still exists.
      com.set_log(nullptr);
    }
    return log_test::read_file(root_.log_path());
  }
  static std::string error_line(int error) {
    // Only the prefix up to "[" is matched; the system's error text that follows can vary.
    return "WriterHost4321 Com_TCP::enviar_(error=ERRNO=" + std::to_string(error) + " [";
  }
  log_test::LogRoot root_;
};

TEST_F(ComTcpErrors, PeerThatStopsReadingMeetsTheTimeLimit) {
  LoopbackPair pair;  // the reader never reads
  int rc = 0;
  // 8 << 20 = 8 MiB with a 1-second limit. Once the small buffers fill, the stall outlasts the
  // limit and the write fails with ETIME.
  const std::string log = send_and_read_log(&pair.writer, 8 << 20, 1, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(log.find(error_line(ETIME)), std::string::npos) << log;
}

TEST_F(ComTcpErrors, ClosedSocketFailsWithTheErrorLine) {
  LoopbackPair pair;
  // The writer's handle is closed, so the write fails with EBADF.
  pair.writer.close();
  int rc = 0;
  const std::string log = send_and_read_log(&pair.writer, 100, 1, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(log.find(error_line(EBADF)), std::string::npos) << log;
}

TEST_F(ComTcpErrors, NoSocketFailsWithTheErrorLine) {
  int rc = 0;
  // With no socket, enviar_ sets ENOTCONN without any system call.
  const std::string log = send_and_read_log(nullptr, 100, 0, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(log.find(error_line(ENOTCONN)), std::string::npos) << log;
}

TEST(ComTcp, PeerThatClosedMakesTheSendFailWithoutASignal) {
  LoopbackPair pair;
  pair.reader.close();
  QOL::Com_TCP com(QOL::Com::CLIENTE);
  com.set_socket(&pair.writer);
  const std::string message = pattern(65536);
  int rc = 0;
  // The first write may still be taken by the kernel; the reset follows at once.
  for (int attempt = 0; attempt < 50 && rc >= 0; ++attempt) {
    com.set_puntero(message.data(), static_cast<int>(message.size()), 0);
    // If the failed write raised SIGPIPE, the process would end here instead of seeing -1.
    rc = com.enviar(1, 1);
  }
  EXPECT_EQ(rc, -1);
}

TEST(ComTraces, NameLeadsEveryLineAndNothingIsWrittenWithoutLog) {
  log_test::LogRoot root;
  {
    std::unique_ptr<QOL::qolLog> log = root.open(5, 1, 99);
    RecordingCom com;
    com.set_name("UnNombreMuyLargoDeMasDe19");
    // The buffer is 20 bytes, so only the first 19 characters are kept, plus the terminator.
    EXPECT_STREQ(com.get_name(), "UnNombreMuyLargoDeM");
    com.set_puntero("abc", 3, 0);  // no log yet: no trace
    com.set_log(log.get());
    com.set_puntero("abcd", 4, 0);
    com.enviar(1, 0);
    com.set_log(nullptr);
  }
  const std::string text = log_test::read_file(root.log_path());
  // The three-byte message was referenced before the log was attached, so it left no trace.
  EXPECT_EQ(text.find("len=3"), std::string::npos);
  // attach_log writes "LOGGING ON..." only when the channel goes from no log to a log.
  EXPECT_EQ(log_test::count_matches(text, "LOGGING ON"), 1);
  for (const char* line : {"LOGGING ON...", "UnNombreMuyLargoDeM Com::set_puntero(len=4, cont=0)",
                           "UnNombreMuyLargoDeM Com::enviar()=> ZIP => longitud=4",
                           "UnNombreMuyLargoDeM Com::enviar()=>LONG ENTRADA=4 => COMPRESION => LONG =4",
                           "UnNombreMuyLargoDeM Com::enviar() ENVIADO=4 RESTANTE=0 TOTAL=4",
                           "UnNombreMuyLargoDeM Com::enviar() RC=4", "LOGGING OFF..."}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

}  // namespace
