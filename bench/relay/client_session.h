#pragma once
// One client of the benchmark: connects to a relay (or straight to the sink),
// sends its hello and waits for the host's answer, then runs phases: a
// throughput phase floods records of one size for a while and waits until the
// sink has verified all of them; a round-trip phase sends one echo record at a
// time and times its return. Used by one thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/relay/progress.h"
#include "bench/relay/workload.h"

namespace relay_bench {

struct ThroughputResult {
  uint64_t records = 0;
  uint64_t bytes = 0;
  double seconds = 0;  // first send to the sink's check of the last record
};

class ClientSession {
 public:
  ClientSession(Framing framing, uint32_t session, SessionProgress& progress);
  ~ClientSession();
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Connects (waiting for the relay to listen) and exchanges hello and answer.
  bool open(int port, Clock::time_point deadline, std::string& why);
  // Sends records of `size` bytes for `seconds`, never more bytes ahead of
  // the sink than it verifies in a fifth of a second (between 1 MiB and
  // `window`), then waits (until `drain_deadline`) for the sink to verify
  // them all. The bound keeps a slow relay's queues from growing into a long
  // drain without starving a fast one.
  bool throughput(size_t size, double seconds, size_t window, Clock::time_point drain_deadline, ThroughputResult& out,
                  std::string& why);
  // Round trips of single echo records of `size` bytes: at most `count`, for
  // at most `seconds`; each round trip's time in microseconds goes to `micros`.
  bool round_trips(size_t size, int count, double seconds, std::vector<double>& micros, std::string& why);
  void close();
  uint32_t session() const { return session_; }

 private:
  // Reads until one whole frame is held; returns it in `frame`.
  bool read_frame(Clock::time_point deadline, std::string& frame, std::string& why);
  std::string session_error(const std::string& what) const;

  const Framing framing_;
  const uint32_t session_;
  SessionProgress& progress_;
  int fd_ = -1;
  uint32_t phase_ = 0;
  std::vector<unsigned char> inbox_;
  size_t held_ = 0;
};

}  // namespace relay_bench
