#pragma once
// Two-party start barrier: a task's `iniciar` activates its thread and waits
// here until the new thread has signalled that it runs. Each side calls once
// per start; `wait_for_thread` is bounded so a thread that never starts cannot
// hang its starter.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace QOL {

class Wait_For_Thread_Activated {
 public:
  // Called by the new thread as its first act.
  void thread_activated() {
    std::lock_guard<std::mutex> guard(lock_);
    activated_ = true;
    change_.notify_all();
  }

  // Called by the starter; returns true when the thread signalled within the
  // limit. Re-arms the barrier for a later start.
  bool wait_for_thread(std::chrono::milliseconds limit_value = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> guard(lock_);
    const bool ok = change_.wait_for(guard, limit_value, [this] { return activated_; });
    activated_ = false;
    return ok;
  }

 private:
  std::mutex lock_;
  std::condition_variable change_;
  bool activated_ = false;
};

}  // namespace QOL
