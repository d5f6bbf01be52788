#pragma once
// Test support: a client application of the agent's plain connections, for
// process tests that break connections on purpose. It sends a first record
// carrying the agent code "1234" (which the agent turns into its
// presentation), then numbered records of many sizes, short ones included, and
// checks that what comes back is the host's answer followed by exact echoes of
// its own records, in order and none missing: an echo that is not the next
// record sent is a fault. Every wait is bounded. Used by one test thread; the
// client sends from a thread of its own while the caller's thread reads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// How the client saw its connection end.
enum class ConnectionEnd { Open, Closed, Reset };
const char* end_text(ConnectionEnd end);

struct EchoPlan {
  size_t records = 100;                    // numbered records after the first one
  std::chrono::milliseconds gap{0};        // pause between two records
  std::chrono::milliseconds limit{30000};  // the whole run at most
  // Stop once nothing came for this long (0: wait for every echo, the close
  // or the limit).
  std::chrono::milliseconds quiet{0};
  // false: the client stops reading, once it has the host's answer when
  // `wait_answer`, else from the start.
  bool read = true;
  // The numbered records wait for the host's answer, as a member's
  // application waits before its traffic; false sends them at once.
  bool wait_answer = true;
};

struct EchoRun {
  size_t sent = 0;        // numbered records handed whole to the socket
  size_t echoed = 0;      // echoes that matched, from the first, in order
  bool answered = false;  // the host's answer to the presentation came first
  std::string fault;      // the first thing back that broke the rule; empty if none
  ConnectionEnd end = ConnectionEnd::Open;
  std::string how;                       // what showed the end ("end of stream", "send: Broken pipe", ...)
  std::chrono::milliseconds elapsed{0};  // from the start to the end of the run
};

class RecordClient {
 public:
  RecordClient() = default;
  ~RecordClient();
  RecordClient(const RecordClient&) = delete;
  RecordClient& operator=(const RecordClient&) = delete;

  // Connects to 127.0.0.1:port, trying again while nothing listens, for up
  // to `limit`; a `receive_buffer` above 0 fixes the socket's receive buffer
  // (a client that stops reading then holds little).
  bool connect(int port, std::chrono::milliseconds limit, int receive_buffer = 0);
  // Sends the first record and `plan.records` numbered ones, reading what
  // comes back as it goes. Returns when every echo came, the connection
  // ended, `plan.quiet` passed without a byte, or at `plan.limit`.
  EchoRun run(const EchoPlan& plan);
  void close();

  // The numbered records: sizes from 5 bytes (a header and its kind byte)
  // to 10000 (the largest length field), the same for a number every time.
  static size_t record_size(uint64_t seq);
  static std::string record(uint64_t seq);
  // The first record of a session (agent code "1234" at bytes 4..7).
  static std::string hello();
  // Bytes on the wire of the first `n` numbered records.
  static size_t bytes_of(size_t n);

 private:
  int fd_ = -1;
};
