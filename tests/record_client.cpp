/*
 * Drives one echo session over a loopback TCP connection: connect retries until something listens,
 * then run sends a first record and numbered records from a second thread while the calling thread
 * reads, unframes and checks what comes back. Each frame starts with a 5-byte header whose first
 * four bytes are a decimal length in EBCDIC digits; record and hello build frames, and frame_size
 * reads their size back. The two threads share only atomics local to run, and the sender is joined
 * before run returns.
 */
#include "tests/record_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned char kEbcdicZero = 0xF0;
constexpr unsigned char kKindData = 0xC4;  // EBCDIC 'D': a plain record
constexpr size_t kHeader = 5;
constexpr int kSliceMs = 50;
// Sizes the numbered records take in turn: the bare header, the short ones
// a reader must not hold back, the ones around the cutters' thresholds, and
// the largest a length field can frame.
constexpr size_t kSizes[] = {5, 6, 15, 19, 20, 21, 40, 100, 512, 1500, 3000, 4000, 10000, 7, 250, 2048};
constexpr size_t kSizeCount = sizeof kSizes / sizeof kSizes[0];

// Digits go in from the right, one per byte, each as kEbcdicZero plus the digit: length 14 becomes
// F0 F0 F1 F4.
void put_length(std::string& r, size_t length_field) {
  for (int i = 3; i >= 0; --i, length_field /= 10) r[i] = static_cast<char>(kEbcdicZero + length_field % 10);
}

// SIZE_MAX when any of the four bytes is not an EBCDIC digit; the reader counts that as broken
// framing.
size_t length_field(const unsigned char* h) {
  size_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (h[i] < kEbcdicZero || h[i] > kEbcdicZero + 9) return SIZE_MAX;
    v = v * 10 + (h[i] - kEbcdicZero);
  }
  return v;
}

// Stream size of the frame at `h` (its 5-byte header): blocks count their
// header, any other kind is one byte longer than its length field.
size_t frame_size(const unsigned char* h) {
  const size_t l = length_field(h);
  if (l == SIZE_MAX) return SIZE_MAX;
  // Kinds 1 to 3 are blocks whose length counts the header; a 15-byte data record carries length
  // 14 and kind 0xC4, so 14 + 1 gives 15.
  return h[4] >= 1 && h[4] <= 3 ? l : l + 1;
}

bool is_answer(const std::string& f) {
  static const char kType[] = "\xF0\xF0\xF0\xF7";  // EBCDIC "0007"
  // An answer must be at least 42 bytes long and carry kType at bytes 27 to 30; nothing else in it
  // is checked.
  return f.size() >= 42 && f.compare(27, 4, kType) == 0;
}

// Only ECONNRESET counts as a reset; any other error, or none at all, counts as an orderly close.
ConnectionEnd end_after_error(int err) { return err == ECONNRESET ? ConnectionEnd::Reset : ConnectionEnd::Closed; }

bool wait_fd(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  // True only when poll reports an event; a timeout or a poll error gives false, and callers then
  // loop to check their stop conditions again.
  return ::poll(&p, 1, ms) > 0;
}

}  // namespace

const char* end_text(ConnectionEnd end) {
  switch (end) {
    case ConnectionEnd::Open:
      return "open";
    case ConnectionEnd::Closed:
      return "closed";
    case ConnectionEnd::Reset:
      return "reset";
  }
  return "?";
}

RecordClient::~RecordClient() { close(); }

void RecordClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The sizes repeat every 16 numbers: record 16 is 5 bytes again, like record 0.
size_t RecordClient::record_size(uint64_t seq) { return kSizes[seq % kSizeCount]; }

std::string RecordClient::record(uint64_t seq) {
  const size_t size = record_size(seq);
  std::string r(size, '\0');
  // The length field is one less than the size, so frame_size gives the size back for this kind;
  // record 0 is the bare header with length 4.
  put_length(r, size - 1);
  r[4] = static_cast<char>(kKindData);
  // The body comes from a multiply-and-shift sequence seeded by the number, so record(seq) gives
  // the same bytes on every call, and the reader rebuilds the echo it expects instead of keeping
  // what was sent.
  uint64_t x = (seq + 1) * 0x9E3779B97F4A7C15ULL;
  for (size_t i = kHeader; i < size; ++i) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    r[i] = static_cast<char>(x >> 56);
  }
  return r;
}

std::string RecordClient::hello() {
  // EBCDIC "0019", then "1234" (the agent code: byte 4 is also its kind
  // byte) and " HELLO RECORD.".
  std::string r = "\xF0\xF0\xF1\xF9\xF1\xF2\xF3\xF4";
  const char text[] = "\x40\xC8\xC5\xD3\xD3\xD6\x40\xD9\xC5\xC3\xD6\xD9\xC4\x4B";
  r.append(text, sizeof text - 1);
  // resize pads with 0x40 or cuts, leaving exactly 20 bytes, the size frame_size gives for length
  // 19 because byte 4 is not a block kind.
  r.resize(20, '\x40');
  return r;
}

size_t RecordClient::bytes_of(size_t n) {
  size_t total = 0;
  // Example: bytes_of(3) is 5 + 6 + 15 = 26.
  for (size_t i = 0; i < n; ++i) total += record_size(i);
  return total;
}

bool RecordClient::connect(int port, milliseconds limit, int receive_buffer) {
  close();
  const auto end = Clock::now() + limit;
  // A do-while, so even a zero limit makes one attempt; a failed socket is closed and a new one
  // made for each try.
  do {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, so the size holds from the handshake on.
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      fd_ = fd;
      return true;
    }
    ::close(fd);
    std::this_thread::sleep_for(milliseconds(100));
  } while (Clock::now() < end);
  return false;
}

EchoRun RecordClient::run(const EchoPlan& plan) {
  EchoRun out;
  const auto start = Clock::now();
  const auto end = start + plan.limit;
  std::atomic<bool> stop{false};
  std::atomic<size_t> sent{0};
  std::atomic<bool> sender_done{false};
  std::atomic<int> send_error{0};
  std::atomic<bool> answered{false};
  // The sender thread uses this copy of the descriptor and never touches the object.
  const int fd = fd_;

  std::thread sender([&] {
    auto send_whole = [&](const std::string& bytes) {
      for (size_t at = 0; at < bytes.size();) {
        // Checked before each attempt, so stop or the limit ends a send stuck on a full buffer
        // within one 50 ms slice.
        if (stop || Clock::now() >= end) return false;
        if (!wait_fd(fd, POLLOUT, kSliceMs)) continue;
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
          // A zero return from send is recorded as EPIPE when errno is 0, so send_error is nonzero
          // and the reader sees the failure.
          send_error = errno ? errno : EPIPE;
          return false;
        }
        at += static_cast<size_t>(n);
      }
      return true;
    };
    bool go = send_whole(hello());
    // With wait_answer, the numbered records wait until the reader has seen the host's answer,
    // checking every 5 ms.
    while (go && plan.wait_answer && !answered) {
      if (stop || Clock::now() >= end) go = false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    if (go) {
      for (size_t i = 0; i < plan.records; ++i) {
        if (!send_whole(record(i))) break;
        // Counted only after the whole record went out, so sent never includes a partly written
        // record.
        sent = i + 1;
        if (plan.gap.count() > 0) std::this_thread::sleep_for(plan.gap);
      }
    }
    sender_done = true;
  });

  std::vector<unsigned char> inbox;
  std::vector<unsigned char> buffer(65536);
  auto last_byte = start;
  bool hello_may_follow = false;
  for (;;) {
    const auto now = Clock::now();
    if (now >= end) break;
    // A send failure ends the run only after the sender has finished, so send_error is read after
    // its last write.
    if (sender_done && send_error != 0) {
      out.end = end_after_error(send_error);
      out.how = std::string("send: ") + std::strerror(send_error);
      break;
    }
    // In no-read mode the socket is only watched for the peer closing, so echoes pile up unread in
    // the receive buffer.
    if (!plan.read && (out.answered || !plan.wait_answer)) {
      // Without reading, a close shows as the peer's end of stream or an
      // error on the socket.
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, kSliceMs) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        out.end = end_after_error(err);
        out.how = err ? std::strerror(err) : "end of stream";
        break;
      }
      // Here quiet counts from the start of the run rather than from the last byte, and only once
      // the sender is done.
      if (plan.quiet.count() > 0 && sender_done && now - start >= plan.quiet) break;
      continue;
    }
    if (plan.quiet.count() > 0 && now - last_byte >= plan.quiet) break;
    // The normal finish: the answer was seen, every numbered record was echoed and the sender is
    // done.
    if (out.answered && out.echoed == plan.records && sender_done) break;
    if (!wait_fd(fd, POLLIN, kSliceMs)) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      out.end = n == 0 ? ConnectionEnd::Closed : end_after_error(errno);
      out.how = n == 0 ? "end of stream" : std::strerror(errno);
      break;
    }
    last_byte = Clock::now();
    // Bytes gather in inbox because a frame can span several reads; only whole frames are taken
    // below.
    inbox.insert(inbox.end(), buffer.begin(), buffer.begin() + n);
    size_t at = 0;
    while (out.fault.empty() && inbox.size() - at >= kHeader) {
      const size_t size = frame_size(inbox.data() + at);
      // A size under the header length would never move at forward, so it counts as broken framing
      // too.
      if (size == SIZE_MAX || size < kHeader) {
        out.fault = "broken framing after " + std::to_string(out.echoed) + " echoes";
        break;
      }
      // A partial frame stays in inbox until more bytes arrive.
      if (inbox.size() - at < size) break;
      const std::string frame(reinterpret_cast<const char*>(inbox.data() + at), size);
      at += size;
      if (!out.answered) {
        out.answered = is_answer(frame);
        answered = out.answered;
        if (!out.answered) out.fault = "the first record back is not the host's answer";
        hello_may_follow = true;
        continue;
      }
      // The agent presents the session with a message of its own and relays
      // the first record too: its echo may come before the numbered ones.
      if (hello_may_follow) {
        hello_may_follow = false;
        if (frame == hello()) continue;
      }
      // A frame beyond the planned count, or one that differs from the next expected record, is a
      // fault; record(out.echoed) rebuilds the expected bytes.
      if (out.echoed >= plan.records || frame != record(out.echoed)) {
        out.fault = "echo " + std::to_string(out.echoed) + " is not record " + std::to_string(out.echoed) + " (" +
                    std::to_string(frame.size()) + " bytes back)";
        break;
      }
      ++out.echoed;
    }
    // Consumed frames are erased once per read, and any partial tail moves to the front.
    inbox.erase(inbox.begin(), inbox.begin() + static_cast<long>(at));
    if (!out.fault.empty()) break;
  }
  // The sender checks stop between slices, so join returns within about one 50 ms slice or one gap
  // sleep.
  stop = true;
  sender.join();
  out.sent = sent;
  out.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  return out;
}
