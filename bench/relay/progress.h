#pragma once
// What the sink has verified of each client session, shared between the sink's
// connection threads (writers) and the load generator (reader, waiter). The
// sink publishes once per read; the client waits on a condition variable for a
// phase and count, so neither side polls.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/relay/net.h"

namespace relay_bench {

class SessionProgress {
 public:
  // Published by the sink: `count` records of `phase` verified so far, the
  // last of them at `last_ns` (steady clock).
  void publish(uint32_t phase, uint64_t count, int64_t last_ns);
  void fail(const std::string& why);  // a lost or changed byte, a broken stream
  void mark_closed();                 // the sink's connection of this session ended
  bool claim();                       // the first connection to carry the session wins

  // Waits until `count` records of `phase` (or any later phase) are verified;
  // false on a failure, a closed connection, the deadline or a stop request.
  bool wait_for(uint32_t phase, uint64_t count, Clock::time_point deadline);
  int64_t last_ns() const { return last_ns_.load(); }
  // Records of `phase` verified so far (0 while the sink is still on an
  // earlier phase).
  uint64_t verified(uint32_t phase) const {
    const uint64_t p = progress_.load();
    return (p >> 40) == phase ? (p & ((uint64_t{1} << 40) - 1)) : 0;
  }
  bool failed() const { return failed_.load(); }
  std::string error() const;
  void reset();  // before a new session uses this slot
  // Fails the session when it is in use and no connection has claimed it.
  void fail_if_unclaimed(const std::string& why);

 private:
  static uint64_t pack(uint32_t phase, uint64_t count) { return (uint64_t{phase} << 40) | count; }
  bool reached(uint64_t target) const { return progress_.load() >= target; }

  std::atomic<uint64_t> progress_{0};
  std::atomic<int64_t> last_ns_{0};
  std::atomic<uint64_t> wake_at_{UINT64_MAX};
  std::atomic<bool> failed_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> claimed_{false};
  std::atomic<bool> in_use_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string error_;
};

// One progress slot per session number, fixed for the life of the benchmark.
class SessionBook {
 public:
  static constexpr uint32_t kCapacity = 1024;
  SessionBook();
  SessionProgress* find(uint32_t session) { return session < kCapacity ? slots_[session].get() : nullptr; }
  void fail_unclaimed(const std::string& why);

 private:
  std::vector<std::unique_ptr<SessionProgress>> slots_;
};

int64_t now_ns();

}  // namespace relay_bench
