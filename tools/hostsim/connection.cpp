/*
 * Serves one agent connection of the host simulator on its own thread. run() polls the socket,
 * appends what arrives to pending_ and lets consume() cut it with frame_at. Each record goes to
 * on_record, which recognises the presentation once, unpacks blocks through the codec, counts and
 * echoes records and may close. Answering the presentation sets the cipher key when asked and then
 * runs the shared script. Between reads run() sends the periodic heartbeats and kind3 blocks;
 * closing_ is the flag every step sets to end the loop.
 */
#include "tools/hostsim/connection.h"

#include <ace/OS_NS_sys_socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "agent/relay/record_layout.h"
#include "tools/hostsim/framing.h"

namespace hostsim {

namespace {

constexpr size_t kReadSize = 65536;
constexpr int kPollMs = 50;
constexpr int kSendSeconds = 5;

// Two upper-case hex digits, for the kind= field of the record lines.
std::string kind_text(unsigned char kind) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", kind);
  return text;
}

}  // namespace

Connection::Connection(int id, ACE_SOCK_Stream stream, Shared& shared) : id_(id), stream_(stream), shared_(shared) {}

void Connection::say(const std::string& text) { shared_.out.line("conn " + std::to_string(id_) + " " + text); }

void Connection::note(const std::string& text) {
  if (!shared_.options.quiet) say(text);
}

// send_n waits up to kSendSeconds for the whole buffer. A short or failed send is reported with
// the bytes done and marks the connection to close. Only whole sends are logged as traffic.
bool Connection::send(const Bytes& bytes, const std::string& what) {
  ACE_Time_Value limit(kSendSeconds);
  size_t sent = 0;
  if (stream_.send_n(bytes.data(), bytes.size(), &limit, &sent) != static_cast<ssize_t>(bytes.size())) {
    say("error send failed after " + std::to_string(sent) + " of " + std::to_string(bytes.size()) + " bytes");
    closing_ = true;
    return false;
  }
  shared_.out.traffic(id_, false, bytes);
  note("sent " + what);
  return true;
}

void Connection::run() {
  using Clock = std::chrono::steady_clock;
  const Options& o = shared_.options;
  // Both timers start when the connection does; kind3 sends also wait for the presentation, so the
  // first may come later than kind3_every.
  Clock::time_point next_heartbeat = Clock::now() + std::chrono::seconds(o.heartbeat_every);
  Clock::time_point next_kind3 = Clock::now() + std::chrono::seconds(o.kind3_every);
  // Stays "closed by host" when the loop ends on a stop request, on closing_, or on consume()
  // refusing the data.
  std::string end = "closed by host";
  std::vector<char> buffer(kReadSize);
  while (!shared_.stop && !closing_) {
    // The 50 ms receive limit lets the loop check the stop flag and the timers even while the
    // agent is silent.
    ACE_Time_Value wait(0, kPollMs * 1000);
    const ssize_t n = stream_.recv(buffer.data(), buffer.size(), &wait);
    if (n == 0) {
      end = "closed by peer";
      break;
    }
    // A timeout or would-block result is not an error; the loop goes on to the timers.
    if (n < 0 && errno != ETIME && errno != EWOULDBLOCK && errno != EAGAIN) {
      end = "closed after read error " + std::string(std::strerror(errno));
      break;
    }
    if (n > 0) {
      const Bytes got(buffer.data(), static_cast<size_t>(n));
      shared_.out.traffic(id_, true, got);
      pending_ += got;
      if (!consume()) break;
    }
    const Clock::time_point now = Clock::now();
    if (o.heartbeat_every > 0 && now >= next_heartbeat) {
      send(heartbeat(), "heartbeat");
      next_heartbeat = now + std::chrono::seconds(o.heartbeat_every);
    }
    if (o.kind3_every > 0 && presented_ && now >= next_kind3) {
      std::vector<Bytes> records;
      for (int i = 0; i < o.kind3_records; ++i) {
        // generated_ numbers the generated records across the whole connection, not per send.
        records.push_back(make_record("K3 conn " + std::to_string(id_) + " record " + std::to_string(++generated_)));
      }
      send_kind3(records);
      next_kind3 = now + std::chrono::seconds(o.kind3_every);
    }
  }
  // Shutting down both directions before close lets the agent see the end at once.
  ACE_OS::shutdown(stream_.get_handle(), ACE_SHUTDOWN_BOTH);
  stream_.close();
  say(end + " records=" + std::to_string(records_));
}

// Walks the frames in pending_ from its start. Only a Partial frame removes the bytes before it,
// keeping the incomplete tail for the next read. Example: 12 bytes holding a 5-byte heartbeat and
// the first 7 bytes of a 10-byte record leave those 7 bytes.
bool Connection::consume() {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(pending_.data());
  for (size_t at = 0;;) {
    const Frame f = frame_at(data, pending_.size(), at);
    switch (f.kind) {
      case FrameKind::Heartbeat:
        note("heartbeat");
        break;
      case FrameKind::Record:
        if (!on_record(pending_.substr(f.offset, f.size))) return false;
        break;
      case FrameKind::Broken:
        say("error framing: block length " + std::to_string(f.size) + " at byte " + std::to_string(f.offset));
        return false;
      case FrameKind::Partial:
        pending_.erase(0, f.offset);
        // A send that failed during this pass may have set closing_ without any handler returning
        // false.
        return !closing_;
    }
    at = f.offset + f.size;
  }
}

bool Connection::on_record(const Bytes& record) {
  // A length field below 4 frames a record too short to hold its own kind
  // byte: garbage a client sent through the agent. Report it and go on with
  // the bytes after it, as the framing says.
  if (record.size() <= record_layout::kKindOffset) {
    say("error record len=" + std::to_string(record.size()) + " shorter than its header");
    return true;
  }
  const unsigned char kind = static_cast<unsigned char>(record[record_layout::kKindOffset]);
  // Before the presentation, a record longer than 30 bytes whose readable characters 27 to 30 are
  // "0007" is taken for it; once presented, no record is tested again.
  if (!presented_ && record.size() > 30 && readable(record.substr(27, 4)) == "0007") {
    on_presentation(record);
    return !closing_;
  }
  std::vector<Bytes> records;
  // Blocks are unpacked into their records, so counting, echoing and close_after apply to the
  // inner records, not to the block.
  if (kind == record_layout::kBlockCompressed || kind == record_layout::kBlockCiphered) {
    std::string error;
    if (!codec_.unpack(record, records, error)) {
      say("error block kind=" + std::to_string(kind) + ": " + error);
      return false;
    }
    note("block kind=" + std::to_string(kind) + " records=" + std::to_string(records.size()) +
         " bytes=" + std::to_string(record.size()));
  } else {
    records.push_back(record);
  }
  for (const Bytes& r : records) {
    ++records_;
    note("record len=" + std::to_string(r.size()) + " kind=" +
         kind_text(static_cast<unsigned char>(r[record_layout::kKindOffset])) + " text=" + readable(r.substr(4)));
    // Each record is echoed on its own, even when it came inside a block.
    if (shared_.options.echo && echoing_ && !send(r, "echo len=" + std::to_string(r.size()))) {
      // The agent no longer reads: what it still sends is read and counted
      // to the end, without echoes.
      say("stops echoing");
      echoing_ = false;
      // The failed send() marked the connection to close; clearing that flag keeps the reading
      // going.
      closing_ = false;
    }
    // The check runs per record, so in a block of 3 with close_after 2 the third record is neither
    // counted nor echoed.
    if (shared_.options.close_after > 0 && records_ >= shared_.options.close_after) {
      closing_ = true;
      return false;
    }
  }
  return true;
}

void Connection::on_presentation(const Bytes& record) {
  presented_ = true;
  const std::string text = readable(record);
  // The session number stands between the last two ';' before the final '.'.
  const std::string session = text.size() >= 13 ? text.substr(text.size() - 12, 10) : "";
  say("0007 agent=" + text.substr(4, 4) + " session=" + session + " stamp=" + text.substr(10, 12) +
      " len=" + std::to_string(record.size()) + " text=" + text);
  const Options& o = shared_.options;
  if (!o.answer) return;
  const std::string date = o.date.empty() ? today() : o.date;
  // With encryption "S" the key comes from the answer's date and is set before the answer is sent,
  // so kind3 blocks and ciphered agent blocks both use it.
  if (o.encrypt == "S") codec_.set_key(date);
  if (!send(make_answer(date, o.session, o.encrypt, o.answer_size), "answer session=" + o.session + " date=" + date +
                                                                        " encrypt=" + o.encrypt +
                                                                        " len=" + std::to_string(o.answer_size))) {
    return;
  }
  // The script runs once, on this thread, inside the handling of the presentation, so nothing more
  // is read until it ends.
  run_script();
}

bool Connection::run_script() {
  for (const Action& a : shared_.script) {
    // A stop request, or a failed send that set closing_, ends the script before its next action.
    if (shared_.stop || closing_) return false;
    switch (a.kind) {
      case Action::Raw:
        send(a.bytes, "bytes len=" + std::to_string(a.bytes.size()));
        break;
      case Action::Record: {
        const Bytes r = make_record(a.bytes);
        send(r, "record len=" + std::to_string(r.size()));
        break;
      }
      case Action::Heartbeat:
        send(heartbeat(), "heartbeat");
        break;
      case Action::Kind3: {
        std::vector<Bytes> records;
        for (const std::string& text : a.records) records.push_back(make_record(text));
        send_kind3(records);
        break;
      }
      case Action::Kind3Fill:
        send_kind3(filler(a.number));
        break;
      case Action::Sleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(a.number));
        break;
      case Action::Close:
        say("closing as scripted");
        closing_ = true;
        return false;
    }
  }
  return true;
}

// Refuses to send, with a message, when ciphering is asked without a key or when the codec returns
// an empty block because the records do not fit.
bool Connection::send_kind3(const std::vector<Bytes>& records) {
  const bool cipher = shared_.options.encrypt == "S";
  if (cipher && !codec_.has_key()) {
    say("error kind3 not sent: encryption asked but no secrets (--key)");
    return false;
  }
  const Bytes block = codec_.make_kind3(records, cipher);
  if (block.empty()) {
    say("error kind3 not sent: it does not fit a block");
    return false;
  }
  return send(block, "kind3 records=" + std::to_string(records.size()) + " bytes=" + std::to_string(block.size()) +
                         " enciphered=" + (cipher ? "1" : "0"));
}

// Makes records that total about `bytes` bytes, counting each as its text plus 4, with each text
// between 16 and 996 characters. Example: 1000 gives one 996-character text; 1010 gives 996, then
// 16, for a total of 1020; 10 still gives one record of 16.
std::vector<Bytes> Connection::filler(int bytes) {
  std::vector<Bytes> records;
  for (int total = 0; total < bytes;) {
    const int text = std::min(996, std::max(16, bytes - total - 4));
    records.push_back(make_record("F" + std::string(static_cast<size_t>(text - 1), 'X')));
    total += text + 4;
  }
  return records;
}

}  // namespace hostsim
