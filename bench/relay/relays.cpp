/*
 * Starts, watches and stops the relay processes under test. RelayProcess::start picks one free
 * loopback port per slot, writes a HAProxy configuration or lays out an Enlace instance directory,
 * spawns the program in its own process group with its output in console.txt, and polls until
 * every port listens. running reaps the child without blocking, and stop signals the whole group,
 * waits, then kills what is left. The direct kind starts nothing and reports the sink's port as
 * its own. output_tail gathers the last lines of the console and, for Enlace, of its log.
 */
#include "bench/relay/relays.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/relay/net.h"

namespace relay_bench {

namespace fs = std::filesystem;

namespace {

// Waits for start-up listening and for a clean stop, the poll step, and the number of log lines
// kept.
constexpr auto kListenWait = std::chrono::seconds(40);
constexpr auto kStopWait = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr int kTailLines = 8;

// A name with a slash is used as given; otherwise the first executable in PATH, or in a default
// list when PATH is unset. An empty result makes start report "program not found".
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Forks and runs argv[0] (an absolute path) in `cwd` with its output in `log`.
// Only async-signal-safe calls happen between fork and exec.
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log, int cpu,
            std::string& why) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Opened before the fork; O_CLOEXEC closes this copy in the new program, while the dup2 copies
  // on the output streams stay open.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    why = "cannot write " + log;
    return -1;
  }
  // Prepared before the fork so the child only has to call sched_setaffinity.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu >= 0) CPU_SET(cpu, &set);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // Ctrl+C reaches the benchmark, which stops the relay itself
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PR_SET_PDEATHSIG kills the child when the benchmark dies; this check covers a parent that
    // died before the request took effect.
    if (::getppid() != parent) ::_exit(127);
    if (cpu >= 0) ::sched_setaffinity(0, sizeof set, &set);
    // Exit status 127 ends the child, which start then sees as a relay that ended at start-up.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out);
  if (pid < 0) why = std::string("fork: ") + std::strerror(errno);
  return pid;
}

bool write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  out.close();
  // True only when the text was written and the mode was set.
  return out && ::chmod(path.c_str(), mode) == 0;
}

// One TCP listener on loopback forwarding to the sink, with no logging.
std::string haproxy_config(int port, int sink_port) {
  std::ostringstream c;
  c << "global\n  maxconn 4096\n\n"
    << "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 120s\n  timeout server 120s\n\n"
    << "listen relay\n  bind 127.0.0.1:" << port << "\n  server sink 127.0.0.1:" << sink_port << "\n";
  return c.str();
}

// The settings of a benchmark instance: every slot listens on its own port
// and relays to the sink; no log traffic (DEBUG=0); hours that cover the day.
std::string enlace_config(const RelaySpec& spec, const std::vector<int>& ports, int sink_port) {
  std::ostringstream c;
  c << "[ZURBEX]\nDEBUG=0\nVLOG=2\nSTARTTIME=00:00:00\nENDTIME=23:59:59\nTEST=1\nTRECONEXION=1\n"
    << "IP_ZUR_1=127.0.0.1\nIPSOURCE_1=127.0.0.1\nROL=" << spec.rol << "\nCONEXIONES=" << ports.size() << "\n";
  for (size_t i = 0; i < ports.size(); ++i) {
    const size_t n = i + 1;
    c << "PORTSOURCE_" << n << "=" << ports[i] << "\nPORTTARGET_" << n << "=" << sink_port << "\n"
      << "TYPESOURCE_" << n << "=" << (spec.fix ? 1 : 0) << "\nROLINTERNO_" << n << "=G\n";
    if (spec.rol == "MCAS") c << "ROL_" << n << "=MCAS\n";
  }
  return c.str();
}

// Keeps a sliding window of the last kTailLines lines; a missing file gives empty text.
std::string tail_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
    if (lines.size() > kTailLines) lines.erase(lines.begin());
  }
  std::string text;
  for (const std::string& l : lines) text += "    " + l + "\n";
  return text;
}

}  // namespace

RelayProcess::~RelayProcess() { stop(); }

int RelayProcess::port(int slot) const {
  if (kind_ == RelayKind::Direct) return sink_port_;
  // Slots wrap modulo the port count, so with one port every slot maps to it; 0 when no ports
  // exist.
  return ports_.empty() ? 0 : ports_[static_cast<size_t>(slot) % ports_.size()];
}

bool RelayProcess::running() const {
  if (kind_ == RelayKind::Direct) return true;
  if (pid_ <= 0 || exited_) return false;
  // The result is remembered, so an already reaped pid is never waited on again.
  if (::waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = true;
  return !exited_;
}

bool RelayProcess::start(const RelaySpec& spec, int sink_port, int slots, int cpu, const std::string& work_dir,
                         std::string& why) {
  kind_ = spec.kind;
  sink_port_ = sink_port;
  if (spec.kind == RelayKind::Direct) return true;
  // Only Enlace listens on several ports; socat and HAProxy get one.
  const int count = spec.kind == RelayKind::Enlace ? slots : 1;
  ports_.clear();
  for (int i = 0; i < count; ++i) {
    const int p = free_port();
    if (p <= 0) {
      why = "no free loopback port";
      return false;
    }
    ports_.push_back(p);
  }
  std::error_code ec;
  fs::create_directories(work_dir, ec);
  log_path_ = work_dir + "/console.txt";
  std::vector<std::string> argv;
  std::string cwd = work_dir;
  switch (spec.kind) {
    case RelayKind::Socat:
      argv = {find_program("socat"), "TCP-LISTEN:" + std::to_string(ports_[0]) + ",bind=127.0.0.1,reuseaddr,fork",
              "TCP:127.0.0.1:" + std::to_string(sink_port)};
      break;
    case RelayKind::Haproxy: {
      const std::string cfg = work_dir + "/haproxy.cfg";
      if (!write_file(cfg, haproxy_config(ports_[0], sink_port), 0644)) {
        why = "cannot write " + cfg;
        return false;
      }
      argv = {find_program("haproxy"), "-db", "-f", cfg};
      break;
    }
    case RelayKind::Enlace: {
      for (const char* sub : {"bin", "log", "tmp"}) fs::create_directories(work_dir + "/" + sub, ec);
      const std::string program = work_dir + "/bin/Enlace";
      // The binary is copied into the instance's bin directory, replacing any copy from an earlier
      // run.
      fs::copy_file(spec.enlace_binary, program, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        why = "cannot copy " + spec.enlace_binary + ": " + ec.message();
        return false;
      }
      std::ifstream key(spec.key_file);
      std::stringstream key_text;
      key_text << key.rdbuf();
      // The key copy is written with owner-only permissions.
      if (!key || !write_file(work_dir + "/bin/ZURBEX.key", key_text.str(), 0600) ||
          !write_file(work_dir + "/bin/ZURBEX.cfg", enlace_config(spec, ports_, sink_port), 0644)) {
        why = "cannot lay out the instance under " + work_dir;
        return false;
      }
      argv = {program, "ZURBEX", "-d"};
      break;
    }
    case RelayKind::Direct:
      break;
  }
  if (argv[0].empty()) {
    why = "program not found";
    return false;
  }
  pid_ = spawn(argv, cwd, log_path_, cpu, why);
  if (pid_ < 0) return false;
  const Clock::time_point deadline = Clock::now() + kListenWait;
  for (;;) {
    bool all = true;
    // Ready only when every port accepts connections.
    for (int p : ports_) all = all && port_listening(p);
    if (all) return true;
    // Checked on each poll so a crashed relay fails at once instead of after the full wait.
    if (!running()) {
      why = "the relay ended at start-up:\n" + output_tail();
      stop();
      return false;
    }
    if (g_stop || Clock::now() >= deadline) {
      why = g_stop ? "stopped" : "the relay did not listen within " + std::to_string(kListenWait.count()) + " s";
      stop();
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

void RelayProcess::stop() {
  if (pid_ <= 0) return;
  // The relay leads its own process group, which holds whatever it forked
  // (socat's per-connection children). Enlace stops cleanly on an interrupt,
  // as in a console; the others on a termination request.
  ::kill(-pid_, kind_ == RelayKind::Enlace ? SIGINT : SIGTERM);
  const Clock::time_point deadline = Clock::now() + kStopWait;
  while (!exited_ && Clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = true;
    if (!exited_) std::this_thread::sleep_for(kPoll);
  }
  ::kill(-pid_, SIGKILL);  // the group's leftovers, and the relay if it hung
  // Blocks only when the relay has not been reaped yet, after the kill.
  if (!exited_) ::waitpid(pid_, nullptr, 0);
  // Resetting lets stop be called again, and by the destructor, without effect.
  pid_ = -1;
  exited_ = false;
}

std::string RelayProcess::output_tail() const {
  std::string text = tail_of(log_path_);
  if (kind_ == RelayKind::Enlace) {
    const fs::path root = fs::path(log_path_).parent_path();
    text += tail_of((root / "log" / "ZURBEX.log").string());
  }
  return text;
}

}  // namespace relay_bench
