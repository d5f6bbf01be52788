/*
 * Reads per-process figures from /proc and sums them over a process tree. tree snapshots every
 * process's parent from its stat file and walks down from the root. Each public function then
 * reads from that list: CPU ticks from stat, memory from status and smaps_rollup, and thread ids
 * from task for setting affinity. Processes that vanish between steps are skipped or add zero.
 */
#include "bench/relay/proc_stats.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace relay_bench {

namespace {

struct StatLine {
  pid_t ppid = 0;
  double own = 0;       // utime + stime, seconds
  double children = 0;  // cutime + cstime, seconds
};

bool read_stat(pid_t pid, StatLine& out) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The command name in parentheses may itself contain spaces or ')', so parsing starts after the
  // last ')' and the space behind it.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 2));
  // Fields from the third on: state ppid pgrp session tty tpgid flags minflt
  // cminflt majflt cmajflt utime stime cutime cstime.
  std::string state;
  long long skip = 0, utime = 0, stime = 0, cutime = 0, cstime = 0;
  fields >> state >> out.ppid;
  for (int i = 0; i < 8; ++i) fields >> skip;
  fields >> utime >> stime >> cutime >> cstime;
  if (!fields) return false;
  // Times are in clock ticks: 250 ticks at 100 per second are 2.5 seconds.
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  out.own = static_cast<double>(utime + stime) / tick;
  out.children = static_cast<double>(cutime + cstime) / tick;
  return true;
}

std::vector<pid_t> numeric_entries(const std::string& dir) {
  std::vector<pid_t> ids;
  DIR* d = opendir(dir.c_str());
  if (!d) return ids;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    const long v = std::strtol(e->d_name, &end, 10);
    // Only wholly numeric, positive names count, which skips "." and ".." and any other
    // non-numeric entries.
    if (end && *end == '\0' && v > 0) ids.push_back(static_cast<pid_t>(v));
  }
  closedir(d);
  return ids;
}

// `pid` and its live descendants.
std::vector<pid_t> tree(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  for (pid_t p : numeric_entries("/proc")) {
    StatLine s;
    if (read_stat(p, s)) children.emplace(s.ppid, p);
  }
  std::vector<pid_t> out{pid};
  // Uses an index rather than iterators because out grows while it is walked; each pass appends
  // the children of one listed process, breadth first.
  for (size_t i = 0; i < out.size(); ++i) {
    auto range = children.equal_range(out[i]);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  }
  return out;
}

double status_kib(pid_t pid, const char* file, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    // atof reads the leading number and ignores the trailing unit; a missing file or key gives 0.
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atof(line.c_str() + prefix.size());
  }
  return 0;
}

}  // namespace

double tree_cpu_seconds(pid_t pid) {
  double total = 0;
  for (pid_t p : tree(pid)) {
    StatLine s;
    if (!read_stat(p, s)) continue;
    total += s.own;
    // The time of already-reaped children is taken from the root only.
    if (p == pid) total += s.children;
  }
  return total;
}

Memory tree_memory(pid_t pid) {
  Memory m;
  for (pid_t p : tree(pid)) {
    m.rss_mib += status_kib(p, "status", "VmRSS") / 1024.0;
    m.anon_mib += status_kib(p, "smaps_rollup", "Pss_Anon") / 1024.0;
  }
  return m;
}

bool pin_threads(pid_t pid, int cpu, bool descendants) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu >= 0) {
    CPU_SET(cpu, &set);
  } else {
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // -1 restores every online CPU, capped at what a cpu_set_t can hold.
    for (long c = 0; c < cpus && c < CPU_SETSIZE; ++c) CPU_SET(static_cast<int>(c), &set);
  }
  bool ok = true;
  for (pid_t p : descendants ? tree(pid) : std::vector<pid_t>{pid}) {
    for (pid_t tid : numeric_entries("/proc/" + std::to_string(p) + "/task")) {
      // Affinity is set per thread, so each task of each process is set; a failure is remembered,
      // but the rest are still tried.
      if (sched_setaffinity(tid, sizeof set, &set) != 0) ok = false;
    }
  }
  return ok;
}

}  // namespace relay_bench
