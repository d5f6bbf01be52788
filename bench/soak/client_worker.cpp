/*
 * Runs one client's sessions back to back against its slot's port on the agent. Each session gets
 * a random plan, is opened in the ledger, connects with retries, sends the hello and waits for the
 * answer frame. A sender thread then streams the up records while the calling thread reads and
 * checks the down records through an Inbox; both record counts and running digests in the shared
 * Session under its mutex, where the host's threads fill in the other end. After closing, the
 * worker waits for the host's end to finish, compares digests, sorts the ending and adds one
 * Totals before retiring the session.
 */
#include "bench/soak/client_worker.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "bench/relay/net.h"

namespace soak {

namespace {

using relay_bench::ZurFrame;

// How long one_session keeps retrying the connect, 200 ms per attempt, before counting the slot as
// not listening.
constexpr auto kListenWait = std::chrono::seconds(90);
constexpr auto kConnectSlice = std::chrono::milliseconds(200);
constexpr auto kAnswerWait = std::chrono::seconds(30);
// Whole-session deadline counted from t0; when the down read reaches it the session ends Stuck.
constexpr auto kSessionLimit = std::chrono::seconds(180);
constexpr auto kHostCloseWait = std::chrono::seconds(30);
constexpr auto kHostSideWait = std::chrono::seconds(30);
constexpr auto kSendLimit = std::chrono::seconds(60);
// Reads are cut into 100 ms slices so the down loop can check on_, the sender and the through
// state about ten times a second.
constexpr auto kReadSlice = std::chrono::milliseconds(100);
// 256 << 10 = 262144 bytes; a frame that cannot fit here makes Inbox::next report a broken stream.
constexpr size_t kInbox = size_t{256} << 10;

// How a session finished; one_session maps each value to served, an event or an error kind.
enum class End { Complete, Abandoned, PhaseEnd, AgentClosed, NoAnswer, Stuck, Broken };

// Frames of the agent's stream towards the client, as they come.
class Inbox {
 public:
  explicit Inbox(Framing framing) : framing_(framing), buffer_(kInbox) {}

  // The next whole frame (heartbeats skipped): 1; 0 when the connection
  // ended; -1 on a connection error; -2 at the deadline; -3 when a short
  // slice passed (the caller looks at its flags); -4 when the stream is
  // broken (`why` says how).
  int next(int fd, Clock::time_point deadline, std::string& frame, std::string& why) {
    // Each pass first tries to cut a whole frame from what is held and reads only when none is
    // complete, so several frames from one read come out one per call without touching the socket.
    for (;;) {
      // A negative size means the header cannot be framed; a positive size above held_ means the
      // frame is not all here yet.
      const long size = relay_bench::frame_size(framing_, buffer_.data(), held_);
      if (size < 0) {
        why = "broken framing towards the client";
        return -4;
      }
      if (size > 0 && static_cast<size_t>(size) <= held_) {
        frame.assign(reinterpret_cast<const char*>(buffer_.data()), static_cast<size_t>(size));
        // The rest moves to the front so the next frame always starts at buffer_[0]; e.g. 300
        // bytes held and a 120-byte frame leave 180 bytes at the front.
        std::memmove(buffer_.data(), buffer_.data() + size, held_ - static_cast<size_t>(size));
        held_ -= static_cast<size_t>(size);
        // Only Zur framing has heartbeats to skip; every FIX frame is returned.
        if (framing_ == Framing::Zur &&
            relay_bench::zur_frame_kind(reinterpret_cast<const unsigned char*>(frame.data()), frame.size()) ==
                ZurFrame::Heartbeat) {
          continue;
        }
        return 1;
      }
      // A full buffer without one whole frame can never complete, so it counts as a broken stream,
      // not a wait.
      if (held_ == buffer_.size()) {
        why = "a frame larger than the inbox";
        return -4;
      }
      // Each read waits until the earlier of the caller's deadline and 100 ms from now.
      const long n = relay_bench::receive_some(fd, buffer_.data() + held_, buffer_.size() - held_,
                                               std::min(deadline, Clock::now() + kReadSlice), why);
      // A timed-out read is -2 only once the caller's deadline has passed; before that it is -3 so
      // the caller can check its flags and call again.
      if (n == -2) {
        return Clock::now() >= deadline ? -2 : -3;
      }
      // 0 (closed by the peer) and -1 (error, `why` set) pass through unchanged.
      if (n <= 0) return static_cast<int>(n);
      held_ += static_cast<size_t>(n);
    }
  }

 private:
  const Framing framing_;
  std::vector<unsigned char> buffer_;
  size_t held_ = 0;
};

}  // namespace

// Seeding from the settings makes each worker's sequence of plans repeat for the same seed.
ClientWorker::ClientWorker(Ledger& ledger, const WorkerSettings& settings)
    : ledger_(ledger), settings_(settings), random_(settings.seed) {}

ClientWorker::~ClientWorker() { stop(); }

// A second start while the thread runs does nothing.
void ClientWorker::start() {
  if (thread_.joinable()) return;
  on_ = true;
  thread_ = std::thread([this] { run(); });
}

// Clearing on_ ends every wait in one_session; the join returns once the current session is
// settled, and the destructor calls this so the thread never outlives the worker.
void ClientWorker::stop() {
  on_ = false;
  if (thread_.joinable()) thread_.join();
}

void ClientWorker::run() {
  // A random pause of 0 to 499 ms separates two sessions.
  while (on_ && !relay_bench::g_stop) {
    one_session();
    std::this_thread::sleep_for(std::chrono::milliseconds(random_() % 500));
  }
}

SessionPlan ClientWorker::next_plan() {
  SessionPlan p;
  p.slot = settings_.slot;
  p.framing = settings_.framing;
  // Record counts: 3 in 10 draws give 1..50, 5 in 10 give 50..799, 2 in 10 give 800..2999; e.g.
  // shape 5 and draw 1000 give 50 + 1000 % 750 = 300.
  auto count = [&] {
    const unsigned shape = static_cast<unsigned>(random_() % 10);
    if (shape < 3) return 1 + random_() % 50;
    if (shape < 8) return 50 + random_() % 750;
    return 800 + random_() % 2200;
  };
  p.up = count();
  p.down = count();
  // Half the streams go as fast as they can; the others pause 100..4999 µs between records.
  p.up_gap_us = random_() % 2 ? 0 : static_cast<int>(100 + random_() % 4900);
  p.down_gap_us = random_() % 2 ? 0 : static_cast<int>(100 + random_() % 4900);
  p.host_closes = random_() % 100 < 15;
  // One session in ten leaves after 1..up records; the modulo is safe because count never returns
  // 0.
  if (random_() % 100 < 10) p.abandon_after = 1 + random_() % p.up;
  p.kind3 = settings_.kind3;
  return p;
}

void ClientWorker::one_session() {
  const SessionPlan plan = next_plan();
  // The session is opened before connecting so its id is known for every record, from the first.
  const std::shared_ptr<Session> s = ledger_.open(plan);
  const Clock::time_point t0 = Clock::now();
  std::string why;
  int fd = -1;
  // Between two sessions a plain slot listens again only once its lead host
  // writer has seen the last one go and has reached the host again.
  while (fd < 0 && on_ && !relay_bench::g_stop && Clock::now() < t0 + kListenWait) {
    fd = relay_bench::connect_loopback(settings_.port, Clock::now() + kConnectSlice, why);
  }
  // A session that never connected is forgotten, not retired, and adds nothing to the totals; the
  // error is skipped when the worker is being stopped.
  if (fd < 0) {
    if (on_ && !relay_bench::g_stop) {
      ledger_.error("client: the slot did not listen within 90 s", "slot " + std::to_string(plan.slot));
    }
    ledger_.forget(s->id);
    return;
  }

  End end = End::Complete;
  std::string detail;
  Inbox inbox(plan.framing);
  std::string frame;
  const std::string hello = relay_bench::hello_message(plan.framing);
  int got = -3;
  if (!relay_bench::send_all(fd, hello.data(), hello.size(), Clock::now() + kSendLimit, why)) {
    end = End::AgentClosed;
    detail = why;
  } else {
    const Clock::time_point until = Clock::now() + kAnswerWait;
    // Waits out 100 ms slices until the answer, the 30 s wait or a stop; a stop leaves got at -3.
    while ((got = inbox.next(fd, until, frame, why)) == -3 && on_) {
    }
    if (got != 1 ||
        !relay_bench::is_answer(plan.framing, reinterpret_cast<const unsigned char*>(frame.data()), frame.size())) {
      // -3 (stopped) gives PhaseEnd, 0 or -1 AgentClosed, and -2, -4 or a first frame that is not
      // the answer NoAnswer.
      end = got == -3 ? End::PhaseEnd : got == 0 || got == -1 ? End::AgentClosed : End::NoAnswer;
      detail = got == 1 ? "the first frame back is not the answer" : why;
    }
  }

  std::atomic<bool> stop_sending{false};
  std::atomic<bool> sender_done{false};
  std::atomic<bool> send_failed{false};
  std::thread sender;
  if (end == End::Complete) {
    // Sends records 0..last-1 and stops early on stop_sending or a failed send; last is
    // abandon_after when set, else the planned up count.
    sender = std::thread([&] {
      const uint64_t last = plan.abandon_after ? plan.abandon_after : plan.up;
      std::string bytes, error;
      for (uint64_t k = 0; k < last && !stop_sending; ++k) {
        bytes.clear();
        append_record(plan.framing, s->id, Direction::Up, k, bytes);
        if (!relay_bench::send_all(fd, bytes.data(), bytes.size(), Clock::now() + kSendLimit, error)) {
          send_failed = true;
          break;
        }
        {
          std::lock_guard<std::mutex> lock(s->mutex);
          Digest d(s->up.sent_digests.back());
          d.add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
          s->up.sent_digests.push_back(d.value());
          s->up.sent_bytes += bytes.size();
        }
        if (plan.up_gap_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(plan.up_gap_us));
      }
      // Set however the loop ended, after a failed send too.
      sender_done = true;
    });

    const Clock::time_point limit = t0 + kSessionLimit;
    bool through = false;  // both streams are through
    Clock::time_point through_at{};
    uint64_t next = 0;
    // Each pass checks stop, abandonment and whether both streams are through before it reads one
    // slice.
    for (;;) {
      if (!on_ || relay_bench::g_stop) {
        end = End::PhaseEnd;
        break;
      }
      // An abandoning client leaves as soon as its sender has finished, without waiting for the
      // host.
      if (sender_done && plan.abandon_after) {
        end = End::Abandoned;
        break;
      }
      // Through needs a sender finished without failure, every planned down record checked and the
      // host's count of up records equal to up; until then it is rechecked each slice.
      if (!through && sender_done && !send_failed && next == plan.down) {
        std::lock_guard<std::mutex> lock(s->mutex);
        through = s->up.received == plan.up;
        through_at = Clock::now();
      }
      // Without host_closes the client leaves once through; with it, it keeps reading up to 30 s
      // for the agent to close its connection.
      if (through && !plan.host_closes) break;
      if (through && Clock::now() >= through_at + kHostCloseWait) {
        end = End::Stuck;
        detail = "the host ended the session but the agent kept the client's connection";
        break;
      }
      const int r = inbox.next(fd, limit, frame, why);
      if (r == -3) continue;
      if (r == -2) {
        end = End::Stuck;
        detail = "session not through after " + std::to_string(kSessionLimit.count()) + " s";
        break;
      }
      if (r == -4) {
        end = End::Broken;
        detail = why;
        break;
      }
      // After through, a close is the planned end and the session stays Complete; before it, the
      // agent closed early.
      if (r <= 0) {
        if (through) break;  // the host ended it, as planned
        end = End::AgentClosed;
        detail = r == 0 ? "closed by the agent" : why;
        break;
      }
      const unsigned char* f = reinterpret_cast<const unsigned char*>(frame.data());
      // In Zur framing blocks must be opened before the client; one arriving here counts as
      // broken.
      if (plan.framing == Framing::Zur && relay_bench::zur_frame_kind(f, frame.size()) == ZurFrame::Block) {
        end = End::Broken;
        detail = "a block reached the client unopened";
        break;
      }
      // is_record checks the frame is down record number next of this session, so a lost, changed
      // or reordered record fails here.
      if (!is_record(plan.framing, s->id, Direction::Down, next, f, frame.size(), why)) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->down.broken = true;
        end = End::Broken;
        detail = why;
        break;
      }
      ++next;
      // Counts and digest change under the session mutex because the host's threads read the same
      // Session.
      std::lock_guard<std::mutex> lock(s->mutex);
      ++s->down.received;
      s->down.received_bytes += frame.size();
      Digest d(s->down.received_digest);
      d.add(f, frame.size());
      s->down.received_digest = d.value();
    }
    // The sender is stopped and joined before the socket closes, so it never writes to a closed
    // descriptor.
    stop_sending = true;
    sender.join();
  }
  relay_bench::close_socket(fd);

  // The host's end of the session closes too once the client has gone.
  bool host_seen, host_done;
  // Polls every 50 ms, up to 30 s, for a host connection that claimed the session to end; a
  // session no host claimed is not waited for.
  const Clock::time_point settle = Clock::now() + kHostSideWait;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      host_seen = s->host_seen;
      host_done = s->host_done;
    }
    if (!host_seen || host_done || Clock::now() >= settle || relay_bench::g_stop) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (host_seen && !host_done) {
    ledger_.error("host connection left open after its client had gone", "session " + std::to_string(s->id));
  }

  Ledger::Totals t;
  t.sessions = 1;
  bool digests_agree;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // The up stream agrees when the chain entry at the host's received count equals the host's
    // running digest; e.g. 10 records sent and 7 checked compare sent_digests[7]. A count past the
    // chain fails.
    const bool up_ok =
        s->up.received < s->up.sent_digests.size() && s->up.sent_digests[s->up.received] == s->up.received_digest;
    const bool down_ok = s->down.received < s->down.sent_digests.size() &&
                         s->down.sent_digests[s->down.received] == s->down.received_digest;
    if (!up_ok) ledger_.error("digest of the records up differs", "session " + std::to_string(s->id));
    if (!down_ok) ledger_.error("digest of the records down differs", "session " + std::to_string(s->id));
    digests_agree = up_ok && down_ok;
    t.up_bytes_sent = s->up.sent_bytes;
    t.down_bytes_sent = s->down.sent_bytes;
    // Verified bytes and records count only for a stream whose digest agreed.
    if (up_ok) t.up_bytes_verified = s->up.received_bytes, t.up_records_verified = s->up.received;
    if (down_ok) t.down_bytes_verified = s->down.received_bytes, t.down_records_verified = s->down.received;
    // A Complete session short of its planned records in either direction becomes Broken.
    if (end == End::Complete && (s->up.received != plan.up || s->down.received != plan.down)) {
      end = End::Broken;
      detail = "a stream is short at the end of the session";
    }
  }
  const std::string where = " (slot " + std::to_string(plan.slot) + ", session " + std::to_string(s->id) + ")";
  // Only Complete with agreeing digests counts as served; abandonment and phase ends are events;
  // closings and missing answers are errors unless the session overlapped a disruption window.
  switch (end) {
    case End::Complete:
      if (digests_agree) {
        t.served = 1;
        t.served_per_slot[plan.slot] = 1;
      }
      break;
    case End::Abandoned:
      ledger_.event("sessions left half-way by their client");
      break;
    case End::PhaseEnd:
      ledger_.event("sessions left at the end of a phase");
      break;
    case End::AgentClosed:
    case End::NoAnswer:
      if (ledger_.disrupted(t0, Clock::now())) {
        ledger_.event("sessions broken by a host restart or failover");
      } else {
        ledger_.error(end == End::NoAnswer ? "client: no answer to the session's first message"
                                           : "client: the agent ended a session without cause",
                      detail + where);
      }
      break;
    case End::Stuck:
      ledger_.error("client: session stuck", detail + where);
      break;
    case End::Broken:
      ledger_.error("client: record lost, changed or reordered on the way down", detail + where);
      break;
  }
  ledger_.add(t);
  // Retired rather than forgotten so the host's threads can still find the session for records
  // that arrive after the client has gone.
  ledger_.retire(s->id);
}

}  // namespace soak
