/*
 * Keeps the process-wide board of slots and client sessions and renders it as a text table or in
 * the Prometheus text format. A session gets a SessionEntry from open_session, updates its
 * counters and texts as it relays, and leaves through close_session; slots are keyed by number and
 * updated in place. snapshot copies everything under the board lock, stamps a single current time
 * and works out per-slot session counts, and both formatters read only that copy. The board lock
 * is taken before an entry's text_lock_, never the other way round.
 */
#include "agent/relay/status_board.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace session_status {

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  // The coarse real-time clock is cheap to read and precise to about a scheduler tick, which is
  // enough for start and activity times; the result is milliseconds since the epoch.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char* slot_state_text(SlotState state) {
  switch (state) {
    case SlotState::WaitingForWindow:
      return "waiting for the window";
    case SlotState::Connecting:
      return "connecting";
    case SlotState::Listening:
      return "listening";
    case SlotState::Serving:
      return "serving a client";
    case SlotState::Stopped:
      return "stopped";
  }
  // Reached only for a value outside the enumeration.
  return "?";
}

SessionEntry::SessionEntry(int slot, uint64_t id, std::string client)
    : slot_(slot), id_(id), client_(std::move(client)), started_ms_(now_ms()), last_activity_ms_(started_ms_) {}

void SessionEntry::set_agent_code(const std::string& code) {
  std::lock_guard<std::mutex> lock(text_lock_);
  agent_code_ = code;
}

void SessionEntry::set_central(const std::string& address) {
  std::lock_guard<std::mutex> lock(text_lock_);
  central_ = address;
}

void SessionEntry::set_session_number(const std::string& number) {
  std::lock_guard<std::mutex> lock(text_lock_);
  session_number_ = number;
}

// The texts are copied together under text_lock_, but each counter is read on its own, so the
// counters may come from slightly different moments.
SessionView SessionEntry::view() const {
  SessionView v;
  v.slot = slot_;
  v.id = id_;
  v.client = client_;
  {
    std::lock_guard<std::mutex> lock(text_lock_);
    v.agent_code = agent_code_;
    v.central = central_;
    v.session_number = session_number_;
  }
  v.ciphered = ciphered_.load(std::memory_order_relaxed);
  v.started_ms = started_ms_;
  v.records_to_host = records_to_host_.load(std::memory_order_relaxed);
  v.bytes_to_host = bytes_to_host_.load(std::memory_order_relaxed);
  v.records_to_client = records_to_client_.load(std::memory_order_relaxed);
  v.bytes_to_client = bytes_to_client_.load(std::memory_order_relaxed);
  v.last_activity_ms = last_activity_ms_.load(std::memory_order_relaxed);
  return v;
}

StatusBoard::StatusBoard() {
  process_.pid = static_cast<long>(::getpid());
  process_.started_ms = now_ms();
}

StatusBoard& StatusBoard::instance() {
  // Allocated once and never deleted, so threads still running during process exit keep a valid
  // board.
  static StatusBoard* board = new StatusBoard();  // lives until the process ends
  return *board;
}

void StatusBoard::set_process(const std::string& instance, const std::string& version, const std::string& window_start,
                              const std::string& window_end) {
  std::lock_guard<std::mutex> lock(lock_);
  process_.instance = instance;
  process_.version = version;
  process_.window_start = window_start;
  process_.window_end = window_end;
}

void StatusBoard::add_slot(int slot, const std::string& listen, const std::string& kind) {
  std::lock_guard<std::mutex> lock(lock_);
  // operator[] creates the slot if it is new; calling again with the same number overwrites its
  // listen address and kind.
  SlotView& s = slots_[slot];
  s.slot = slot;
  s.listen = listen;
  s.kind = kind;
}

void StatusBoard::set_slot_state(int slot, SlotState state) {
  std::lock_guard<std::mutex> lock(lock_);
  // Also sets the number, so a slot first seen here, without add_slot, still reports it.
  slots_[slot].slot = slot;
  slots_[slot].state = state;
}

void StatusBoard::set_slot_central(int slot, const std::string& address) {
  std::lock_guard<std::mutex> lock(lock_);
  slots_[slot].slot = slot;
  slots_[slot].central_last = address;
}

std::shared_ptr<SessionEntry> StatusBoard::open_session(int slot, const std::string& client) {
  std::lock_guard<std::mutex> lock(lock_);
  // Ids rise from next_id_ under the lock, so each session opened gets its own.
  const uint64_t id = next_id_++;
  auto entry = std::make_shared<SessionEntry>(slot, id, client);
  sessions_.emplace(id, entry);
  return entry;
}

void StatusBoard::close_session(const std::shared_ptr<SessionEntry>& entry) {
  if (!entry) return;
  std::lock_guard<std::mutex> lock(lock_);
  // Found by pointer identity; an entry that is already closed or was never opened leaves the
  // board unchanged.
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->second == entry) {
      sessions_.erase(it);
      return;
    }
  }
}

Snapshot StatusBoard::snapshot() const {
  Snapshot s;
  std::lock_guard<std::mutex> lock(lock_);
  s.process = process_;
  // A single time serves the whole snapshot, so every uptime and idle figure is measured against
  // the same instant.
  s.process.now_ms = now_ms();
  s.process.inside_window = inside_window_.load(std::memory_order_relaxed);
  for (const auto& [n, slot] : slots_) s.slots.push_back(slot);
  for (const auto& [id, entry] : sessions_) {
    s.sessions.push_back(entry->view());
    for (SlotView& slot : s.slots) {
      // Sessions per slot are counted from the entries themselves, so the count needs no separate
      // upkeep.
      if (slot.slot == entry->slot()) ++slot.sessions;
    }
  }
  // A slot's listener closes as its client is accepted, which may come before
  // that client's session is on the board and so say "connecting": with a
  // session on it, the slot is serving.
  for (SlotView& slot : s.slots) {
    // Only Connecting is changed; every other state stands as set.
    if (slot.sessions > 0 && slot.state == SlotState::Connecting) {
      slot.state = SlotState::Serving;
    }
  }
  return s;
}

namespace {

std::string clock_text(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  // Local time as YYYY-MM-DD HH:MM:SS, 19 characters, which fits the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string duration_text(int64_t ms) {
  const int64_t s = ms / 1000;
  char text[32];
  // A day or more drops the seconds: 93784000 ms gives 1d02h03m. Anything less gives hours,
  // minutes and seconds: 3725000 ms gives 01:02:05.
  if (s >= 86400) {
    std::snprintf(text, sizeof text, "%lldd%02lldh%02lldm", static_cast<long long>(s / 86400),
                  static_cast<long long>(s / 3600 % 24), static_cast<long long>(s / 60 % 60));
  } else {
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  }
  return text;
}

// Empty texts show as a dash, so no cell is blank.
std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// Lays out rows of cells in columns two blanks apart.
std::string columns(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> width;
  for (const auto& row : rows) {
    if (width.size() < row.size()) width.resize(row.size());
    // Each column is as wide as its widest cell; a row may have fewer cells than the others.
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The last cell gets no padding, so no line carries trailing blanks.
      if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

// A label value with '\', '"' and line ends escaped as the format asks.
std::string label(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Backslash, double quote and newline are the characters the Prometheus exposition format
    // escapes inside label values; for example, a"b becomes a\"b.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string format_table(const Snapshot& s) {
  const ProcessView& p = s.process;
  std::string out =
      "Enlace " + or_dash(p.instance) + "  version " + or_dash(p.version) + "  pid " + std::to_string(p.pid) + "\n";
  out += "started " + clock_text(p.started_ms) + "  up " + duration_text(p.now_ms - p.started_ms) + "\n";
  out += "working hours " + or_dash(p.window_start) + " to " + or_dash(p.window_end) + "  " +
         (p.inside_window ? "open" : "closed") + "\n\n";
  std::vector<std::vector<std::string>> slots{{"SLOT", "KIND", "LISTEN", "STATE", "CENTRAL", "SESSIONS"}};
  for (const SlotView& slot : s.slots) {
    slots.push_back({std::to_string(slot.slot), or_dash(slot.kind), or_dash(slot.listen), slot_state_text(slot.state),
                     or_dash(slot.central_last), std::to_string(slot.sessions)});
  }
  out += columns(slots);
  out += "\n";
  // With no sessions, a single line stands in place of the session columns.
  if (s.sessions.empty()) return out + "no sessions\n";
  std::vector<std::vector<std::string>> sessions{{"SLOT", "CLIENT", "AGENT", "CENTRAL", "SESSION", "CIPHER", "STARTED",
                                                  "REC>HOST", "BYTES>HOST", "REC>CLIENT", "BYTES>CLIENT", "IDLE"}};
  for (const SessionView& v : s.sessions) {
    sessions.push_back({std::to_string(v.slot), v.client, or_dash(v.agent_code), or_dash(v.central),
                        or_dash(v.session_number), v.ciphered ? "yes" : "no", clock_text(v.started_ms),
                        std::to_string(v.records_to_host), std::to_string(v.bytes_to_host),
                        std::to_string(v.records_to_client), std::to_string(v.bytes_to_client),
                        duration_text(p.now_ms - v.last_activity_ms)});
  }
  return out + columns(sessions);
}

std::string format_prometheus(const Snapshot& s) {
  const ProcessView& p = s.process;
  const std::string inst = "instance_name=\"" + label(p.instance) + "\"";
  std::string out;
  // Writes the HELP and TYPE lines that must come before a metric family's samples; each family
  // gets them once.
  auto metric = [&](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  metric("enlace_info", "gauge", "The agent's version.");
  out += "enlace_info{" + inst + ",version=\"" + label(p.version) + "\"} 1\n";
  metric("enlace_start_time_seconds", "gauge", "When the agent started, seconds since the epoch.");
  out += "enlace_start_time_seconds{" + inst + "} " + std::to_string(p.started_ms / 1000) + "\n";
  metric("enlace_working_hours_open", "gauge", "1 inside the working-hours window, 0 outside.");
  out += "enlace_working_hours_open{" + inst + "} " + (p.inside_window ? "1" : "0") + "\n";
  metric("enlace_slot_state", "gauge", "1 for the slot's current state.");
  for (const SlotView& slot : s.slots) {
    // Each slot gets one sample per state, 1 for its current state and 0 for the rest, so a query
    // can select a state by its label.
    for (SlotState st : {SlotState::WaitingForWindow, SlotState::Connecting, SlotState::Listening, SlotState::Serving,
                         SlotState::Stopped}) {
      out += "enlace_slot_state{" + inst + ",slot=\"" + std::to_string(slot.slot) + "\",state=\"" +
             slot_state_text(st) + "\"} " + (slot.state == st ? "1" : "0") + "\n";
    }
  }
  metric("enlace_slot_sessions", "gauge", "Client sessions open on the slot.");
  for (const SlotView& slot : s.slots) {
    out += "enlace_slot_sessions{" + inst + ",slot=\"" + std::to_string(slot.slot) + "\"} " +
           std::to_string(slot.sessions) + "\n";
  }
  struct Counter {
    const char* name;
    const char* help;
    // A pointer to a member, so one loop can emit all four counter families.
    uint64_t SessionView::*field;
  };
  const Counter counters[] = {
      {"enlace_session_records_to_host_total", "Records the client sent towards the host.",
       &SessionView::records_to_host},
      {"enlace_session_bytes_to_host_total", "Bytes the client sent towards the host.", &SessionView::bytes_to_host},
      {"enlace_session_records_to_client_total", "Records relayed to the client.", &SessionView::records_to_client},
      {"enlace_session_bytes_to_client_total", "Bytes relayed to the client.", &SessionView::bytes_to_client},
  };
  for (const Counter& c : counters) {
    metric(c.name, "counter", c.help);
    // With no sessions, a family has only its HELP and TYPE lines.
    for (const SessionView& v : s.sessions) {
      out += std::string(c.name) + "{" + inst + ",slot=\"" + std::to_string(v.slot) + "\",session_id=\"" +
             std::to_string(v.id) + "\",client=\"" + label(v.client) + "\",agent=\"" + label(v.agent_code) + "\"} " +
             std::to_string(v.*(c.field)) + "\n";
    }
  }
  metric("enlace_session_last_activity_seconds", "gauge", "Last relayed traffic, seconds since the epoch.");
  for (const SessionView& v : s.sessions) {
    out += "enlace_session_last_activity_seconds{" + inst + ",slot=\"" + std::to_string(v.slot) + "\",session_id=\"" +
           std::to_string(v.id) + "\"} " + std::to_string(v.last_activity_ms / 1000) + "\n";
  }
  return out;
}

}  // namespace session_status
