/*
 * Drives send_exact_gathered over a real loopback pair whose buffers are shrunk so that writes go
 * partial. A slow reader thread checks that every byte arrives in order for varied piece layouts,
 * with and without a stall limit. A run with no reader checks that the reported count matches the
 * bytes delivered, and a closed peer checks for an error result rather than a signal.
 */
#include "platform/socket_send.h"

#include <ace/Time_Value.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"
#include "platform/sockets_testing.h"

namespace {

std::string pattern(size_t size, int seed) {
  std::string out(size, '\0');
  // Bytes depend on position and seed, so a misplaced, repeated or skipped chunk shows in the
  // comparison; the i / 251 term keeps the pattern from repeating every 256 bytes.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xff);
  return out;
}

// texts is complete before any buffer is taken, so no later push_back moves the strings the
// ConstBuffer pointers refer to; all is the concatenation the reader must see.
struct Pieces {
  std::vector<std::string> texts;
  std::vector<platform::ConstBuffer> buffers;
  std::string all;

  explicit Pieces(const std::vector<size_t>& sizes) {
    for (size_t i = 0; i < sizes.size(); ++i) texts.push_back(pattern(sizes[i], static_cast<int>(i)));
    for (const std::string& t : texts) {
      buffers.push_back(platform::ConstBuffer{t.data(), t.size()});
      all += t;
    }
  }
};

void shrink_buffers(LoopbackPair& pair) {
  // Small kernel buffers force many partial writes and waits on a full socket.
  platform::set_socket_option(pair.local.get_handle(), platform::SocketOption::SendBuffer, 4096);
  platform::set_socket_option(pair.peer.get_handle(), platform::SocketOption::ReceiveBuffer, 4096);
}

std::string read_exactly(ACE_SOCK_Stream& from, size_t size, size_t chunk) {
  std::string got;
  std::vector<char> buffer(chunk);
  while (got.size() < size) {
    // Reads at most chunk bytes and never past size, so the reader stops at exactly the expected
    // total.
    const ssize_t n = from.recv(buffer.data(), std::min(chunk, size - got.size()));
    if (n <= 0) break;
    got.append(buffer.data(), static_cast<size_t>(n));
    // A slow reader: the writer keeps finding the socket full.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return got;
}

TEST(SendExactGathered, PartialWritesGoOnWhereTheyStoppedInOrder) {
  const struct {
    const char* what;
    std::vector<size_t> sizes;
  } cases[] = {
      {"many small pieces", std::vector<size_t>(3000, 37)},
      {"pieces of every size, empty ones among them", {1, 0, 5, 9999, 0, 64, 70000, 3, 12000, 1}},
      {"more pieces than one system call takes", std::vector<size_t>(1500, 101)},
      {"one big piece", {300000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each layout runs once without a limit and once with a 10-second stall limit, which takes the
    // MSG_DONTWAIT and poll path.
    for (const bool limited : {false, true}) {
      LoopbackPair pair;
      ASSERT_TRUE(pair.ready());
      shrink_buffers(pair);
      Pieces pieces(c.sizes);
      std::string got;
      // The reader must run concurrently: with 4096-byte buffers the writer cannot finish until
      // bytes are drained.
      std::thread reader([&] { got = read_exactly(pair.peer, pieces.all.size(), 1000); });
      const ACE_Time_Value limit(10);
      size_t sent = 0;
      const long rc = platform::send_exact_gathered(pair.local.get_handle(), pieces.buffers.data(),
                                                    pieces.buffers.size(), limited ? &limit : nullptr, &sent);
      reader.join();
      EXPECT_EQ(rc, static_cast<long>(pieces.all.size()));
      EXPECT_EQ(sent, pieces.all.size());
      EXPECT_TRUE(got == pieces.all) << "every byte, in order";
    }
  }
}

TEST(SendExactGathered, AStallReportsExactlyWhatTheSocketTook) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ready());
  shrink_buffers(pair);
  Pieces pieces(std::vector<size_t>(400, 997));  // far more than the buffers hold
  // 200 ms with no reader: the socket fills and then the stall limit expires.
  const ACE_Time_Value limit(0, 200 * 1000);
  size_t sent = 0;
  errno = 0;
  const long rc = platform::send_exact_gathered(pair.local.get_handle(), pieces.buffers.data(), pieces.buffers.size(),
                                                &limit, &sent);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(errno, ETIME);
  ASSERT_GT(sent, 0u);
  ASSERT_LT(sent, pieces.all.size());
  // Shutting the writing side lets the read loop below end at end of stream once the queued bytes
  // are drained.
  pair.local.close_writer();
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = pair.peer.recv(buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  EXPECT_TRUE(got == pieces.all.substr(0, sent)) << "the first `sent` bytes, nothing more, nothing else";
}

TEST(SendExactGathered, AClosedPeerIsAnErrorNotASignal) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ready());
  // With the far end gone, later writes fail with EPIPE or ECONNRESET instead of raising SIGPIPE,
  // which would end the test process.
  pair.peer.close();
  Pieces pieces(std::vector<size_t>(64, 4096));
  const ACE_Time_Value limit(2);
  size_t sent = 0;
  long rc = 0;
  // The first write may still be taken; the reset shows in a later one.
  for (int i = 0; i < 50 && rc != -1; ++i) {
    rc = platform::send_exact_gathered(pair.local.get_handle(), pieces.buffers.data(), pieces.buffers.size(), &limit,
                                       &sent);
  }
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

}  // namespace
