#include <unistd.h>

#include <climits>

#include "platform/executable.h"

namespace platform {

std::string executable_path() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL and may truncate, so the string is built from the returned
  // length n.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

bool running_elevated() { return geteuid() == 0; }

}  // namespace platform
