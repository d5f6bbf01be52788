/*
 * Copies the key under lock_ and stores key_ready_ with release after the copy, so a reader whose
 * key_defined load returns true also sees the whole key.
 */
#include "agent/relay/session_state.h"

namespace relay {

platform::SecretBytes<32> SessionState::clave_sesion() const {
  std::lock_guard<std::mutex> guard(lock_);
  return clave_;
}

bool SessionState::set_session_key(const platform::SecretBytes<32>& clave) {
  std::lock_guard<std::mutex> guard(lock_);
  if (key_ready_.load(std::memory_order_relaxed)) return false;
  clave_ = clave;
  key_ready_.store(true, std::memory_order_release);
  return true;
}

}  // namespace relay
