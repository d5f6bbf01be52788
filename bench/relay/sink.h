#pragma once
// The benchmark's central host: listens on loopback, answers each session's
// hello or presentation as the central host does, opens blocks, checks every
// record byte by byte and in order, echoes the records that ask for it, and
// publishes what it verified per session. One thread per connection, large
// reads, records checked in place: it has to stay well ahead of any relay.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/relay/progress.h"
#include "bench/relay/workload.h"

namespace relay_bench {

struct SinkOptions {
  Framing framing = Framing::Zur;
  std::string cipher_flag = "N";  // "S": the answer asks the agent to encipher its blocks
};

class Sink {
 public:
  Sink(const SinkOptions& options, SessionBook& book);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  bool start(std::string& why);
  int port() const { return port_; }
  // Closes the listener and every connection and joins their threads.
  void stop();
  // Failures on connections that never carried a session's record (a broken
  // first frame, for example); empty when there were none.
  std::string stray_error() const;
  // Blocks of kind 1 or 2 opened so far, and the records they held.
  uint64_t blocks() const { return blocks_.load(); }
  uint64_t records_in_blocks() const { return records_in_blocks_.load(); }

 private:
  struct Connection;
  void accept_loop();
  void serve(Connection* c);
  void note_stray(const std::string& why);

  const SinkOptions options_;
  SessionBook& book_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;  // guards connections_ and stray_
  std::vector<std::unique_ptr<Connection>> connections_;
  std::string stray_;
  std::atomic<uint64_t> blocks_{0};
  std::atomic<uint64_t> records_in_blocks_{0};
};

}  // namespace relay_bench
