/*
 * Prepares a work directory for one agent instance and runs the agent there as a child that the
 * soak watches and stops. start lays out bin and tmp, places the program and the key, writes the
 * settings and forks the agent with its output in console.out. running reaps the child without
 * blocking and keeps its exit status; stop sends SIGINT and falls back to SIGKILL after kStopWait;
 * figures reads threads, resident memory and open descriptors from /proc while the child lives.
 * pid_ is -1 once the child is reaped.
 */
#include "bench/soak/agent_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace soak {

namespace fs = std::filesystem;

namespace {

// How long stop waits after SIGINT, checking every 50 ms, before it kills the agent.
constexpr auto kStopWait = std::chrono::seconds(20);

// Removes any old file at `to`, then hard-links `from` there and falls back to a copy when linking
// fails; if the copy fails too, returns false with the reason in `why`.
bool place(const std::string& from, const std::string& to, std::string& why) {
  std::error_code ec;
  fs::remove(to, ec);
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, ec);
  if (ec) why = "cannot place " + from + " at " + to + ": " + ec.message();
  return !ec;
}

}  // namespace

AgentProcess::~AgentProcess() { stop(); }

bool AgentProcess::start(const std::string& enlace, const std::string& key_file, const std::string& root,
                         const std::string& settings, std::string& why) {
  root_ = root;
  std::error_code ec;
  fs::create_directories(root + "/bin", ec);
  fs::create_directories(root + "/tmp", ec);
  const std::string program = root + "/bin/Enlace";
  if (!place(enlace, program, why)) return false;
  const std::string key = root + "/bin/ZURBEX.key";
  fs::remove(key, ec);
  // The key is copied, never linked, so the chmod to owner-only read and write touches only this
  // instance's copy.
  if (!fs::copy_file(key_file, key, ec) || ::chmod(key.c_str(), 0600) != 0) {
    why = "cannot copy " + key_file + ": " + ec.message();
    return false;
  }
  // Overwrites any settings left by an earlier run in the same root.
  std::ofstream(root + "/bin/ZURBEX.cfg") << settings;
  const std::string out = root + "/console.out";
  // O_CLOEXEC keeps this descriptor out of programs the parent runs; the child's dup2 copies do
  // not carry the flag, so the agent still writes into console.out.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = "cannot write " + out;
    return false;
  }
  // Taken before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG took
  // effect.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);  // Ctrl+C reaches the soak, which stops the agent itself
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent has already exited, getppid no longer returns its pid and the death signal
    // would never come, so the child gives up with 127.
    if (::getppid() != parent) ::_exit(127);
    if (::chdir((root + "/bin").c_str()) != 0) ::_exit(127);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
    // Runs the placed program from bin, where the settings and the key lie, with the arguments
    // ZURBEX and -d.
    char* const args[] = {const_cast<char*>(program.c_str()), const_cast<char*>("ZURBEX"), const_cast<char*>("-d"),
                          nullptr};
    ::execv(args[0], args);
    ::_exit(127);
  }
  ::close(fd);
  // Reached in the parent only; fd was closed above either way, since only the child needs it.
  if (pid_ < 0) {
    why = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Polls with WNOHANG; once the child has ended, keeps its exit code, or 128 plus the signal number
// (SIGKILL gives 137), and forgets the pid so later calls return false at once.
bool AgentProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  return true;
}

int AgentProcess::stop() {
  // Already ended or never started: returns the kept status, -1 when there is none.
  if (!running()) return status_;
  ::kill(pid_, SIGINT);
  const auto end = std::chrono::steady_clock::now() + kStopWait;
  while (running() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Still running after 20 s: kill and reap it, and report -1 instead of a status.
  if (running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    status_ = -1;
  }
  return status_;
}

// Each value stays -1 when the child is gone or its /proc entry cannot be read.
AgentFigures AgentProcess::figures() const {
  AgentFigures f;
  if (pid_ <= 0) return f;
  const std::string base = "/proc/" + std::to_string(pid_);
  std::ifstream status(base + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) f.threads = std::atoi(line.c_str() + 8);
    // VmRSS is given in kB, so 204800 kB gives 200.0 MiB.
    if (line.rfind("VmRSS:", 0) == 0) f.rss_mib = std::atof(line.c_str() + 6) / 1024.0;
  }
  if (DIR* d = ::opendir((base + "/fd").c_str())) {
    f.descriptors = 0;
    while (const dirent* e = ::readdir(d)) f.descriptors += e->d_name[0] != '.';
    ::closedir(d);
  }
  return f;
}

std::string describe(const AgentFigures& f) {
  char text[96];
  std::snprintf(text, sizeof text, "rss %.1f MiB, %d threads, %d descriptors", f.rss_mib, f.threads, f.descriptors);
  return text;
}

}  // namespace soak
