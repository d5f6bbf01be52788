// Drives the two stream reads through a real socket, across reads, as the
// readers use them with whatever a peer sends. The first byte picks the read,
// the next four give the sizes in which the bytes arrive, the rest is the
// stream.
//  - Record stream (REGZUR_Read, one thread): each piece is written, then read
//    with no waiting at all, keeping an incomplete record for the next read as
//    the host reader does. Every read must return the next bytes of the stream
//    (a lone heartbeat as 1, its bytes in place), never more than the room
//    offered; at the end only a lone trailing byte may be left unread. Every
//    whole record cut from the bytes read is checked for the answer to the
//    presentation, whose fields are then read from an exactly sized copy.
//  - FIX-type messages (REG_ReadFix, a writer thread): the messages read must
//    be the stream's next bytes, each as long as its lead-in says, and the
//    read must stop only at the end of the stream, at a lead-in that gives no
//    valid length, or (TIMEOUT not positive) at a remainder not there yet.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "agent/host/host_session.h"
#include "agent/relay/fix_message_read.h"
#include "agent/relay/record_cutter.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/record_stream_read.h"
#include "platform/sockets.h"

namespace {

using Bytes = std::vector<unsigned char>;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr size_t kPrefix = 5;
constexpr size_t kMaxStream = 60000;  // well inside a socket pair's buffer

class SocketPair {
 public:
  SocketPair() { check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) == 0); }
  ~SocketPair() {
    close_writer();
    ::close(ends_[0]);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  int reader() const { return ends_[0]; }
  // Reads and drops whatever is still to come, up to the writer's close: a
  // writer of many small pieces can fill the pair's buffer long before its
  // byte count does, and would wait for ever once the reads have stopped.
  void discard_rest() {
    unsigned char sink[4096];
    while (::recv(ends_[0], sink, sizeof sink, 0) > 0) {
    }
  }
  void write(const unsigned char* bytes, size_t size) {
    while (size > 0) {
      const ssize_t put = ::send(ends_[1], bytes, size, MSG_NOSIGNAL);
      check(put > 0);
      bytes += put;
      size -= static_cast<size_t>(put);
    }
  }
  void close_writer() {
    if (ends_[1] >= 0) ::close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};

size_t piece_size(const uint8_t* sizes, size_t turn) {
  return 1 + sizes[turn % 4] % 97 * (1 + sizes[(turn + 1) % 4] % 3);
}

// Cuts the whole units at the front of `held` (the host reader's way), checks
// any presentation answer at the front of the batch, and keeps the rest.
// False once the stream cannot be cut any further (a framing error).
bool cut_batch(Bytes& held) {
  relay::RecordCutter cutter(held.data(), held.size(), record_layout::kHeaderSize);
  bool first = true;
  for (;;) {
    const relay::CutUnit unit = cutter.next();
    if (unit.kind == relay::CutKind::FramingError) return false;
    if (!unit.is_unit()) {
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(unit.offset));
      return true;
    }
    if (unit.kind == relay::CutKind::Record && first) {
      const Bytes record(held.begin() + static_cast<std::ptrdiff_t>(unit.offset),
                         held.begin() + static_cast<std::ptrdiff_t>(unit.offset + unit.size));
      if (host_session::is_presentation_answer(record.data(), record.size())) {
        const host_session::PresentationAnswer answer = host_session::parse_presentation_answer(record.data());
        check(answer.session_number.size() == host_session::kSessionNumberSize);
        check(answer.date.size() == host_session::kAnswerDateSize && answer.flag.size() == 1);
      }
    }
    first = false;
  }
}

void record_stream(const uint8_t* sizes, const uint8_t* stream, size_t size, size_t room) {
  SocketPair pair;
  const ACE_HANDLE handle = pair.reader();
  Bytes read_back;
  Bytes held;
  bool cuttable = true;
  Bytes buffer(room);
  // Reads while at least two bytes wait (a lone byte makes the read wait for
  // its second, which this single thread would never send).
  auto drain = [&](bool at_end) {
    for (;;) {
      int error = 0;
      const int waiting = platform::bytes_waiting(handle, &error);
      check(waiting >= 0);
      if (waiting < 2 && !at_end) return;
      const ACE_Time_Value no_wait = ACE_Time_Value::zero;
      int resultado = 0;
      const int r = REGZUR_Read(buffer.data(), &handle, resultado, &no_wait, "fuzz", false, buffer.size(), nullptr);
      check(r == resultado);
      if (r == 0 || r == -2) {
        check(!at_end || r == 0);
        return;
      }
      check(r == 1 || (r >= 2 && static_cast<size_t>(r) <= buffer.size()));
      const size_t got = r == 1 ? record_layout::kHeartbeatSize : static_cast<size_t>(r);
      if (r == 1) check(record_layout::is_heartbeat(buffer.data()));
      read_back.insert(read_back.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
      check(read_back.size() <= size && std::memcmp(read_back.data(), stream, read_back.size()) == 0);
      if (cuttable) {
        held.insert(held.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        cuttable = cut_batch(held);
      }
    }
  };
  size_t sent = 0;
  for (size_t turn = 0; sent < size; ++turn) {
    const size_t piece = std::min(piece_size(sizes, turn), size - sent);
    pair.write(stream + sent, piece);
    sent += piece;
    drain(false);
  }
  pair.close_writer();
  drain(true);
  check(read_back.size() + 1 >= size);
}

void fix_stream(const uint8_t* sizes, const uint8_t* stream, size_t size, int timeout) {
  SocketPair pair;
  std::thread writer([&] {
    size_t sent = 0;
    for (size_t turn = 0; sent < size; ++turn) {
      const size_t piece = std::min(piece_size(sizes, turn), size - sent);
      pair.write(stream + sent, piece);
      sent += piece;
      std::this_thread::yield();
    }
    pair.close_writer();
  });
  Bytes message(record_layout::kFixMaxMessage);
  size_t at = 0;
  const ACE_Time_Value lead_in_wait(0, 1000);
  for (;;) {
    int es_bloque = -1;
    int resultado = 0;
    const int r =
        REG_ReadFix(message.data(), pair.reader(), &lead_in_wait, es_bloque, resultado, "fuzz", timeout, nullptr);
    check(r == resultado);
    const size_t left = size - at;
    if (r == 0) {
      // The end of the stream, before or inside a message.
      if (left >= static_cast<size_t>(record_layout::kFixLeadInSize)) {
        const int total = fix_message_length(stream + at);
        check(total >= record_layout::kFixMinMessage && static_cast<size_t>(total) > left);
      }
      break;
    }
    check(left >= static_cast<size_t>(record_layout::kFixLeadInSize));
    if (r < 0) {
      // A lead-in without a valid length, or, when TIMEOUT is not positive,
      // a remainder that had not all arrived yet.
      const int total = fix_message_length(stream + at);
      check(total < record_layout::kFixMinMessage || total > record_layout::kFixMaxMessage || timeout <= 0);
      break;
    }
    check(r >= record_layout::kFixMinMessage && r <= record_layout::kFixMaxMessage);
    check(static_cast<size_t>(r) <= left && std::memcmp(message.data(), stream + at, static_cast<size_t>(r)) == 0);
    check(r == fix_message_length(stream + at));
    check(es_bloque == (stream[at + record_layout::kKindOffset] == record_layout::kBlockCompressed ? 1 : 0));
    at += static_cast<size_t>(r);
  }
  pair.discard_rest();
  writer.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < kPrefix || size - kPrefix > kMaxStream) return 0;
  const uint8_t mode = input[0];
  const uint8_t* sizes = input + 1;
  // Exactly sized, so any read past the stream's end is caught.
  const Bytes stream(input + kPrefix, input + size);
  if ((mode & 1) == 0) {
    // Room for any incomplete record plus a little, as the readers keep it.
    const size_t room = record_layout::kMaxRecordSize + record_layout::kHeaderSize + mode % 64;
    record_stream(sizes, stream.data(), stream.size(), room);
  } else {
    fix_stream(sizes, stream.data(), stream.size(), (mode >> 1) % 3);
  }
  return 0;
}
