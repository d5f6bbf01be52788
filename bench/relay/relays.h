#pragma once
// The relays under test, each started in front of the sink on loopback: socat,
// HAProxy in TCP mode and Enlace (an instance tree laid out for the run, in
// console mode). Each runs as a child process that the benchmark stops at the
// end, on Ctrl+C included, and that dies with the benchmark if it is killed.
#include <sys/types.h>

#include <string>
#include <vector>

namespace relay_bench {

enum class RelayKind { Direct, Socat, Haproxy, Enlace };

struct RelaySpec {
  RelayKind kind = RelayKind::Direct;
  std::string enlace_binary;  // Enlace: the built program, copied into the instance
  std::string key_file;       // Enlace: the ZURBEX.key copied into the instance
  std::string rol = "MCDIR";  // Enlace: ROL (and ROL_n for MCAS)
  bool fix = false;           // Enlace: FIX-type connections
};

class RelayProcess {
 public:
  RelayProcess() = default;
  ~RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // Starts the relay with `slots` listening ports in front of `sink_port`
  // (Enlace serves one client per connection slot; the others serve any
  // number on one port), pinned to `cpu` unless it is -1, with its files
  // under `work_dir`; waits until every port listens.
  bool start(const RelaySpec& spec, int sink_port, int slots, int cpu, const std::string& work_dir, std::string& why);
  // The port of slot `slot` (0-based); for a direct row, the sink's port.
  int port(int slot) const;
  pid_t pid() const { return pid_; }
  bool running() const;
  // Asks the relay to stop and waits (bounded); kills it when it does not.
  void stop();
  // The relay's own last words (its console output), for a failure report.
  std::string output_tail() const;

 private:
  pid_t pid_ = -1;
  mutable bool exited_ = false;  // reaped already: pid_ may belong to someone else now
  int sink_port_ = 0;
  RelayKind kind_ = RelayKind::Direct;
  std::vector<int> ports_;
  std::string log_path_;
};

}  // namespace relay_bench
