#pragma once
// What the benchmark reads about a relay from /proc: CPU time and resident
// memory of the relay's process and every process it forked (socat serves each
// connection in a child). Linux only.
#include <sys/types.h>

#include <vector>

namespace relay_bench {

// CPU seconds used so far by `pid` (all its threads), by its children it has
// already reaped, and by its descendants still alive.
double tree_cpu_seconds(pid_t pid);

struct Memory {
  double rss_mib = 0;  // resident set of the process tree, shared pages counted in full
  // Anonymous memory (heap, stacks, buffers) with the pages that processes
  // share (a fork's copy-on-write pages) divided among them; unlike the
  // proportional size of the file pages it does not move when unrelated
  // processes map the same libraries.
  double anon_mib = 0;
};
Memory tree_memory(pid_t pid);

// Pins every thread of `pid` (and, with `descendants`, of the processes it
// forked) to `cpu` (-1: all CPUs again). New threads inherit the mask of the
// thread that creates them.
bool pin_threads(pid_t pid, int cpu, bool descendants);

}  // namespace relay_bench
