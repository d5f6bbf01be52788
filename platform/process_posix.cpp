#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"

namespace platform {

unsigned long current_thread_id() { return static_cast<unsigned long>(gettid()); }

int current_process_id() { return static_cast<int>(getpid()); }

int disable_core_dumps() {
  const struct rlimit none { 0, 0 };
  return ::setrlimit(RLIMIT_CORE, &none);
}

int last_system_error() { return errno; }

std::string error_text(int code) {
  char buffer[256];
  // glibc's GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace platform
