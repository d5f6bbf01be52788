#pragma once
// What the soak knows about every session, shared by the client workers (one
// end of each session), the central host's connection threads (the other end)
// and the report: each stream's records sent with the digest after each one,
// the records received and checked with their digest, how each end saw the
// session end, and the errors by kind. Every member locks what it touches.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/soak/streams.h"

namespace soak {

using Clock = std::chrono::steady_clock;

// One direction of one session, as its two ends saw it.
struct StreamBook {
  std::vector<uint64_t> sent_digests{Digest().value()};  // [n]: digest of the first n records sent
  uint64_t sent_bytes = 0;
  uint64_t received = 0;  // records received and checked, in order, from the first
  uint64_t received_bytes = 0;
  uint64_t received_digest = Digest().value();
  bool broken = false;  // the receiving end found a record out of place
};

struct SessionPlan {
  int slot = 0;  // 1..3
  Framing framing = Framing::Zur;
  uint64_t up = 0;    // records the client sends
  uint64_t down = 0;  // records the host sends
  int up_gap_us = 0;  // pause between two records (0: as fast as they go)
  int down_gap_us = 0;
  bool host_closes = false;    // the host ends the session once both streams are through
  uint64_t abandon_after = 0;  // the client leaves after this many up records (0: never)
  bool kind3 = false;          // the host packs some of its records into kind-3 blocks
};

struct Session {
  uint32_t id = 0;
  SessionPlan plan;
  std::mutex mutex;
  StreamBook up, down;
  bool host_seen = false;  // a host connection claimed the session
  bool host_done = false;  // that connection has ended
  std::string host_end;    // how it ended
};

class Ledger {
 public:
  std::shared_ptr<Session> open(const SessionPlan& plan);
  std::shared_ptr<Session> find(uint32_t id);
  void forget(uint32_t id);
  // A session its client has settled. Its records may still be on their way
  // to the host (the client left before they arrived): the host goes on
  // checking them until the soak forgets retired sessions, between phases.
  void retire(uint32_t id);
  void forget_retired();

  // Errors are faults of the relay (or of the soak); events are what the soak
  // provokes on purpose, counted by kind.
  void error(const std::string& kind, const std::string& detail);
  void event(const std::string& kind);
  std::map<std::string, uint64_t> errors() const;
  std::map<std::string, uint64_t> events() const;
  std::vector<std::string> first_error_details() const;
  uint64_t error_count() const;

  // Totals over finished sessions.
  struct Totals {
    uint64_t sessions = 0;
    uint64_t served = 0;  // every record both ways arrived and both digests agree
    uint64_t up_bytes_sent = 0, up_bytes_verified = 0, up_records_verified = 0;
    uint64_t down_bytes_sent = 0, down_bytes_verified = 0, down_records_verified = 0;
    std::map<int, uint64_t> served_per_slot;
  };
  void add(const Totals& t);
  Totals totals() const;

  // A window in which the soak breaks the host on purpose; sessions that
  // overlap one may end early without it being an error.
  void disruption(Clock::time_point from, Clock::time_point to);
  bool disrupted(Clock::time_point from, Clock::time_point to) const;

 private:
  mutable std::mutex mutex_;
  uint32_t next_id_ = 1;
  std::map<uint32_t, std::shared_ptr<Session>> sessions_;
  std::vector<uint32_t> retired_;
  std::map<std::string, uint64_t> errors_, events_;
  std::vector<std::string> details_;
  Totals totals_;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> disruptions_;
};

}  // namespace soak
