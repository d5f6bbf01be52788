#pragma once
// faultproxy's relay: accepts connections, opens one to the target for each,
// and pumps both directions with a blocking thread each, applying the fault
// to the chosen direction of the chosen connections. Every event is one line
// on standard output.
#include <atomic>
#include <string>

#include "tools/faultproxy/fault_plan.h"

namespace faultproxy {

enum class Direction { Up, Down, Both };  // up: from the accepted side to the target

struct Options {
  std::string listen_host = "127.0.0.1";
  int listen_port = 0;  // 0: any free port (printed as "listening PORT")
  std::string target_host = "127.0.0.1";
  int target_port = 0;
  Fault fault;
  Direction direction = Direction::Up;
  int only_connection = 0;  // 0: every connection; N: the Nth accepted only
  int max_connections = 256;
};

// Runs until `stop` turns true (checked at least every 200 ms); returns the
// process exit status.
int run_proxy(const Options& options, const std::atomic<bool>& stop);

}  // namespace faultproxy
