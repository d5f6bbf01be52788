// faultproxy: a TCP relay that misbehaves on purpose, placed between a client
// and the agent or between the agent and the central host, to see how the
// agent lives through cut, reset, stalled, slow and fragmented connections.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/faultproxy/proxy.h"

namespace {

// Set by the signal handler and read by run_proxy's accept loop, which checks it at least every
// 200 ms.
std::atomic<bool> g_stop{false};

extern "C" void on_stop_signal(int) { g_stop = true; }

const char kUsage[] =
    "usage: faultproxy --to HOST:PORT [options]\n"
    "Relays every connection accepted on the listening address to the target, one connection\n"
    "to the target per accepted one, and does the fault to the chosen direction. One line per\n"
    "event on standard output.\n"
    "\n"
    "  --listen [HOST:]PORT   address to listen on (default 127.0.0.1, any free port; the\n"
    "                         first line says \"listening PORT\")\n"
    "  --to HOST:PORT         the target\n"
    "  --fault F              none (default), cut:N (close both after N bytes), cut-record:N\n"
    "                         (close both in the middle of record N), reset:N (reset both\n"
    "                         after N bytes), stall:N (stop reading after N bytes), delay:MS\n"
    "                         (hold every piece MS ms), split (1-byte writes)\n"
    "  --direction up|down|both  up: from the accepted side to the target (default up)\n"
    "  --only-connection N    do the fault on the Nth accepted connection only\n"
    "  --max-connections N    connections open at once (default 256)\n"
    "  --help                 this text\n";

// Accepts a decimal in 0..65535 with no trailing characters; empty text fails. The two connection
// counts are parsed here too, so they share that range. 0 passes here, and for --listen it means
// any free port.
bool to_port(const std::string& text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < 0 || v > 65535) return false;
  out = static_cast<int>(v);
  return true;
}

// Splits at the last colon. Text with no colon is a bare port and leaves `host` unchanged, so
// "--to 9000" keeps 127.0.0.1. An empty host, as in ":9000", fails.
bool to_endpoint(const std::string& text, std::string& host, int& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return to_port(text, port);
  host = text.substr(0, colon);
  return !host.empty() && to_port(text.substr(colon + 1), port);
}

// Every option except --help takes the next argument as its value. The first problem stops parsing
// with its message in `error`, so a later --help is never reached. A repeated option keeps its
// last value.
bool parse(int argc, char** argv, faultproxy::Options& o, bool& help, std::string& error) {
  bool have_target = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      help = true;
      return true;
    }
    // A trailing option with no value fails here, whether or not it is a known option.
    if (i + 1 >= argc) {
      error = "unknown option or missing value: " + arg;
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--listen") {
      if (!to_endpoint(value, o.listen_host, o.listen_port)) error = "bad --listen " + value;
    } else if (arg == "--to") {
      // Port 0 is refused for the target, even though to_port accepts it.
      have_target = to_endpoint(value, o.target_host, o.target_port) && o.target_port > 0;
      if (!have_target) error = "bad --to " + value;
    } else if (arg == "--fault") {
      // parse_fault reports a bad fault through `error`, and the check below turns that message
      // into a failure.
      if (const auto f = faultproxy::parse_fault(value, error)) o.fault = *f;
    } else if (arg == "--direction") {
      if (value == "up") {
        o.direction = faultproxy::Direction::Up;
      } else if (value == "down") {
        o.direction = faultproxy::Direction::Down;
      } else if (value == "both") {
        o.direction = faultproxy::Direction::Both;
      } else {
        error = "bad --direction " + value;
      }
    } else if (arg == "--only-connection" || arg == "--max-connections") {
      int n = 0;
      // --max-connections 0 would refuse every connection, so it is rejected. --only-connection 0
      // is allowed and means every connection.
      if (!to_port(value, n) || (arg == "--max-connections" && n == 0)) {
        error = "bad " + arg + " " + value;
      } else {
        (arg == "--only-connection" ? o.only_connection : o.max_connections) = n;
      }
    } else {
      error = "unknown option " + arg;
    }
    if (!error.empty()) return false;
  }
  // An empty command line also ends here.
  if (!have_target) error = "--to HOST:PORT is required";
  return error.empty();
}

}  // namespace

int main(int argc, char** argv) {
  faultproxy::Options options;
  bool help = false;
  std::string error;
  if (!parse(argc, argv, options, help, error)) {
    std::fprintf(stderr, "faultproxy: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // sa_flags is zero, so SA_RESTART is not set. A blocking call in the thread that takes the
  // signal returns EINTR, and the accept loop sees the stop flag at its next check.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A write to a vanished peer then fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  return faultproxy::run_proxy(options, g_stop);
}
