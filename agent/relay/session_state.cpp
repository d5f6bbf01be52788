#include "agent/relay/session_state.h"

SessionState::~SessionState() {
  // Volatile stores, so that the wipe of a dying object is not optimised away.
  volatile uint8_t* bytes = clave_.data();
  for (size_t i = 0; i < clave_.size(); ++i) bytes[i] = 0;
}

std::array<uint8_t, 32> SessionState::clave_sesion() const {
  std::lock_guard<std::mutex> guard(lock_);
  return clave_;
}

bool SessionState::fijar_clave_sesion(const std::array<uint8_t, 32>& clave) {
  std::lock_guard<std::mutex> guard(lock_);
  if (clave_lista_.load(std::memory_order_relaxed)) return false;
  clave_ = clave;
  clave_lista_.store(true, std::memory_order_release);
  return true;
}
