#pragma once
// The status socket: a Unix socket in the instance's tmp folder through which
// the instance's owner (or root) reads the status board, as a table or in
// the Prometheus text format. One request per connection, one connection at
// a time, every wait bounded; anyone else is refused.
#include <atomic>
#include <string>
#include <thread>

namespace status_socket {

// "ROOT/tmp/ZURBEX.status".
std::string path_for_root(const std::string& root);

class StatusServer {
 public:
  StatusServer() = default;
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Binds `path` (owner-only) and starts serving; false, with `error` set,
  // when the socket cannot be made. A stale socket at `path` is replaced;
  // anything else there is left alone and refused.
  bool start(const std::string& path, std::string& error);
  void stop();

 private:
  void serve();
  void answer(int fd);

  std::string path_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Asks the agent listening at `path` for its status ("table" or
// "prometheus"); false, with `error` set, when it cannot be read.
bool read_status(const std::string& path, const std::string& format, std::string& out, std::string& error);

}  // namespace status_socket
