/*
 * Runs the verifying receiver. start() opens the loopback listener and starts accept_loop, which
 * gives each accepted socket its own thread running serve(). serve() reads into a buffer, passes
 * the bytes to a ConnectionCheck, publishes the session's progress and sends back the answer and
 * echoes that the check queued. ConnectionCheck splits whole frames, answers the first frame,
 * opens blocks and checks every record's identity and order. A fault goes to the session the
 * connection claimed, or otherwise to the stray error. The destructor calls stop(), which joins
 * every thread.
 */
#include "bench/relay/sink.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bench/relay/block_unpacker.h"
#include "libqol-1.0/text_utils.h"

namespace relay_bench {

namespace {

// Also the largest amount a connection can hold: a partial frame waits at the buffer's start until
// its rest arrives.
constexpr size_t kReadBuffer = size_t{1} << 20;
// The acceptor wakes at least this often to see stopping_ or g_stop.
constexpr int kAcceptPollMs = 100;
// Receive deadline; serve() retries a receive that returns -2, so this bounds how long a quiet
// connection takes to notice a stop.
constexpr auto kIdleWait = std::chrono::seconds(1);
// A send that cannot finish within this limit ends the connection.
constexpr auto kSendLimit = std::chrono::seconds(10);
// The six answer bytes at offset 10 are turned from EBCDIC into ASCII and given to the unpacker as
// its session key for enciphered sessions.
constexpr size_t kAnswerDateOffset = 10;
constexpr size_t kAnswerDateSize = 6;

std::string answer_date(const std::string& answer) {
  std::string date = answer.substr(kAnswerDateOffset, kAnswerDateSize);
  ebcdic_a_ascii(date.data(), &date[0], static_cast<int>(date.size()));
  return date;
}

}  // namespace

// The descriptor is closed by serve() and shut down by stop(), each time under Sink::mutex_.
struct Sink::Connection {
  int fd = -1;
  std::thread thread;
};

// The state of one connection while the sink reads it.
class ConnectionCheck {
 public:
  // Keeps references, so the options and the book must outlive the check.
  ConnectionCheck(const SinkOptions& options, SessionBook& book) : options_(options), book_(book) {}

  // Handles every whole frame of [data, data + size); returns the bytes used.
  // Sets `error` and stops at the first fault.
  size_t consume(const unsigned char* data, size_t size) {
    // Stops at the first partial frame or fault; bytes past `at` are left for the caller to keep.
    // Example: 250 bytes holding two 100-byte frames and 50 bytes of a third return 200.
    size_t at = 0;
    while (error_.empty()) {
      const long frame = frame_size(options_.framing, data + at, size - at);
      if (frame < 0) {
        error_ = "broken framing after " + std::to_string(records_) + " good records";
        break;
      }
      // A frame size of 0 means the length cannot be read yet; a size larger than what is held
      // means the frame is not complete.
      if (frame == 0 || static_cast<size_t>(frame) > size - at) break;
      on_frame(data + at, static_cast<size_t>(frame));
      at += static_cast<size_t>(frame);
    }
    return at;
  }

  const std::string& error() const { return error_; }
  std::vector<unsigned char>& answer_and_echoes() { return out_; }
  SessionProgress* session() const { return session_; }
  uint32_t phase() const { return phase_; }
  uint64_t count() const { return count_; }
  uint64_t blocks = 0;
  uint64_t records_in_blocks = 0;

 private:
  void on_frame(const unsigned char* f, size_t n) {
    if (!greeted_) {
      greet(f, n);
      return;
    }
    // The agent presents the session with its own message and then relays
    // the client's first record as well.
    if (hello_may_follow_) {
      hello_may_follow_ = false;
      // Only the frame right after a presentation is tested, and a hello there is dropped without
      // being checked as a record.
      if (is_hello(options_.framing, f, n)) return;
    }
    // FIX has no heartbeats or blocks, so every frame after the greeting is checked as a record.
    if (options_.framing == Framing::Fix) {
      on_record(f, n);
      return;
    }
    switch (zur_frame_kind(f, n)) {
      case ZurFrame::Heartbeat:
        return;
      case ZurFrame::Record:
        on_record(f, n);
        return;
      case ZurFrame::Block:
        on_block(f, n);
        return;
    }
  }

  // The first frame must be a hello, or under Zur a presentation. The answer is only queued in
  // out_, and serve() sends it after consume() returns.
  void greet(const unsigned char* f, size_t n) {
    hello_may_follow_ = options_.framing == Framing::Zur && is_presentation(f, n);
    if (!hello_may_follow_ && !is_hello(options_.framing, f, n)) {
      error_ = "the session's first frame is neither a hello nor a presentation";
      return;
    }
    const std::string answer = answer_message(options_.framing, options_.cipher_flag);
    // Under cipher flag "S" the key is set before any block can arrive; a failure to set it ends
    // the connection.
    if (options_.cipher_flag == "S" && !unpacker_.set_session_key(answer_date(answer))) {
      error_ = "enciphered sessions need the deployment secrets (ZURBEX.key)";
      return;
    }
    out_.insert(out_.end(), answer.begin(), answer.end());
    greeted_ = true;
  }

  // Unpacks into inner_, which is reused from block to block. Every inner frame must be a whole
  // plain record, so blocks never nest and carry no heartbeats.
  void on_block(const unsigned char* f, size_t n) {
    if (!unpacker_.unpack(f, n, inner_, error_)) {
      error_ += " (block " + std::to_string(blocks + 1) + ")";
      return;
    }
    ++blocks;
    size_t at = 0;
    while (at < inner_.size() && error_.empty()) {
      const long frame = frame_size(Framing::Zur, inner_.data() + at, inner_.size() - at);
      if (frame <= 0 || static_cast<size_t>(frame) > inner_.size() - at) {
        error_ = "a block holds a cut or broken record";
        return;
      }
      const unsigned char* r = inner_.data() + at;
      if (zur_frame_kind(r, static_cast<size_t>(frame)) != ZurFrame::Record) {
        error_ = "a block holds a block or a heartbeat";
        return;
      }
      on_record(r, static_cast<size_t>(frame));
      ++records_in_blocks;
      at += static_cast<size_t>(frame);
    }
  }

  // Checks the bytes, then the record's place. The first record claims its session in the book,
  // and a claim that fails means another connection already carries it. Within a phase, seq must
  // equal count_; a higher phase must start at seq 0. Example: after (phase 0, seq 0..4), count_
  // is 5, so (0, 5) or (2, 0) are accepted and (0, 7) fails as lost.
  void on_record(const unsigned char* r, size_t n) {
    RecordId id;
    std::string why;
    if (!check_record(options_.framing, r, n, id, why)) {
      error_ =
          why + " in the record after " + std::to_string(count_) + " good records of phase " + std::to_string(phase_);
      return;
    }
    if (!session_) {
      session_ = book_.find(id.session);
      if (!session_ || !session_->claim()) {
        session_ = nullptr;
        error_ = "records of session " + std::to_string(id.session) + " on a second connection";
        return;
      }
      session_id_ = id.session;
    }
    if (id.session != session_id_) {
      error_ = "a record of session " + std::to_string(id.session) + " inside session " + std::to_string(session_id_);
      return;
    }
    if (id.phase == phase_ && id.seq == count_) {
      ++count_;
    } else if (id.phase > phase_ && id.seq == 0) {
      phase_ = id.phase;
      count_ = 1;
    } else {
      error_ = "record " + std::to_string(id.seq) + " of phase " + std::to_string(id.phase) + " where record " +
               std::to_string(count_) + " of phase " + std::to_string(phase_) +
               " was due (lost, repeated or reordered)";
      return;
    }
    ++records_;
    // An echo returns the record's bytes unchanged, in the order the records arrived.
    if (id.echo) out_.insert(out_.end(), r, r + n);
  }

  const SinkOptions& options_;
  SessionBook& book_;
  BlockUnpacker unpacker_;
  bool greeted_ = false;
  bool hello_may_follow_ = false;
  SessionProgress* session_ = nullptr;
  uint32_t session_id_ = 0;
  uint32_t phase_ = 0;
  uint64_t count_ = 0;
  // Counts good records across all phases for error messages, while count_ restarts with each
  // phase.
  uint64_t records_ = 0;
  std::vector<unsigned char> inner_;
  std::vector<unsigned char> out_;
  std::string error_;
};

Sink::Sink(const SinkOptions& options, SessionBook& book) : options_(options), book_(book) {}

Sink::~Sink() { stop(); }

bool Sink::start(std::string& why) {
  listen_fd_ = listen_loopback(0, port_, why);
  if (listen_fd_ < 0) return false;
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

void Sink::stop() {
  stopping_ = true;
  // The acceptor is joined first so that no connection is added after the swap below.
  if (acceptor_.joinable()) acceptor_.join();
  close_socket(listen_fd_);
  std::vector<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
    for (auto& c : connections) {
      // Shutdown wakes the reading threads. They are joined outside the lock, because serve()
      // takes mutex_ to close its socket and would otherwise deadlock.
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  for (auto& c : connections) {
    if (c->thread.joinable()) c->thread.join();
  }
}

std::string Sink::stray_error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stray_;
}

void Sink::note_stray(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first stray fault is kept.
    if (stray_.empty()) stray_ = why;
  }
  // The broken connection carried no record that names its session: every
  // session still waiting for its first record fails, rather than time out.
  book_.fail_unclaimed("the sink saw a broken stream: " + why);
}

void Sink::accept_loop() {
  while (!stopping_ && !g_stop) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kAcceptPollMs) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    set_no_delay(fd);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    Connection* raw = c.get();
    // connections_ changes only under mutex_, and the thread is started before stop() can take the
    // list.
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(std::move(c));
    raw->thread = std::thread([this, raw] { serve(raw); });
  }
}

void Sink::serve(Connection* c) {
  std::vector<unsigned char> buffer(kReadBuffer);
  size_t held = 0;
  ConnectionCheck check(options_, book_);
  std::string why;
  while (!stopping_ && !g_stop) {
    const long n = receive_some(c->fd, buffer.data() + held, buffer.size() - held, Clock::now() + kIdleWait, why);
    // -2 is retried so that the loop checks the stop flags again; 0 and other negatives end the
    // connection.
    if (n == -2) continue;
    if (n <= 0) break;  // closed by the relay, or shut down by stop()
    held += static_cast<size_t>(n);
    // consume() always starts at the buffer's front; the memmove keeps the unused tail there for
    // the next read.
    const size_t used = check.consume(buffer.data(), held);
    std::memmove(buffer.data(), buffer.data() + used, held - used);
    held -= used;
    if (check.session()) check.session()->publish(check.phase(), check.count(), now_ns());
    std::vector<unsigned char>& out = check.answer_and_echoes();
    // Queued answers and echoes are sent before the error check, so frames verified before a fault
    // still get their replies.
    if (!out.empty() && !send_all(c->fd, out.data(), out.size(), Clock::now() + kSendLimit, why)) break;
    out.clear();
    if (!check.error().empty()) break;
  }
  // The tallies join the sink's totals only when the connection ends.
  blocks_ += check.blocks;
  records_in_blocks_ += check.records_in_blocks;
  if (!check.error().empty()) {
    if (check.session())
      check.session()->fail(check.error());
    else
      note_stray(check.error());
  }
  if (check.session()) check.session()->mark_closed();
  // Closed, not only shut down: whatever the relay still sends is refused at
  // once instead of filling a buffer that nobody reads.
  std::lock_guard<std::mutex> lock(mutex_);
  // Closed under mutex_ so that stop() never shuts down a descriptor that this thread is closing.
  close_socket(c->fd);
}

}  // namespace relay_bench
