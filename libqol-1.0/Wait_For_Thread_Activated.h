#pragma once
// Two-party start barrier: a task's `iniciar` activates its thread and waits
// here until the new thread has signalled that it runs. Each side calls once
// per start; `esperar_hilo` is bounded so a thread that never starts cannot
// hang its starter.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace QOL {

class Wait_For_Thread_Activated {
 public:
  // Called by the new thread as its first act.
  void hilo_activado() {
    std::lock_guard<std::mutex> guard(lock_);
    activado_ = true;
    cambio_.notify_all();
  }

  // Called by the starter; returns true when the thread signalled within the
  // limit. Re-arms the barrier for a later start.
  bool esperar_hilo(std::chrono::milliseconds limite = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> guard(lock_);
    const bool ok = cambio_.wait_for(guard, limite, [this] { return activado_; });
    activado_ = false;
    return ok;
  }

 private:
  std::mutex lock_;
  std::condition_variable cambio_;
  bool activado_ = false;
};

}  // namespace QOL
