#pragma once
// Test support: runs a program as a child process with its own arguments,
// environment additions and working directory, captures its standard output
// and error in files, and waits for it with a time limit. The destructor
// kills a child that is still running, so no test leaves processes behind.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is `program` itself unless `argv0` is given. Returns false when
  // the program cannot be started. A child this object started before is
  // killed if it still runs, and forgotten.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}, const std::string& cwd = "",
             const std::string& argv0 = "");

  // Waits up to `limit`; returns the exit status (0..255), 128 + signal for a
  // child killed by a signal, or -1 when it is still running at the limit.
  int wait(std::chrono::milliseconds limit);
  bool running();
  void signal(int sig);
  pid_t pid() const { return pid_; }

  std::string out() const;  // everything written to standard output so far
  std::string err() const;  // everything written to standard error so far

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_path_, err_path_;

  // Kills a child still running, reaps it and removes its output files.
  void forget();
};

// What a program run to its end left: its exit status (as ChildProcess::wait
// gives it, -1 when it was still running at the limit and was killed) and
// its standard output and error.
struct ProgramRun {
  int rc = -1;
  std::string out;
  std::string err;
};
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       std::chrono::milliseconds limit);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();

// Polls `predicate` every 20 ms until it holds or `limit` passes.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    struct timespec ts {
      0, 20 * 1000 * 1000
    };
    nanosleep(&ts, nullptr);
  }
  return predicate();
}

// Whole contents of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Puts the program `from` at `to` (a hard link where the file system allows
// one, a copy otherwise), so that the program started from `to` finds itself
// there. False when neither works.
bool place_program(const std::string& from, const std::string& to);

// A fresh empty directory under the test temp dir, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
