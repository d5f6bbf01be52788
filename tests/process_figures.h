#pragma once
// Test support: what /proc tells about a running process (its threads, open
// descriptors and resident memory) and whether a loopback port listens.
// Linux only; any thread.
#include <sys/types.h>

#include <string>

struct ProcessFigures {
  int threads = -1;      // "Threads:" of /proc/PID/status
  int descriptors = -1;  // entries of /proc/PID/fd
  long rss_kib = -1;     // "VmRSS:" of /proc/PID/status
};
ProcessFigures process_figures(pid_t pid);
// "threads 5 fds 9 rss 10.4 MiB"
std::string describe(const ProcessFigures& f);

// True while a socket listens on port `port` of 127.0.0.1 or of any address
// (from /proc/net/tcp).
bool port_listening(int port);
