/*
 * Implements the handoff of verified counts from the sink to the client. publish stores atomics
 * and takes the mutex only once a waiter's target is reached, while wait_for sets that target
 * under the mutex and sleeps on the condition variable.
 */
#include "bench/relay/progress.h"

#include <chrono>

namespace relay_bench {

namespace {
constexpr auto kStopCheck = std::chrono::milliseconds(200);
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void SessionProgress::publish(uint32_t phase, uint64_t count, int64_t last_ns) {
  // Stored before the count, so a reader that sees the new count also sees its time.
  last_ns_.store(last_ns);
  const uint64_t value = pack(phase, count);
  progress_.store(value);
  // Notifying under the mutex keeps the wake from slipping between a waiter's check and its wait.
  if (value >= wake_at_.load()) {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }
}

void SessionProgress::fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first failure's message is kept.
  if (!failed_) error_ = why;
  failed_ = true;
  changed_.notify_all();
}

void SessionProgress::mark_closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

// exchange returns the previous flag, so only the first caller gets true.
bool SessionProgress::claim() { return !claimed_.exchange(true); }

bool SessionProgress::wait_for(uint32_t phase, uint64_t count, Clock::time_point deadline) {
  // The phase sits above a 40-bit count, so (2, 5) packs below any value of phase 3.
  const uint64_t target = pack(phase, count);
  std::unique_lock<std::mutex> lock(mutex_);
  wake_at_.store(target);
  // Wakes at least every kStopCheck to notice a stop request.
  while (!reached(target) && !failed_ && !closed_ && !g_stop && Clock::now() < deadline) {
    const auto until = std::min(deadline, Clock::now() + kStopCheck);
    changed_.wait_until(lock, until);
  }
  // Back to the maximum, so publish stops locking while no one waits.
  wake_at_.store(UINT64_MAX);
  return reached(target) && !failed_;
}

std::string SessionProgress::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) return error_;
  if (closed_) return "the relay closed the host side of the session";
  return "";
}

void SessionProgress::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_ = 0;
  last_ns_ = 0;
  failed_ = false;
  closed_ = false;
  claimed_ = false;
  in_use_ = true;
  error_.clear();
}

void SessionProgress::fail_if_unclaimed(const std::string& why) {
  if (in_use_ && !claimed_) fail(why);
}

void SessionBook::fail_unclaimed(const std::string& why) {
  for (auto& slot : slots_) slot->fail_if_unclaimed(why);
}

SessionBook::SessionBook() {
  slots_.reserve(kCapacity);
  for (uint32_t i = 0; i < kCapacity; ++i) slots_.push_back(std::make_unique<SessionProgress>());
}

}  // namespace relay_bench
