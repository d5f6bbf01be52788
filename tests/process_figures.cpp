/*
 * Reads a process's thread count, resident memory and open descriptor count from its /proc
 * entries, and finds a listening loopback socket by scanning /proc/net/tcp. Any figure that cannot
 * be read keeps its -1 default.
 */
#include "tests/process_figures.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

ProcessFigures process_figures(pid_t pid) {
  ProcessFigures f;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream status(base + "/status");
  for (std::string line; std::getline(status, line);) {
    // The label lengths, 8 and 6, put atoi and atol just past the colon; both skip the blanks
    // before the number and stop at the " kB" unit.
    if (line.rfind("Threads:", 0) == 0) f.threads = std::atoi(line.c_str() + 8);
    if (line.rfind("VmRSS:", 0) == 0) f.rss_kib = std::atol(line.c_str() + 6);
  }
  if (DIR* d = ::opendir((base + "/fd").c_str())) {
    // Counting starts from zero only once the directory opens, and the "." and ".." entries are
    // left out.
    f.descriptors = 0;
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++f.descriptors;
    }
    ::closedir(d);
  }
  return f;
}

std::string describe(const ProcessFigures& f) {
  char text[96];
  std::snprintf(text, sizeof text, "threads %d fds %d rss %.1f MiB", f.threads, f.descriptors,
                static_cast<double>(f.rss_kib) / 1024.0);
  return text;
}

bool port_listening(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the titles
  char wanted[8];
  // The port is written as /proc/net/tcp writes it, four uppercase hex digits after a colon: 8080
  // gives ":1F90".
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 0A is LISTEN; the local address is 0100007F (127.0.0.1) or any.
    if (state != "0A" || local.size() != 13 || local.compare(8, 5, wanted) != 0) continue;
    const std::string ip = local.substr(0, 8);
    if (ip == "0100007F" || ip == "00000000") return true;
  }
  return false;
}
