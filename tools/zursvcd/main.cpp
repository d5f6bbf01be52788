// zursvcd: the service manager daemon. Usage:
//   zursvcd [--dir DIR] [--start-timeout-ms N] [--control-timeout-ms N] [--stop-timeout-ms N]
//           [--max-clients N] [--max-clients-per-user N]
// The state directory defaults to $ZURSVC_DIR, else /var/lib/zursvc.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/svcmgr/manager_paths.h"
#include "tools/zursvcd/daemon_options.h"

namespace {

// Writes the synopsis to stderr; main returns its 2 as the exit status.
int usage() {
  std::cerr << "usage: zursvcd [--dir DIR] [--start-timeout-ms N] [--control-timeout-ms N] "
               "[--stop-timeout-ms N] [--max-clients N] [--max-clients-per-user N]\n";
  return 2;
}

// Accepts only a whole base-10 number within [min, max]. "12x" fails because end does not reach
// the NUL, "" fails because end equals text, and overflow fails through ERANGE.
bool read_number(const char* text, long long min, long long max, long long* value) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zursvcd::DaemonOptions options;
  options.state_dir = platform::svc::manager_state_dir();
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    // Every option takes a value, so an option given as the last argument ends with usage.
    if (i + 1 >= argc) return usage();
    const char* arg = argv[++i];
    long long v = 0;
    if (opt == "--dir") {
      options.state_dir = arg;
    } else if (opt == "--start-timeout-ms" && read_number(arg, 1, 3600000, &v)) {
      options.start_timeout = std::chrono::milliseconds(v);
    } else if (opt == "--control-timeout-ms" && read_number(arg, 1, 3600000, &v)) {
      options.control_timeout = std::chrono::milliseconds(v);
    } else if (opt == "--stop-timeout-ms" && read_number(arg, 1, 3600000, &v)) {
      options.stop_timeout = std::chrono::milliseconds(v);
    } else if (opt == "--max-clients" && read_number(arg, 1, 4096, &v)) {
      options.max_clients = static_cast<size_t>(v);
    } else if (opt == "--max-clients-per-user" && read_number(arg, 1, 4096, &v)) {
      options.max_clients_per_user = static_cast<size_t>(v);
    } else {
      return usage();
    }
  }
  return zursvcd::run_manager_daemon(options);
}
