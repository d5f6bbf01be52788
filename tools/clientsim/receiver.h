#pragma once
// The receiving half of the client simulator: reads the agent's stream on
// its own thread, cuts it into records, heartbeats and agent blocks (kind 1
// blocks are unpacked), prints one line per unit and keeps count. The main
// thread waits on it for records to arrive.
#include <ace/SOCK_Stream.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "agent/codec/Compresion_Pool.h"
#include "tools/clientsim/records.h"

namespace clientsim {

using Clock = std::chrono::steady_clock;

class Receiver {
 public:
  // `stream` is read only by this object's thread; it stays open until the
  // thread has ended. `keep` makes received records available to next_record.
  Receiver(ACE_SOCK_Stream& stream, bool quiet, bool keep);

  // Thread body: reads until the agent closes, a framing error, or stop().
  void run();
  void stop() { stop_ = true; }

  // Waits until `count` records have arrived; false at `until` or when the
  // stream ended first.
  bool wait_records(long count, Clock::time_point until);
  // The oldest record not yet taken, waiting until `until`.
  bool next_record(Bytes& out, Clock::time_point until);

  // Read after run() has returned.
  const Digest& digest() const { return digest_; }
  long heartbeats() const { return heartbeats_; }
  long blocks() const { return blocks_; }
  bool failed() const { return failed_; }

 private:
  void consume();
  void on_unit(const Bytes& unit);
  void deliver(const Bytes& record);

  ACE_SOCK_Stream& stream_;
  const bool quiet_;
  const bool keep_;
  std::atomic<bool> stop_{false};
  Bytes pending_;
  Compresion_Pool compression_;
  bool answered_ = false;

  std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  Digest digest_;
  std::deque<Bytes> kept_;
  long heartbeats_ = 0;
  long blocks_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

// One output line, whole, from any thread.
void say(const std::string& line);

}  // namespace clientsim
