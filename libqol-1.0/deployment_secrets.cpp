#include "deployment_secrets.h"

#include <mutex>

namespace {

std::mutex& process_lock() {
  static std::mutex lock;
  return lock;
}

Secrets& process_secrets() {
  static Secrets secrets;
  return secrets;
}

}  // namespace

// Copies the value under the lock, so a concurrent set_secrets is never seen half done.
Secrets secrets_value() {
  std::lock_guard<std::mutex> guard(process_lock());
  return process_secrets();
}

void set_secrets(const Secrets& fresh) {
  std::lock_guard<std::mutex> guard(process_lock());
  process_secrets() = fresh;
}
