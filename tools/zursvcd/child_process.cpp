/*
 * Spawns a service's process and offers helpers for watching, recognising and reaping processes.
 * spawn_service_process builds the environment, argv and working directory before fork. The child
 * then clears its signal mask, starts a new session, takes the account's ids, enters the directory
 * and calls execve. If any of these steps fails, the child writes its errno into a close-on-exec
 * pipe. The parent reads that pipe: end-of-file means the exec succeeded, and a full int means the
 * start failed, so the child is reaped. The remaining functions poll a pidfd, read the start time
 * from /proc, collect exit statuses and turn a status into words.
 */
#include "tools/zursvcd/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zursvcd {

SpawnResult spawn_service_process(const std::string& executable, const std::vector<std::string>& extra_env,
                                  const ServiceAccount* account) {
  SpawnResult result;
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    // The key keeps its '=', so an extra "HOME=/x" replaces "HOME=/root" but leaves "HOMEDIR=..."
    // alone.
    const std::string key = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : extra_env) replaced = replaced || x.compare(0, key.size(), key) == 0;
    if (!replaced) env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  // envp points into env_text's buffers, so env_text must stay unchanged and alive until execve in
  // the child.
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = executable;
  char* argv[] = {exe.data(), nullptr};
  const size_t slash = executable.rfind('/');
  // "/Enlace" has its slash at 0 and gives "/", while "/opt/x/Enlace" gives "/opt/x".
  const std::string dir = slash == 0 ? "/" : executable.substr(0, slash);

  int report[2];
  // The write end closes by itself on a successful execve, which is how the parent tells success
  // (read returns 0) from a reported error.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return result;
  }
  if (pid == 0) {
    sigset_t none;
    // The child inherits the daemon's signal mask and dispositions; the service starts with none
    // blocked and SIGPIPE at its default.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::setsid();
    int err = 0;
    // Groups and gid must be set while the process still has the privilege to do so, which setuid
    // removes, hence this order.
    if (account && (::setgroups(account->groups.size(), account->groups.data()) != 0 || ::setgid(account->gid) != 0 ||
                    ::setuid(account->uid) != 0)) {
      err = errno;
    } else if (account && (::getuid() != account->uid || ::geteuid() != account->uid || ::getegid() != account->gid)) {
      // The ids are read back so that a call that reported success without actually switching
      // still fails the start.
      err = EPERM;
    } else if (::chdir(dir.c_str()) != 0) {
      err = errno;
    } else {
      ::execve(exe.c_str(), argv, envp.data());
      err = errno;
    }
    // _exit skips atexit handlers and stream flushes of the daemon's copied state; 127 is the
    // status reaped by wait_for_child.
    ssize_t ignored = ::write(report[1], &err, sizeof(err));
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_error, sizeof(child_error));
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // A full int means the child reported an error before or at exec; it is waited for here so no
  // zombie is left.
  if (n == static_cast<ssize_t>(sizeof(child_error))) {
    wait_for_child(pid);
    result.error = child_error;
    return result;
  }
  result.pid = pid;
  // The pidfd can be -1 if it cannot be opened, for example when the process has already gone.
  result.pidfd = open_pidfd(pid);
  return result;
}

int open_pidfd(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

uint64_t process_start_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return 0;
  // The command name in parentheses may itself hold ')' or blanks, so the last ')' marks its end.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  // Fields after the command name start with the state (field 3); the start
  // time is field 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return 0;
  }
  // std::stoull would throw on non-digits, so anything else counts as gone.
  if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoull(field);
}

bool reap_child(pid_t pid, int* status, bool* not_child) {
  *not_child = false;
  pid_t r;
  do {
    // WNOHANG makes waitpid return 0 while the child still runs, which falls through to false.
    r = ::waitpid(pid, status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid) return true;
  // ECHILD marks a pid that is not our child, such as a process adopted after a manager restart.
  if (r < 0 && errno == ECHILD) *not_child = true;
  return false;
}

void wait_for_child(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool pidfd_ended(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  // Zero timeout: a pidfd becomes readable once its process has ended, so poll answers
  // immediately.
  return ::poll(&p, 1, 0) > 0;
}

std::string describe_exit(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  // Stopped or continued statuses land here as the raw number.
  return "status " + std::to_string(status);
}

}  // namespace zursvcd
