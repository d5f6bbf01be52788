#pragma once
// Unix-domain socket helpers shared by the manager daemon, its client library
// and the dispatcher: connect, peer credentials, and bounded line reads and
// writes. Functions are reentrant; a LineChannel belongs to one thread at a
// time (the caller serialises use of one channel).
#include <sys/types.h>

#include <chrono>
#include <string>

#include "platform/svcmgr/wire.h"

namespace platform::svc {

using Clock = std::chrono::steady_clock;

// A connected, close-on-exec stream socket to `path`, or -1 with errno set.
int connect_unix(const std::string& path);

// The peer's user and process id; false when the system cannot tell.
bool peer_credentials(int fd, uid_t* uid, pid_t* pid);

// A blocking connection that exchanges message lines with bounded waits.
// Owns the descriptor and closes it on destruction.
class LineChannel {
 public:
  LineChannel() = default;
  explicit LineChannel(int fd) : fd_(fd) {}
  ~LineChannel();
  LineChannel(const LineChannel&) = delete;
  LineChannel& operator=(const LineChannel&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void reset(int fd = -1);

  // Writes the whole line before `deadline`; false (channel closed) otherwise.
  bool send(const Message& m, Clock::time_point deadline);
  // Reads the next line before `deadline`. 1: a message; 0: time-out; -1: the
  // peer closed, the line was malformed or too long (the channel is closed).
  int receive(Message* m, Clock::time_point deadline);
  // Whether a whole line is already buffered (no system call needed).
  bool has_buffered_line() const;

 private:
  int fd_ = -1;
  std::string in_;
};

}  // namespace platform::svc
