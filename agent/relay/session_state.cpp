#include "agent/relay/session_state.h"

platform::SecretBytes<32> SessionState::clave_sesion() const {
  std::lock_guard<std::mutex> guard(lock_);
  return clave_;
}

bool SessionState::fijar_clave_sesion(const platform::SecretBytes<32>& clave) {
  std::lock_guard<std::mutex> guard(lock_);
  if (clave_lista_.load(std::memory_order_relaxed)) return false;
  clave_ = clave;
  clave_lista_.store(true, std::memory_order_release);
  return true;
}
