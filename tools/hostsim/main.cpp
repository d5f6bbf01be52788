// hostsim: a stand-in for the trading network's central host, for members
// testing their applications through the agent and for our own tests.
#include <csignal>
#include <cstdio>
#include <string>

#include "agent/config/secrets_file.h"
#include "platform/console_control.h"
#include "tools/hostsim/options.h"
#include "tools/hostsim/reporter.h"
#include "tools/hostsim/script.h"
#include "tools/hostsim/server.h"

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_pause{false};

extern "C" void on_pause_signal(int) { g_pause = true; }

bool load_key(const std::string& path, std::string& error) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name != "ZURBEX.key") {
    error = "--key expects a file named ZURBEX.key, as the agent reads it";
    return false;
  }
  Secrets s;
  if (read_secrets_file(dir.c_str(), s, &error) != 0) return false;
  set_secrets(s);
  return true;
}

int run_simulator(int argc, char** argv) {
  hostsim::Options options;
  bool help = false;
  std::string error;
  if (!hostsim::parse_options(argc, argv, options, help, error)) {
    std::fprintf(stderr, "hostsim: %s\n%s", error.c_str(), hostsim::usage_text());
    return 2;
  }
  if (help) {
    std::fputs(hostsim::usage_text(), stdout);
    return 0;
  }
  std::vector<hostsim::Action> script;
  if (!options.script_file.empty() && !hostsim::load_script(options.script_file, script, error)) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 2;
  }
  if (!options.key_file.empty() && !load_key(options.key_file, error)) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 2;
  }
  hostsim::Reporter out;
  if (!options.record_file.empty() && !out.open_record(options.record_file, options.record_raw, error)) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 2;
  }
  return hostsim::serve(options, script, out, g_stop, g_pause);
}

}  // namespace

int main(int argc, char** argv) {
  // Ctrl+C and a termination request both end the simulator the clean way,
  // also while it is still starting (a stop that came early ends it at once).
  if (!platform::install_console_handler([] { g_stop = true; })) {
    std::fputs("hostsim: cannot watch for stop requests\n", stderr);
    return 1;
  }
#ifdef SIGUSR1
  std::signal(SIGUSR1, on_pause_signal);
#endif
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);  // a vanished agent shows as a failed send
#endif
  const int status = run_simulator(argc, argv);
  platform::remove_console_handler();
  return status;
}
