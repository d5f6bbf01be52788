#pragma once
// Small loopback socket helpers for the relay benchmark: every wait is bounded
// by a deadline and gives up early when the benchmark is asked to stop.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace relay_bench {

using Clock = std::chrono::steady_clock;

// Set by Ctrl+C or a termination request; every loop of the benchmark looks
// at it.
extern std::atomic<bool> g_stop;

// A listening socket on 127.0.0.1 (port 0: the system picks one). -1 on error.
int listen_loopback(int port, int& bound_port, std::string& why);
// A free loopback port (bound once and released).
int free_port();
// Connects to 127.0.0.1:port, trying again while nothing listens yet, until
// `deadline`. -1 on failure with `why`.
int connect_loopback(int port, Clock::time_point deadline, std::string& why);

// Sends all `size` bytes; false (with `why`) on an error, on the deadline or
// on a stop request.
bool send_all(int fd, const void* data, size_t size, Clock::time_point deadline, std::string& why);
// One receive of up to `capacity` bytes, waiting at most until `deadline`:
// >0 bytes, 0 when the peer closed, -2 at the deadline, -1 on an error or a
// stop request (`why`).
long receive_some(int fd, void* buffer, size_t capacity, Clock::time_point deadline, std::string& why);

void set_no_delay(int fd);
void close_socket(int& fd);

// True while a socket listens on 127.0.0.1:port (read from /proc/net/tcp).
bool port_listening(int port);

}  // namespace relay_bench
