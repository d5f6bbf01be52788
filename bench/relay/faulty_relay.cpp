/*
 * Runs a one-client relay between a listening loopback port and the sink, corrupting only the
 * client-to-sink direction. start binds a port and launches run, which accepts a client, connects
 * to the sink and runs two pumps. A second thread copies sink to client unchanged, while run's own
 * thread copies client to sink through the fault. stop sets stopping_ and joins; each loop notices
 * within its poll or idle timeout.
 */
#include "bench/relay/faulty_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "bench/relay/net.h"

namespace relay_bench {

namespace {
constexpr int kAcceptPollMs = 100;
constexpr auto kIdle = std::chrono::milliseconds(500);
constexpr auto kSendLimit = std::chrono::seconds(10);
}  // namespace

FaultyRelay::~FaultyRelay() { stop(); }

bool FaultyRelay::start(int sink_port, std::string& why) {
  sink_port_ = sink_port;
  listen_fd_ = listen_loopback(0, port_, why);
  if (listen_fd_ < 0) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void FaultyRelay::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  close_socket(listen_fd_);
}

// Serves one client at a time: the self-check needs no more.
void FaultyRelay::run() {
  while (!stopping_ && !g_stop) {
    pollfd p{listen_fd_, POLLIN, 0};
    // A bounded poll instead of a blocking accept, so the loop checks the stop flags every 100 ms.
    if (::poll(&p, 1, kAcceptPollMs) <= 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    set_no_delay(client);
    std::string why;
    int sink = connect_loopback(sink_port_, Clock::now() + kSendLimit, why);
    if (sink < 0) {
      close_socket(client);
      continue;
    }
    std::thread back([this, sink, client] { pump(sink, client, false); });
    pump(client, sink, true);
    ::shutdown(sink, SHUT_RDWR);
    ::shutdown(client, SHUT_RDWR);
    back.join();
    close_socket(sink);
    close_socket(client);
  }
}

void FaultyRelay::pump(int from, int to, bool towards_sink) {
  std::vector<unsigned char> in(64 * 1024);
  std::vector<unsigned char> out;
  std::vector<unsigned char> kept;  // the record to send twice
  size_t position = 0;
  std::string why;
  while (!stopping_ && !g_stop) {
    const long n = receive_some(from, in.data(), in.size(), Clock::now() + kIdle, why);
    // The idle timeout only sends the loop back to look at the stop flags again.
    if (n == -2) continue;
    if (n <= 0) return;
    out.clear();
    // Fast path: a chunk from the sink, or one lying wholly before or after the fault window, goes
    // on untouched.
    if (!towards_sink || position + static_cast<size_t>(n) <= offset_ || position >= offset_ + length_) {
      position += static_cast<size_t>(n);
      if (!send_all(to, in.data(), static_cast<size_t>(n), Clock::now() + kSendLimit, why)) return;
      continue;
    }
    for (size_t i = 0; i < static_cast<size_t>(n); ++i, ++position) {
      unsigned char b = in[i];
      const bool hit = towards_sink && position >= offset_ && position < offset_ + length_;
      if (hit && fault_ == Fault::DropRecord) continue;
      // Only the window's middle byte changes: offset 100 and length 10 flip the byte at position
      // 105.
      if (hit && fault_ == Fault::FlipByte && position == offset_ + length_ / 2) b ^= 0x20;
      out.push_back(b);
      if (hit && fault_ == Fault::RepeatRecord) {
        kept.push_back(b);
        // kept outlives each chunk, so a window split across several reads is still resent whole
        // once its last byte has gone out.
        if (position + 1 == offset_ + length_) out.insert(out.end(), kept.begin(), kept.end());
      }
    }
    if (!send_all(to, out.data(), out.size(), Clock::now() + kSendLimit, why)) return;
  }
}

}  // namespace relay_bench
