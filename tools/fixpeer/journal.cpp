/*
 * Counts events and prints them under one mutex, so the counts and the printed lines agree. add
 * notifies waiters after releasing the lock. wait_count checks its predicate under the lock first,
 * so a count already reached returns at once, and it returns false when `limit` passes. say
 * changes no count and wakes no waiter.
 */
#include "tools/fixpeer/journal.h"

#include <cstdio>

namespace fixpeer {

void Journal::add(const std::string& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[event];
    std::printf("fixpeer: %s\n", event.c_str());
    std::fflush(stdout);
  }
  changed_.notify_all();
}

void Journal::say(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::printf("fixpeer: %s\n", text.c_str());
  std::fflush(stdout);
}

int Journal::count(const std::string& event) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = counts_.find(event);
  return it == counts_.end() ? 0 : it->second;
}

bool Journal::wait_count(const std::string& event, int at_least, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    const auto it = counts_.find(event);
    return it != counts_.end() && it->second >= at_least;
  });
}

}  // namespace fixpeer
