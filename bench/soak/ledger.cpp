/*
 * Holds every session by id in a map shared by both ends, together with error and event counters,
 * summed Totals and disruption windows, all behind the one mutex. Sessions leave the map at once
 * through forget, or in a batch through retire followed by forget_retired; a shared_ptr handed out
 * earlier keeps its Session alive after it leaves the map.
 */
#include "bench/soak/ledger.h"

namespace soak {

namespace {

// Only the first 20 details are kept; the counts by kind keep growing.
constexpr size_t kDetailsKept = 20;
// Records in flight when the host breaks reach their end a little later.
constexpr auto kDisruptionGrace = std::chrono::seconds(10);

}  // namespace

std::shared_ptr<Session> Ledger::open(const SessionPlan& plan) {
  auto s = std::make_shared<Session>();
  s->plan = plan;
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids start at 1 and rise under the lock, so no two sessions share one.
  s->id = next_id_++;
  sessions_[s->id] = s;
  return s;
}

// Null for an id never opened or already forgotten.
std::shared_ptr<Session> Ledger::find(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void Ledger::forget(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(id);
}

// Only queues the id; the session stays findable until forget_retired.
void Ledger::retire(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  retired_.push_back(id);
}

void Ledger::forget_retired() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t id : retired_) sessions_.erase(id);
  retired_.clear();
}

void Ledger::error(const std::string& kind, const std::string& detail) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++errors_[kind];
  if (details_.size() < kDetailsKept) details_.push_back(kind + ": " + detail);
}

void Ledger::event(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++events_[kind];
}

std::map<std::string, uint64_t> Ledger::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

std::map<std::string, uint64_t> Ledger::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> Ledger::first_error_details() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return details_;
}

uint64_t Ledger::error_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t n = 0;
  for (const auto& e : errors_) n += e.second;
  return n;
}

// Each field is added; served_per_slot is merged slot by slot.
void Ledger::add(const Totals& t) {
  std::lock_guard<std::mutex> lock(mutex_);
  totals_.sessions += t.sessions;
  totals_.served += t.served;
  totals_.up_bytes_sent += t.up_bytes_sent;
  totals_.up_bytes_verified += t.up_bytes_verified;
  totals_.up_records_verified += t.up_records_verified;
  totals_.down_bytes_sent += t.down_bytes_sent;
  totals_.down_bytes_verified += t.down_bytes_verified;
  totals_.down_records_verified += t.down_records_verified;
  for (const auto& s : t.served_per_slot) totals_.served_per_slot[s.first] += s.second;
}

Ledger::Totals Ledger::totals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totals_;
}

void Ledger::disruption(Clock::time_point from, Clock::time_point to) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The end is stretched by the grace: a window from t to t + 3 s excuses sessions ending up to t
  // + 13 s.
  disruptions_.emplace_back(from, to + kDisruptionGrace);
}

bool Ledger::disrupted(Clock::time_point from, Clock::time_point to) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& d : disruptions_) {
    // Inclusive overlap: a session from 5 s to 9 s overlaps a window from 8 s to 20 s because 5 <=
    // 20 and 9 >= 8.
    if (from <= d.second && to >= d.first) return true;
  }
  return false;
}

}  // namespace soak
