/*
 * Plays the central host for the soak: listens on every address and port pair, checks each record
 * the agent relays up against the ledger's sessions, and streams each session's down records back.
 * The acceptor thread opens or closes listeners as set_up asks, accepts connections and starts a
 * reader running serve for each. serve answers the first presentation or logon, cuts the stream
 * into frames, opens blocks, counts records into the Session and starts send_down once the first
 * record names a session. mutex_ guards listeners and the connection list, each Session's own
 * mutex its counters; reap joins the readers of finished connections.
 */
#include "bench/soak/central_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bench/relay/block_unpacker.h"
#include "bench/relay/net.h"
#include "libqol-1.0/text_utils.h"
#include "tools/hostsim/wire.h"

namespace soak {

namespace {

using relay_bench::ZurFrame;

// Per-connection read buffer; a frame longer than this is treated as a framing fault.
constexpr size_t kReadBuffer = size_t{1} << 20;
// Bounds the acceptor's poll, or its sleep when no listener is open, so stop and set_up take
// effect within about 50 ms.
constexpr int kAcceptPollMs = 50;
// Each read waits at most this long, so serve rechecks the stop flags and the host-close condition
// between slices.
constexpr auto kReadSlice = std::chrono::milliseconds(200);
constexpr auto kSendLimit = std::chrono::seconds(30);
constexpr size_t kAnswerDateOffset = 10;
constexpr size_t kAnswerDateSize = 6;
// A kind-3 block down carries 1 to 6 records.
constexpr int kRecordsPerKind3 = 6;
// About one down message in 40 is preceded by a heartbeat.
constexpr unsigned kHeartbeatOneIn = 40;

int listen_on(const std::string& address, int port, std::string& why) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    why = "listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Takes the six bytes at offset 10 of the answer and turns them from EBCDIC into ASCII; serve keys
// both the unpacker and the codec with this value.
std::string answer_date(const std::string& answer) {
  std::string date = answer.substr(kAnswerDateOffset, kAnswerDateSize);
  ebcdic_a_ascii(date.data(), &date[0], static_cast<int>(date.size()));
  return date;
}

}  // namespace

// State of one accepted connection, owned by connections_list_ until reap moves it out; reader
// runs serve and sender runs send_down.
struct CentralHost::Connection {
  int fd = -1;
  // Index into addresses_, so set_up can drop the connections of one address.
  size_t address = 0;
  HostPort port;
  std::thread reader;
  std::thread sender;
  std::mutex send_mutex;  // the answer and the down stream share the socket
  std::atomic<bool> done{false};
  std::atomic<bool> dropped{false};  // taken down by the soak
  // Set when send_down stops; serve ends a host-closed session on a quiet read only after it.
  std::atomic<bool> sender_done{false};
  std::atomic<bool> stop_sending{false};
  std::shared_ptr<Session> session;
  hostsim::Codec codec;  // kind-3 blocks, keyed from its own answer

  bool send(const std::string& bytes, std::string& why) {
    std::lock_guard<std::mutex> lock(send_mutex);
    return relay_bench::send_all(fd, bytes.data(), bytes.size(), Clock::now() + kSendLimit, why);
  }
};

// One listener per address and port pair; 2 addresses and 3 ports give 6, all wanted up but none
// open until start.
CentralHost::CentralHost(Ledger& ledger, std::vector<std::string> addresses, std::vector<HostPort> ports)
    : ledger_(ledger), addresses_(std::move(addresses)), ports_(std::move(ports)) {
  for (size_t a = 0; a < addresses_.size(); ++a) {
    for (size_t p = 0; p < ports_.size(); ++p) listeners_.push_back(Listener{a, p, -1, true});
  }
}

CentralHost::~CentralHost() { stop(); }

bool CentralHost::start(std::string& why) {
  for (Listener& l : listeners_) {
    // Stops at the first listen that fails; listeners opened before it stay open until stop closes
    // them.
    l.fd = listen_on(addresses_[l.address], ports_[l.port].port, why);
    if (l.fd < 0) return false;
  }
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

// The acceptor is joined first so no new connection appears while the listeners close and every
// connection is shut down and joined.
void CentralHost::stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (Listener& l : listeners_) relay_bench::close_socket(l.fd);
  reap(true);
}

// Only marks the listeners; the acceptor opens or closes them in apply_wishes. Going down also
// shuts down that address's live connections, marking them dropped so serve reports no fault for
// them.
void CentralHost::set_up(size_t index, bool up) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Listener& l : listeners_) {
    if (l.address == index) l.want_up = up;
  }
  if (up) return;
  for (auto& c : connections_list_) {
    if (c->address == index && !c->done) {
      c->dropped = true;
      ::shutdown(c->fd, SHUT_RDWR);
    }
  }
}

void CentralHost::set_all_up(bool up) {
  for (size_t a = 0; a < addresses_.size(); ++a) set_up(a, up);
}

size_t CentralHost::open_connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (auto& c : connections_list_) n += c->done ? 0 : 1;
  return n;
}

// Runs on the acceptor thread; a failed listen is reported and tried again on the next pass, since
// the fd stays -1.
void CentralHost::apply_wishes() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Listener& l : listeners_) {
    if (!l.want_up && l.fd >= 0) {
      ::close(l.fd);
      l.fd = -1;
    } else if (l.want_up && l.fd < 0) {
      std::string why;
      l.fd = listen_on(addresses_[l.address], ports_[l.port].port, why);
      if (l.fd < 0) ledger_.error("host: cannot listen again", why);
    }
  }
}

void CentralHost::accept_loop() {
  while (!stopping_ && !relay_bench::g_stop) {
    apply_wishes();
    reap(false);
    std::vector<pollfd> polls;
    std::vector<const Listener*> which;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Listener& l : listeners_) {
        if (l.fd < 0) continue;
        polls.push_back(pollfd{l.fd, POLLIN, 0});
        which.push_back(&l);
      }
    }
    if (polls.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPollMs));
      continue;
    }
    if (::poll(polls.data(), polls.size(), kAcceptPollMs) <= 0) continue;
    for (size_t i = 0; i < polls.size(); ++i) {
      if (!(polls[i].revents & POLLIN)) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      // Since poll, the listener may have been closed, reopened under another fd or marked down;
      // such readiness is ignored.
      if (which[i]->fd != polls[i].fd || !which[i]->want_up) continue;  // closed meanwhile
      const int fd = ::accept4(polls[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      relay_bench::set_no_delay(fd);
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      c->address = which[i]->address;
      c->port = ports_[which[i]->port];
      Connection* raw = c.get();
      connections_list_.push_back(std::move(c));
      ++connections_;
      // The reader starts under mutex_ after the connection is listed, so reap always finds it and
      // can join it.
      raw->reader = std::thread([this, raw] { serve(raw); });
    }
  }
}

// Moves finished connections, or all of them when `all`, out under mutex_ and joins their readers
// outside it, since serve takes mutex_ at its end; with `all`, live sockets are shut down first so
// their readers return.
void CentralHost::reap(bool all) {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_list_.begin(); it != connections_list_.end();) {
      if (all && !(*it)->done) ::shutdown((*it)->fd, SHUT_RDWR);
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_list_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    if (c->reader.joinable()) c->reader.join();
  }
}

// The reading side of one connection; it starts the sending side once the
// session is known and ends it with the connection.
void CentralHost::serve(Connection* c) {
  const Framing framing = c->port.framing;
  std::vector<unsigned char> buffer(kReadBuffer);
  std::vector<unsigned char> inner;
  // Bytes in buffer not yet cut into frames; they always start at buffer[0].
  size_t held = 0;
  relay_bench::BlockUnpacker unpacker;
  bool greeted = false;
  // After a ZUR presentation the agent may relay the client's own hello as the first record; it is
  // skipped once.
  bool hello_may_follow = false;
  // Sequence number of the next record expected up, checked by is_record.
  uint64_t next = 0;
  std::string end = "closed by the agent";
  std::string why;
  std::string fault;       // what broke the rules of the stream, when something did
  std::string fault_kind;  // its kind, for the report
  bool gone = false;       // the connection cannot be used any more
  auto fail = [&](const char* kind, const std::string& detail) {
    fault_kind = kind;
    fault = detail;
  };

  auto on_record = [&](const unsigned char* r, size_t n) {
    if (!c->session) {
      // The first record up must name its session; an id of 0 or one the ledger does not know is a
      // fault, reported with the identity the record carries when it checks.
      const uint32_t id = session_of_first(framing, Direction::Up, r, n);
      c->session = id ? ledger_.find(id) : nullptr;
      if (!c->session) {
        relay_bench::RecordId seen;
        std::string reason = "names no session of the soak";
        if (relay_bench::check_record(framing, r, n, seen, reason)) {
          reason = "names session " + std::to_string(seen.session) + " stream " + std::to_string(seen.phase) +
                   " record " + std::to_string(seen.seq);
        }
        fail("host: a session's first record up is not its first", std::to_string(n) + " bytes: " + reason);
        return;
      }
      {
        std::lock_guard<std::mutex> lock(c->session->mutex);
        // A session may reach the host once; a second connection for it is a fault, and its
        // session is cleared so nothing more is counted.
        if (c->session->host_seen) {
          fail("host: a session reached the host twice", "session " + std::to_string(id));
          c->session = nullptr;
          return;
        }
        c->session->host_seen = true;
      }
      // send_down starts only here, once the session and its plan are known.
      c->sender = std::thread([this, c] { send_down(c); });
    }
    Session& s = *c->session;
    if (!is_record(framing, s.id, Direction::Up, next, r, n, why)) {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.up.broken = true;
      fail("host: record lost, changed or reordered on the way up", why);
      return;
    }
    ++next;
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.up.received;
    s.up.received_bytes += n;
    // Extends the running digest with this record's bytes, so it covers every record received, in
    // order.
    Digest d(s.up.received_digest);
    d.add(r, n);
    s.up.received_digest = d.value();
  };

  auto on_frame = [&](const unsigned char* f, size_t n) {
    if (!greeted) {
      // A ZUR connection must open with the agent's presentation, a FIX one with the logon.
      if (framing == Framing::Fix ? !relay_bench::is_hello(framing, f, n) : !relay_bench::is_presentation(f, n)) {
        fail("host: a connection's first frame is neither a presentation nor a logon", std::to_string(n) + " bytes");
        return;
      }
      const std::string answer = relay_bench::answer_message(framing, c->port.cipher_flag);
      // Only enciphered ZUR sessions need keys; both come from the date in the answer just built,
      // the unpacker's for blocks up and the codec's for kind-3 blocks down.
      if (framing == Framing::Zur && c->port.cipher_flag == "S") {
        if (!unpacker.set_session_key(answer_date(answer))) {
          fail("host: no deployment secrets for an enciphered session", "ZURBEX.key");
          return;
        }
        c->codec.set_key(answer_date(answer));
      }
      if (!c->send(answer, why)) {
        end = "answer not sent: " + why;
        gone = true;
        return;
      }
      greeted = true;
      hello_may_follow = framing == Framing::Zur;
      return;
    }
    if (framing == Framing::Fix) {
      on_record(f, n);
      return;
    }
    // Heartbeats are ignored; blocks are unpacked and every record inside is checked as if it had
    // come alone.
    switch (relay_bench::zur_frame_kind(f, n)) {
      case ZurFrame::Heartbeat:
        return;
      case ZurFrame::Record:
        // The agent presents the session with its own message and relays
        // the client's first record as well.
        if (hello_may_follow) {
          hello_may_follow = false;
          if (relay_bench::is_hello(framing, f, n)) return;
        }
        on_record(f, n);
        return;
      case ZurFrame::Block:
        hello_may_follow = false;
        if (!unpacker.unpack(f, n, inner, why)) {
          fail("host: a block up does not open", why);
          return;
        }
        ++blocks_opened_;
        for (size_t at = 0; at < inner.size() && fault.empty();) {
          const long size = relay_bench::frame_size(Framing::Zur, inner.data() + at, inner.size() - at);
          // Each record must end inside the unpacked bytes; a size of 0 counts as cut here, since
          // no more bytes will come.
          if (size <= 0 || static_cast<size_t>(size) > inner.size() - at) {
            fail("host: a block up holds a cut record", std::to_string(inner.size()) + " bytes unpacked");
            return;
          }
          on_record(inner.data() + at, static_cast<size_t>(size));
          at += static_cast<size_t>(size);
        }
        return;
    }
  };

  bool closed_by_host = false;
  while (!stopping_ && !relay_bench::g_stop && fault.empty() && !gone) {
    const long n =
        relay_bench::receive_some(c->fd, buffer.data() + held, buffer.size() - held, Clock::now() + kReadSlice, why);
    // On -2 the loop reads again, unless the plan has the host close and both streams are done:
    // send_down has finished and every planned record up has arrived.
    if (n == -2) {
      // The host ends the session itself once both streams are through.
      if (c->session && c->session->plan.host_closes && c->sender_done) {
        std::lock_guard<std::mutex> lock(c->session->mutex);
        if (c->session->up.received == c->session->plan.up) closed_by_host = true;
      }
      if (closed_by_host) break;
      continue;
    }
    // 0 ends the loop as closed by the agent; other negative values end it as a read error.
    if (n <= 0) {
      if (n < 0) end = "read error: " + why;
      break;
    }
    held += static_cast<size_t>(n);
    size_t at = 0;
    // Cuts as many whole frames as the held bytes contain; a partial frame at the end waits for
    // the next read.
    while (fault.empty()) {
      const long size = relay_bench::frame_size(framing, buffer.data() + at, held - at);
      if (size < 0) {
        fail("host: broken framing up", std::to_string(held - at) + " bytes held");
        break;
      }
      if (size == 0 || static_cast<size_t>(size) > held - at) break;
      on_frame(buffer.data() + at, static_cast<size_t>(size));
      at += static_cast<size_t>(size);
    }
    // Moves the partial frame to the front so the next read appends to it.
    std::memmove(buffer.data(), buffer.data() + at, held - at);
    held -= at;
    // A full buffer with no whole frame in it can never complete.
    if (held == buffer.size()) fail("host: broken framing up", "a frame larger than the read buffer");
  }
  if (closed_by_host) end = "closed by the host";
  // A drop by the soak outranks every other ending, and any fault it caused is not reported.
  if (c->dropped) end = "dropped by the soak";
  if (!fault.empty() && !c->dropped) {
    ledger_.error(fault_kind, fault);
    end = "broken: " + fault;
  }
  // Stops send_down and shuts the socket so a blocked send returns, then joins the sender before
  // marking the session done.
  c->stop_sending = true;
  ::shutdown(c->fd, SHUT_RDWR);
  if (c->sender.joinable()) c->sender.join();
  if (c->session) {
    std::lock_guard<std::mutex> lock(c->session->mutex);
    c->session->host_done = true;
    c->session->host_end = end;
  }
  // The fd is closed and done is set under mutex_, so set_up and reap, which check done under the
  // same lock, do not shut down a descriptor already closed.
  std::lock_guard<std::mutex> lock(mutex_);
  ::close(c->fd);
  c->fd = -1;
  c->done = true;
}

void CentralHost::send_down(Connection* c) {
  Session& s = *c->session;
  // A copy of the plan, read below without holding the session's mutex.
  const SessionPlan plan = s.plan;
  const Framing framing = plan.framing;
  const bool cipher = c->port.cipher_flag == "S";
  std::string why;
  std::string bytes;
  std::vector<std::string> packed;
  uint64_t k = 0;
  // The seed differs per session, so each session gets its own mix of blocks, plain records and
  // heartbeats; the shift and multiply step it once per message.
  uint64_t r = 0x9E3779B97F4A7C15ULL * (s.id + 1);
  while (k < plan.down && !c->stop_sending && !relay_bench::g_stop) {
    r ^= r >> 31;
    r *= 0xBF58476D1CE4E5B9ULL;
    bytes.clear();
    uint64_t count = 1;
    // A block is tried when r % 4 is 0, about one message in four; count is 1 to 6, capped by the
    // records left: with 2 left and r % 6 equal to 4, count is min(5, 2) = 2.
    if (framing == Framing::Zur && plan.kind3 && r % 4 == 0) {
      // A kind-3 block of a few records when they fit one; else plain.
      packed.clear();
      count = std::min<uint64_t>(1 + r % kRecordsPerKind3, plan.down - k);
      for (uint64_t i = 0; i < count; ++i) {
        std::string one;
        append_record(framing, s.id, Direction::Down, k + i, one);
        packed.push_back(std::move(one));
      }
      bytes = c->codec.make_kind3(packed, cipher);
      if (!bytes.empty()) {
        ++kind3_sent_;
      } else {
        // make_kind3 returned nothing: fall back to one plain record.
        count = 1;
      }
    }
    if (bytes.empty()) append_record(framing, s.id, Direction::Down, k, bytes);
    // Uses a different part of r than the block choice, so heartbeats go ahead of blocks and plain
    // records alike.
    if (framing == Framing::Zur && (r >> 20) % kHeartbeatOneIn == 0) {
      bytes = hostsim::heartbeat() + bytes;
      ++heartbeats_sent_;
    }
    // Heartbeat and message go in one send; when it fails, the loop ends without counting these
    // records.
    if (!c->send(bytes, why)) break;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      // Rebuilds each record sent to extend the digest chain by one entry per record, so a block
      // of 3 adds 3 entries; sent_digests must already hold a starting value for back().
      for (uint64_t i = 0; i < count; ++i) {
        std::string one;
        append_record(framing, s.id, Direction::Down, k + i, one);
        Digest d(s.down.sent_digests.back());
        d.add(reinterpret_cast<const unsigned char*>(one.data()), one.size());
        s.down.sent_digests.push_back(d.value());
        s.down.sent_bytes += one.size();
      }
    }
    k += count;
    if (plan.down_gap_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(plan.down_gap_us));
  }
  // Set also when stopped early or after a failed send; serve may then close a host-closed session
  // once every planned record up has arrived.
  c->sender_done = true;
}

}  // namespace soak
