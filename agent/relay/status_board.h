#pragma once
// What the agent is doing, for an operator who asks: the process, each
// connection slot and each client session with its counters. The relay tasks
// write into it as they go (a session's counters are relaxed atomics bumped
// once per hand-off, never under a lock); a reader takes a snapshot under the
// board's mutex, which only session start and end otherwise take.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace session_status {

// Milliseconds since the epoch from the coarse real-time clock (a few ms of
// resolution, no system call).
int64_t now_ms();

enum class SlotState { WaitingForWindow, Connecting, Listening, Serving, Stopped };
const char* slot_state_text(SlotState state);

struct SessionView {
  int slot = 0;
  uint64_t id = 0;
  std::string client;          // address:port of the client application
  std::string agent_code;      // from the client's first record
  std::string central;         // address:port of the central host reached
  std::string session_number;  // from the host's answer
  bool ciphered = false;
  int64_t started_ms = 0;
  uint64_t records_to_host = 0, bytes_to_host = 0;
  uint64_t records_to_client = 0, bytes_to_client = 0;
  int64_t last_activity_ms = 0;
};

struct SlotView {
  int slot = 0;
  std::string listen;  // address:port
  std::string kind;    // "plain" or "FIX", with " MCAS" for the MCAS role
  SlotState state = SlotState::Stopped;
  std::string central_last;  // the central address last reached
  int sessions = 0;
};

struct ProcessView {
  std::string instance;
  std::string version;
  long pid = 0;
  int64_t started_ms = 0;
  int64_t now_ms = 0;
  std::string window_start, window_end;  // hh:mm:ss
  bool inside_window = false;
};

struct Snapshot {
  ProcessView process;
  std::vector<SlotView> slots;
  std::vector<SessionView> sessions;
};

// One client session's entry. Its relay tasks hold it while the session
// lives; the board keeps it until the session closes.
class SessionEntry {
 public:
  SessionEntry(int slot, uint64_t id, std::string client);

  void set_agent_code(const std::string& code);
  void set_central(const std::string& address);
  void set_session_number(const std::string& number);
  void set_ciphered(bool on) { ciphered_.store(on, std::memory_order_relaxed); }

  // Records and bytes handed on in one go (one read's worth, one write's).
  void count_to_host(uint64_t records, uint64_t bytes) {
    records_to_host_.fetch_add(records, std::memory_order_relaxed);
    bytes_to_host_.fetch_add(bytes, std::memory_order_relaxed);
    last_activity_ms_.store(now_ms(), std::memory_order_relaxed);
  }
  void count_to_client(uint64_t records, uint64_t bytes) {
    records_to_client_.fetch_add(records, std::memory_order_relaxed);
    bytes_to_client_.fetch_add(bytes, std::memory_order_relaxed);
    last_activity_ms_.store(now_ms(), std::memory_order_relaxed);
  }

  SessionView view() const;
  int slot() const { return slot_; }

 private:
  const int slot_;
  const uint64_t id_;
  const std::string client_;
  const int64_t started_ms_;
  mutable std::mutex text_lock_;  // guards the three texts below
  std::string agent_code_, central_, session_number_;
  std::atomic<bool> ciphered_{false};
  std::atomic<uint64_t> records_to_host_{0}, bytes_to_host_{0};
  std::atomic<uint64_t> records_to_client_{0}, bytes_to_client_{0};
  std::atomic<int64_t> last_activity_ms_;
};

class StatusBoard {
 public:
  StatusBoard();
  // The process-wide board.
  static StatusBoard& instance();

  void set_process(const std::string& instance, const std::string& version, const std::string& window_start,
                   const std::string& window_end);
  void set_inside_window(bool inside) { inside_window_.store(inside, std::memory_order_relaxed); }

  void add_slot(int slot, const std::string& listen, const std::string& kind);
  void set_slot_state(int slot, SlotState state);
  void set_slot_central(int slot, const std::string& address);

  // Registers a session of `slot`; close_session drops it from the board.
  std::shared_ptr<SessionEntry> open_session(int slot, const std::string& client);
  void close_session(const std::shared_ptr<SessionEntry>& entry);

  Snapshot snapshot() const;

 private:
  mutable std::mutex lock_;
  ProcessView process_;
  std::atomic<bool> inside_window_{false};
  std::map<int, SlotView> slots_;
  std::map<uint64_t, std::shared_ptr<SessionEntry>> sessions_;
  uint64_t next_id_ = 1;
};

// A human table: the process, the slots, the sessions.
std::string format_table(const Snapshot& snapshot);
// The Prometheus text exposition format (for a textfile collector).
std::string format_prometheus(const Snapshot& snapshot);

}  // namespace session_status
