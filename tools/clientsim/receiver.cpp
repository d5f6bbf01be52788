/*
 * Runs the receiving side on its own thread. run() reads the socket in 200 ms slices, consume()
 * cuts the buffered bytes into units, on_unit() picks out the presentation answer and blocks, and
 * deliver() adds each plain record to the digest and optionally queues it. The main thread blocks
 * in wait_records or next_record on changed_, which deliver and the end of run() signal. pending_,
 * answered_ and the compressor are used only on the reader thread.
 */
#include "tools/clientsim/receiver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "agent/relay/record_cutter.h"
#include "agent/relay/record_layout.h"
#include "libqol-1.0/text_utils.h"

namespace clientsim {

namespace {
std::mutex g_output_lock;
}

void say(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_output_lock);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Receiver::Receiver(ACE_SOCK_Stream& stream, bool quiet, bool keep) : stream_(stream), quiet_(quiet), keep_(keep) {}

void Receiver::run() {
  std::string end = "closed by agent";
  char buffer[65536];
  while (!stop_) {
    // The timeout bounds how long stop() can go unnoticed to about 200 ms; timeouts and interrupts
    // just loop again.
    const ACE_Time_Value slice(0, 200000);
    const ssize_t n = stream_.recv(buffer, sizeof buffer, &slice);
    if (n == 0) break;
    if (n < 0) {
      if (errno == ETIME || errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR) continue;
      end = std::string("error reading: ") + std::strerror(errno);
      std::lock_guard<std::mutex> guard(lock_);
      failed_ = true;
      break;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    consume();
    std::lock_guard<std::mutex> guard(lock_);
    if (failed_) {
      end = "error: stream broken";
      break;
    }
  }
  // After stop() no end line is printed. ended_ is set in every case, so waiters wake instead of
  // running to their deadline.
  if (!stop_) say(end);
  std::lock_guard<std::mutex> guard(lock_);
  ended_ = true;
  changed_.notify_all();
}

void Receiver::consume() {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(pending_.data());
  relay::RecordCutter cutter(data, pending_.size(), record_layout::kHeaderSize);
  relay::CutUnit u = cutter.next();
  for (; u.is_unit(); u = cutter.next()) {
    if (u.kind == relay::CutKind::Heartbeat) {
      if (!quiet_) say("heartbeat");
      std::lock_guard<std::mutex> guard(lock_);
      ++heartbeats_;
      continue;
    }
    on_unit(pending_.substr(u.offset, u.size));
  }
  if (u.kind == relay::CutKind::FramingError) {
    say("error framing: block length " + std::to_string(u.size) + " at byte " + std::to_string(u.offset));
    std::lock_guard<std::mutex> guard(lock_);
    failed_ = true;
    return;
  }
  // Bytes before the final result's offset have been cut, and the rest waits for the next read. On
  // a framing error nothing is erased, because run() stops reading.
  pending_.erase(0, u.offset);
}

void Receiver::on_unit(const Bytes& unit) {
  const unsigned char kind = static_cast<unsigned char>(unit[record_layout::kKindOffset]);
  if (!answered_ && is_answer(unit)) {
    answered_ = true;
    // Takes up to 11 bytes from byte 31. A 50-byte answer gives bytes 31..41: ten for the session
    // and one for encrypt. A 36-byte answer gives five, printed as the session with encrypt=?.
    std::string fields = unit.substr(31, unit.size() > 41 ? 11 : unit.size() - 31);
    ebcdic_a_ascii(fields.data(), &fields[0], static_cast<int>(fields.size()));
    say("answer session=" + fields.substr(0, 10) + " encrypt=" + (fields.size() > 10 ? fields.substr(10, 1) : "?"));
    return;
  }
  answered_ = true;  // only the first unit can be the answer
  if (!record_layout::is_block_kind(kind)) {
    deliver(unit);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++blocks_;
  }
  // Blocks of other kinds are counted but not delivered, so their contents add nothing to the
  // digest.
  if (kind != record_layout::kBlockCompressed) {
    say("block kind=" + std::to_string(kind) + " bytes=" + std::to_string(unit.size()) + " (not unpacked)");
    return;
  }
  // len goes in as the compressed length and is used afterwards as the length of the unpacked
  // bytes.
  int len = static_cast<int>(unit.size()) - record_layout::kHeaderSize;
  std::unique_ptr<char[]> plain =
      compression_.compressor().descomprimir(unit.data() + record_layout::kHeaderSize, len, '1');
  if (!plain) {
    say("error block kind=1 cannot be unpacked");
    std::lock_guard<std::mutex> guard(lock_);
    failed_ = true;
    return;
  }
  const Bytes records(plain.get(), static_cast<size_t>(len));
  std::vector<Bytes> inside;
  relay::RecordCutter cutter(reinterpret_cast<const unsigned char*>(records.data()), records.size(),
                             record_layout::kHeaderSize);
  relay::CutUnit u = cutter.next();
  for (; u.is_unit(); u = cutter.next()) {
    // Heartbeats inside the block are skipped, and the cut ends at the first non-unit.
    if (u.kind == relay::CutKind::Record) inside.push_back(records.substr(u.offset, u.size));
  }
  if (!quiet_) say("block kind=1 records=" + std::to_string(inside.size()) + " bytes=" + std::to_string(unit.size()));
  for (const Bytes& r : inside) deliver(r);
}

void Receiver::deliver(const Bytes& record) {
  if (!quiet_) {
    char kind[8];
    std::snprintf(kind, sizeof kind, "%02X", static_cast<unsigned char>(record[record_layout::kKindOffset]));
    say("record len=" + std::to_string(record.size()) + " kind=" + kind + " text=" + readable(record));
  }
  std::lock_guard<std::mutex> guard(lock_);
  digest_.add(record);
  if (keep_) kept_.push_back(record);
  changed_.notify_all();
}

bool Receiver::wait_records(long count, Clock::time_point until) {
  std::unique_lock<std::mutex> guard(lock_);
  // The second test makes an ended stream count as failure: waiting for 5 records when the agent
  // closes after 3 returns false.
  return changed_.wait_until(guard, until, [&] { return digest_.records() >= count || ended_; }) &&
         digest_.records() >= count;
}

bool Receiver::next_record(Bytes& out, Clock::time_point until) {
  std::unique_lock<std::mutex> guard(lock_);
  // Records queued before the stream ended are still handed out. False comes only when the queue
  // is empty at the deadline or after the end.
  if (!changed_.wait_until(guard, until, [&] { return !kept_.empty() || ended_; }) || kept_.empty()) return false;
  out = std::move(kept_.front());
  kept_.pop_front();
  return true;
}

}  // namespace clientsim
