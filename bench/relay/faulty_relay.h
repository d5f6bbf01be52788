#pragma once
// A deliberately broken relay for the benchmark's self-check: it forwards one
// client to the sink and, towards the sink, flips a byte, drops a record or
// sends a record twice. A benchmark whose sink does not catch these would
// print figures for a relay that lost data; this proves it does not.
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace relay_bench {

enum class Fault { None, FlipByte, DropRecord, RepeatRecord };

class FaultyRelay {
 public:
  // The fault hits the bytes [offset, offset + length) of the client's stream.
  FaultyRelay(Fault fault, size_t offset, size_t length) : fault_(fault), offset_(offset), length_(length) {}
  ~FaultyRelay();
  FaultyRelay(const FaultyRelay&) = delete;
  FaultyRelay& operator=(const FaultyRelay&) = delete;

  bool start(int sink_port, std::string& why);
  int port() const { return port_; }
  void stop();

 private:
  void run();
  void pump(int from, int to, bool towards_sink);

  const Fault fault_;
  const size_t offset_;
  const size_t length_;
  int sink_port_ = 0;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace relay_bench
