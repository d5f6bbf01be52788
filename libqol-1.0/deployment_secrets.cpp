#include "deployment_secrets.h"

#include <mutex>

namespace {

std::mutex& process_lock() {
  static std::mutex lock;
  return lock;
}

Secretos& process_secrets() {
  static Secretos secrets;
  return secrets;
}

}  // namespace

Secretos secretos() {
  std::lock_guard<std::mutex> guard(process_lock());
  return process_secrets();
}

void fijar_secretos(const Secretos& nuevos) {
  std::lock_guard<std::mutex> guard(process_lock());
  process_secrets() = nuevos;
}
