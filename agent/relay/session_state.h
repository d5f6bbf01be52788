#pragma once
// The state one client session learns from its host: whether the host has
// answered the presentation (message 0007), whether it asked for enciphered
// blocks, and the 32-byte session key derived from that answer. The session's
// host reader sets it from its own answer; the session's local reader and
// writer read it. Each session has its own, so one client's answer never
// changes how another session packs, enciphers or unpacks.
// Thread-safety: flags and key are read without a lock by the session's
// threads; the key is set once and wiped when the state goes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "agent/relay/status_board.h"
#include "platform/secure_memory.h"

namespace relay {

class SessionState {
 public:
  SessionState() = default;
  ~SessionState() = default;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  // The session's line on the status board (null for states of no client
  // session). Set by the acceptor while the session's host half may already
  // run, so it is read and written atomically.
  std::shared_ptr<session_status::SessionEntry> status() const { return std::atomic_load(&status_); }
  void set_status(std::shared_ptr<session_status::SessionEntry> entry) {
    std::atomic_store(&status_, std::move(entry));
  }

  std::atomic<bool> respuesta_msj7{false};
  std::atomic<bool> encriptar{false};

  // Readers test `key_defined` before reading the key; its bytes are never
  // written to the log.
  bool key_defined() const { return key_ready_.load(std::memory_order_acquire); }
  platform::SecretBytes<32> clave_sesion() const;
  // Sets the key unless one is set already; returns true when it was set now.
  bool set_session_key(const platform::SecretBytes<32>& clave);

 private:
  mutable std::mutex lock_;
  platform::SecretBytes<32> clave_;
  std::atomic<bool> key_ready_{false};
  std::shared_ptr<session_status::SessionEntry> status_;
};

}  // namespace relay
