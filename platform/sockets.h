#pragma once
// Socket calls the agent needs beyond ACE: bytes waiting, a bounded exact read
// that never touches the socket's blocking mode, integer socket options,
// keep-alive times and the classification of socket error numbers. Stateless;
// any thread may call them on a socket it uses. POSIX implementation in
// sockets_posix.cpp.
#include <ace/config-lite.h>

#include <cstddef>

class ACE_Time_Value;

namespace platform {

// Bytes the socket holds ready to be read, or -1 with `*error` set when the
// request fails.
int bytes_waiting(ACE_HANDLE handle, int* error);

// Reads exactly `length` (> 0) bytes into `buffer`, waiting at most `timeout` in all
// (relative; null waits without limit; zero takes only bytes already there).
// Returns `length`, 0 when the peer closed first, or -1 on an error or the
// time-out (errno is then the error, or ETIME for the time-out). `*received`
// always gets the number of bytes stored, also when the read ends early.
long receive_exact(ACE_HANDLE handle, void* buffer, size_t length, const ACE_Time_Value* timeout, size_t* received);

// Reads what the socket holds, at most `at_most` bytes, waiting (at most
// `timeout` in all; null waits without limit) only while fewer than
// `at_least` (> 0, <= at_most) have come: one receive when the bytes are
// there. Returns the count stored (at least `at_least`), 0 when the peer
// closed first, or -1 on an error or the time-out (errno is then the error,
// or ETIME). `*received` always gets the number of bytes stored.
long receive_some(ACE_HANDLE handle, void* buffer, size_t at_least, size_t at_most, const ACE_Time_Value* timeout,
                  size_t* received);

enum class SocketOption { SendBuffer, ReceiveBuffer, KeepAlive, NoDelay, KeepIdle, KeepInterval, KeepCount };

// Integer socket options. Both return 0 or the error number (also left in errno).
int set_socket_option(ACE_HANDLE handle, SocketOption option, int value);
int get_socket_option(ACE_HANDLE handle, SocketOption option, int* value);

// Turns keep-alive on with the first-probe time and probe interval in seconds
// and the number of probes; a value <= 0 leaves the system's own in force.
// Returns 0 or the error number of the first call that failed.
int set_keepalive(ACE_HANDLE handle, int idle_seconds, int interval_seconds, int probe_count);

// How a read's error number is to be taken.
enum class SocketError {
  TimeOut,             // our own bounded wait expired (ETIME)
  WouldBlock,          // non-blocking socket with nothing to read
  ConnectionTimedOut,  // the connection itself timed out (keep-alive, retransmission)
  Other,
};
SocketError classify_socket_error(int error);

// "Operation not supported" or "bad protocol option" from a socket option call.
bool is_unsupported_option_error(int error);

}  // namespace platform
