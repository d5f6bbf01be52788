/*
 * Drives one client connection to the relay for a benchmark. open connects, sends the hello, and
 * requires the host's answer as the first frame back. read_frame cuts frames out of the 64 KiB
 * inbox_, skips Zur heartbeats, and serves both open and round_trips. throughput and round_trips
 * each take the next phase number, so every record carries session, phase and sequence. Both rely
 * on the sink reporting into the shared SessionProgress: throughput paces itself on the sink's
 * verified counts, and session_error folds the sink's faults into each message.
 */
#include "bench/relay/client_session.h"

#include <cstring>

namespace relay_bench {

namespace {

constexpr size_t kBatchBytes = 256 * 1024;
constexpr size_t kInbox = 64 * 1024;
// Floor, in bytes, of how far sending may run ahead of the sink, unless the caller's window is
// smaller.
constexpr size_t kLeastWindow = size_t{1} << 20;
constexpr double kWindowSeconds = 0.2;
constexpr auto kAnswerWait = std::chrono::seconds(30);
constexpr auto kSendLimit = std::chrono::seconds(30);
constexpr auto kEchoWait = std::chrono::seconds(10);

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

ClientSession::ClientSession(Framing framing, uint32_t session, SessionProgress& progress)
    : framing_(framing), session_(session), progress_(progress), inbox_(kInbox) {}

ClientSession::~ClientSession() { close(); }

void ClientSession::close() { close_socket(fd_); }

std::string ClientSession::session_error(const std::string& what) const {
  // A fault the sink found explains whatever the client saw after it.
  if (progress_.failed()) return "the sink found a fault: " + progress_.error();
  const std::string sink = progress_.error();
  return sink.empty() ? what : what + "; " + sink;
}

bool ClientSession::open(int port, Clock::time_point deadline, std::string& why) {
  fd_ = connect_loopback(port, deadline, why);
  if (fd_ < 0) return false;
  const std::string hello = hello_message(framing_);
  if (!send_all(fd_, hello.data(), hello.size(), Clock::now() + kSendLimit, why)) return false;
  std::string frame;
  // The answer wait ends at the caller's deadline or 30 seconds from now, whichever comes first;
  // the hello send has its own 30 seconds.
  if (!read_frame(std::min(deadline, Clock::now() + kAnswerWait), frame, why)) {
    why = session_error("no answer to the hello: " + why);
    return false;
  }
  if (!is_answer(framing_, reinterpret_cast<const unsigned char*>(frame.data()), frame.size())) {
    why = "the first frame back is not the host's answer";
    return false;
  }
  return true;
}

bool ClientSession::read_frame(Clock::time_point deadline, std::string& frame, std::string& why) {
  for (;;) {
    const long size = frame_size(framing_, inbox_.data(), held_);
    if (size < 0) {
      why = "broken framing towards the client";
      return false;
    }
    // A size of zero, or one larger than the bytes held, means the frame is not complete yet and
    // more must be received.
    if (size > 0 && static_cast<size_t>(size) <= held_) {
      frame.assign(reinterpret_cast<const char*>(inbox_.data()), static_cast<size_t>(size));
      // Moves the remaining bytes to the front, so the next frame always starts at the beginning
      // of inbox_.
      std::memmove(inbox_.data(), inbox_.data() + size, held_ - static_cast<size_t>(size));
      held_ -= static_cast<size_t>(size);
      if (framing_ == Framing::Zur &&
          zur_frame_kind(reinterpret_cast<const unsigned char*>(frame.data()), frame.size()) == ZurFrame::Heartbeat) {
        continue;
      }
      return true;
    }
    const long n = receive_some(fd_, inbox_.data() + held_, inbox_.size() - held_, deadline, why);
    if (n == 0) why = "the relay closed the connection";
    if (n <= 0) return false;
    held_ += static_cast<size_t>(n);
  }
}

bool ClientSession::throughput(size_t size, double seconds, size_t window, Clock::time_point drain_deadline,
                               ThroughputResult& out, std::string& why) {
  const uint32_t phase = phase_++;
  // Example: 100-byte records give 2621 records per batch (262100 bytes) and a floor of 10485
  // records ahead; records over 256 KiB go one per batch.
  const size_t per_batch = std::max<size_t>(1, kBatchBytes / size);
  const uint64_t most_ahead = std::max<uint64_t>(per_batch, window / size);
  const uint64_t least_ahead = std::max<uint64_t>(per_batch, kLeastWindow / size);
  std::vector<unsigned char> batch(per_batch * size);
  RecordId id;
  id.session = session_;
  id.phase = phase;
  const Clock::time_point start = Clock::now();
  const int64_t start_ns = now_ns();
  const Clock::time_point end = after(seconds);
  uint64_t sent = 0;
  while (Clock::now() < end && !g_stop) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double sink_rate = static_cast<double>(progress_.verified(phase)) / std::max(elapsed, 1e-3);
    // The allowance is 0.2 s worth of the sink's measured rate, raised to the floor and capped at
    // window / size; a sink checking 500000 records per second gives 100000.
    const uint64_t ahead =
        std::min(most_ahead, std::max(least_ahead, static_cast<uint64_t>(sink_rate * kWindowSeconds)));
    // Example: with 20000 records sent and 10485 allowed ahead, sending pauses until the sink has
    // verified 9515.
    if (sent > ahead && !progress_.wait_for(phase, sent - ahead, drain_deadline)) {
      why = session_error("the sink fell behind the window");
      return false;
    }
    for (size_t i = 0; i < per_batch; ++i) {
      id.seq = sent + i;
      write_record(framing_, id, size, batch.data() + i * size);
    }
    // The send deadline is fixed at 90 seconds after the phase start, not reset per batch.
    if (!send_all(fd_, batch.data(), batch.size(), start + kSendLimit + std::chrono::seconds(60), why)) {
      why = session_error(why);
      return false;
    }
    sent += per_batch;
  }
  if (!progress_.wait_for(phase, sent, drain_deadline)) {
    why = session_error(g_stop ? "stopped"
                               : "the sink had checked " + std::to_string(progress_.verified(phase)) + " of the " +
                                     std::to_string(sent) + " records sent when its time ran out");
    return false;
  }
  out.records = sent;
  out.bytes = sent * size;
  // The duration runs from the phase start to progress_.last_ns(), not to the last send.
  out.seconds = static_cast<double>(progress_.last_ns() - start_ns) / 1e9;
  return true;
}

bool ClientSession::round_trips(size_t size, int count, double seconds, std::vector<double>& micros, std::string& why) {
  const uint32_t phase = phase_++;
  std::vector<unsigned char> record(size);
  std::string echo;
  RecordId id;
  id.session = session_;
  id.phase = phase;
  id.echo = true;
  const Clock::time_point end = after(seconds);
  // At the time limit the loop stops early and the call returns true with fewer samples than
  // count; micros is appended to, never cleared.
  for (int i = 0; i < count && Clock::now() < end && !g_stop; ++i) {
    id.seq = static_cast<uint64_t>(i);
    write_record(framing_, id, size, record.data());
    // t0 is taken after the record is built, so only the send and the echo are timed.
    const Clock::time_point t0 = Clock::now();
    if (!send_all(fd_, record.data(), size, t0 + kSendLimit, why) || !read_frame(t0 + kEchoWait, echo, why)) {
      why = session_error(why);
      return false;
    }
    const Clock::time_point t1 = Clock::now();
    if (echo.size() != size || std::memcmp(echo.data(), record.data(), size) != 0) {
      why = "the echo of record " + std::to_string(i) + " differs from the record sent";
      return false;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  // A set g_stop fails the call even when every round trip finished.
  if (g_stop) {
    why = "stopped";
    return false;
  }
  return true;
}

}  // namespace relay_bench
