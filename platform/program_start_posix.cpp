#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/program_start.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Finds the file to execute: a name with a '/' is taken as it is, a bare
// name is looked up in PATH here, before the fork, so that the child only
// has to call execv.
int resolve_program(const std::string& program, std::string* path) {
  if (program.empty()) return ENOENT;
  if (program.find('/') != std::string::npos) {
    *path = program;
    return 0;
  }
  const char* variable = std::getenv("PATH");
  const std::string dirs = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
  int error = ENOENT;
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > begin ? dirs.substr(begin, end - begin) : ".";
    const std::string candidate = dir + "/" + program;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        *path = candidate;
        return 0;
      }
      error = EACCES;
    }
    begin = end + 1;
  }
  return error;
}

// argv for execv, built before the fork (the child may not allocate).
class ArgumentVector {
 public:
  ArgumentVector(const std::string& program, const std::vector<std::string>& args) : storage_(1, program) {
    storage_.insert(storage_.end(), args.begin(), args.end());
    for (auto& text : storage_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

int highest_descriptor() {
  const long limit = ::sysconf(_SC_OPEN_MAX);
  return limit > 0 && limit < 65536 ? static_cast<int>(limit) : 65536;
}

// Everything below runs in a forked child of a possibly multi-threaded
// process: only async-signal-safe calls.

void close_inherited(int keep, int highest) {
  for (int fd = 3; fd < highest; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

void write_error(int fd, int error) {
  ssize_t ignored = ::write(fd, &error, sizeof error);
  (void)ignored;
}

[[noreturn]] void exec_child(const std::string& path, const ArgumentVector& argv, int status_fd) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &standard, nullptr);
  ::sigaction(SIGXFSZ, &standard, nullptr);
  ::execv(path.c_str(), argv.get());
  write_error(status_fd, errno);
  ::_exit(127);
}

void null_standard_streams() {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) return;
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  if (null > 2) ::close(null);
}

// Reads the start report of the child: nothing (the pipe closed on exec) or
// the error number of a failed start.
int read_start_report(int fd) {
  int error = 0;
  ssize_t n;
  do {
    n = ::read(fd, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

pid_t wait_for(pid_t pid, int* status) {
  pid_t got;
  do {
    got = ::waitpid(pid, status, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Appends what a stream has ready; false at its end.
bool drain(int fd, std::string* text, std::size_t max_output, bool* truncated) {
  char buffer[16384];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  const std::size_t room = max_output > text->size() ? max_output - text->size() : 0;
  const std::size_t take = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
  text->append(buffer, take);
  if (take < static_cast<std::size_t>(n)) *truncated = true;
  return true;
}

}  // namespace

int start_detached(const std::string& program, const std::vector<std::string>& args) {
  std::string path;
  if (const int error = resolve_program(program, &path)) return error;
  const ArgumentVector argv(program, args);
  const int highest = highest_descriptor();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;

  // The middle process starts the program and ends at once, so that the
  // program is handed to init and nobody has to collect it.
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t child = ::fork();
    if (child < 0) {
      write_error(report[1], errno);
      ::_exit(1);
    }
    if (child == 0) {
      null_standard_streams();
      close_inherited(report[1], highest);
      exec_child(path, argv, report[1]);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  wait_for(middle, &status);
  const int error = read_start_report(report[0]);
  ::close(report[0]);
  return error;
}

CapturedRun run_captured(const std::string& program, const std::vector<std::string>& args, std::size_t max_output,
                         std::chrono::milliseconds time_limit, const std::string& working_directory) {
  CapturedRun run;
  std::string path;
  if ((run.start_error = resolve_program(program, &path)) != 0) return run;
  const ArgumentVector argv(program, args);
  const int highest = highest_descriptor();
  int report[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {report[0], report[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    run.start_error = errno;
    close_all();
    return run;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.start_error = errno;
    close_all();
    return run;
  }
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    close_inherited(report[1], highest);
    if (!working_directory.empty() && ::chdir(working_directory.c_str()) != 0) {
      write_error(report[1], errno);
      ::_exit(127);
    }
    exec_child(path, argv, report[1]);
  }
  ::close(report[1]);
  ::close(out[1]);
  ::close(err[1]);
  run.start_error = read_start_report(report[0]);
  ::close(report[0]);
  if (run.start_error != 0) {
    int status = 0;
    wait_for(pid, &status);
    ::close(out[0]);
    ::close(err[0]);
    return run;
  }

  // A pidfd tells when the program ended even if something it started still
  // holds its output open; without one, the end of both streams tells.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const Clock::time_point deadline = Clock::now() + time_limit;
  bool out_open = true, err_open = true, ended = false;
  Clock::time_point drain_until = Clock::time_point::max();
  while (out_open || err_open || (!ended && pidfd >= 0)) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = deadline < drain_until ? deadline : drain_until;
    if (now >= until) break;
    struct pollfd fds[3] = {
        {out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}, {ended ? -1 : pidfd, POLLIN, 0}};
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    const int ready = ::poll(fds, 3, static_cast<int>(wait_ms));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (fds[0].revents != 0) out_open = drain(out[0], &run.output, max_output, &run.truncated);
    if (fds[1].revents != 0) err_open = drain(err[0], &run.errors, max_output, &run.truncated);
    if (fds[2].revents != 0 && !ended) {
      // Whatever it wrote is in the pipes already; take it within a short grace.
      ended = true;
      drain_until = Clock::now() + std::chrono::milliseconds(200);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  ::close(out[0]);
  ::close(err[0]);

  int status = 0;
  pid_t got = ::waitpid(pid, &status, WNOHANG);
  while (got == 0 && Clock::now() < deadline) {
    // Only without a pidfd: both streams closed before the program ended.
    struct timespec pause = {0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    got = ::waitpid(pid, &status, WNOHANG);
  }
  if (got == 0) {
    ::kill(pid, SIGKILL);
    run.timed_out = true;
    got = wait_for(pid, &status);
  }
  if (got == pid) {
    run.exited = WIFEXITED(status);
    if (run.exited) run.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.end_signal = WTERMSIG(status);
  }
  return run;
}

}  // namespace platform
