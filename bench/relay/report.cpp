/*
 * Builds the run's markdown report from per-relay ColumnResults. measures() fixes the order,
 * label, number style and ratio flag of every row. format_table walks that list, skips rows that
 * no column holds, and renders each cell through cell(), which can append the figure's ratio to
 * the haproxy and direct columns. ColumnResult gathers figures by key through set() and fail().
 * The key helpers give the strings shared by the measuring code and the table, and median and
 * percentile summarise samples.
 */
#include "bench/relay/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace relay_bench {

const char* const kIdleMemoryKey = "memory/idle";
const char* const kIdleCpuKey = "cpu/idle";

namespace {

// Each size yields a rate, a MB/s, a limit-share and a CPU row; each session level yields one
// memory row.
const size_t kSizes[] = {100, 1024, 8192};
const int kSessionLevels[] = {1, 10, 100};
const char* const kPercentiles[] = {"p50", "p99", "p99.9"};

enum class Style { Rate, Mbps, Micros, CpuPerGb, Mib, Share, MsPerSecond };

struct Measure {
  std::string key;
  std::string label;
  Style style;
  // Whether this row's cells may carry ratios; a column can still turn them off with its own
  // ratios flag.
  bool ratios;
};

std::string size_text(size_t size) {
  return size >= 1024 ? std::to_string(size / 1024) + " KiB" : std::to_string(size) + " B";
}

// The order of this list is the order of the table's rows; a figure stored under a key that is not
// listed here never reaches the table.
std::vector<Measure> measures() {
  std::vector<Measure> m;
  for (size_t s : kSizes) {
    m.push_back({rate_key(s), "throughput " + size_text(s) + " records, records/s", Style::Rate, true});
    m.push_back({mbps_key(s), "throughput " + size_text(s) + " records, MB/s", Style::Mbps, true});
  }
  for (size_t s : kSizes)
    m.push_back({limit_share_key(s), "MB/s ÷ codec limit, " + size_text(s) + " records", Style::Share, false});
  for (bool pinned : {true, false}) {
    for (const char* p : kPercentiles)
      m.push_back({rtt_key(pinned, p),
                   std::string("round trip 100 B, ") + (pinned ? "one CPU" : "unpinned") + ", " + p + ", µs",
                   Style::Micros, true});
  }
  for (size_t s : kSizes)
    m.push_back({cpu_key(s), "relay CPU s per GB, " + size_text(s) + " records", Style::CpuPerGb, true});
  m.push_back({kIdleMemoryKey, "resident memory idle, MiB", Style::Mib, true});
  for (int n : kSessionLevels)
    m.push_back({session_memory_key(n), "memory per session with " + std::to_string(n) + ", MiB", Style::Mib, true});
  m.push_back({kIdleCpuKey, "CPU while idle, ms per s", Style::MsPerSecond, true});
  return m;
}

// Examples: Rate 2345678 gives "2.35M", 12345 gives "12.3k" and 999 gives "999"; Mib 5.678 gives
// "5.68", 56.78 gives "56.8" and 567.8 gives "568"; Share always keeps two decimals.
std::string number(double v, Style style) {
  char text[32];
  switch (style) {
    case Style::Rate:
      if (v >= 1e6)
        std::snprintf(text, sizeof text, "%.2fM", v / 1e6);
      else if (v >= 1e3)
        std::snprintf(text, sizeof text, "%.1fk", v / 1e3);
      else
        std::snprintf(text, sizeof text, "%.0f", v);
      break;
    case Style::Mbps:
    case Style::Micros:
      std::snprintf(text, sizeof text, v >= 100 ? "%.0f" : "%.1f", v);
      break;
    case Style::CpuPerGb:
    case Style::Mib:
    case Style::MsPerSecond:
      std::snprintf(text, sizeof text, v >= 100 ? "%.0f" : (v >= 10 ? "%.1f" : "%.2f"), v);
      break;
    case Style::Share:
      std::snprintf(text, sizeof text, "%.2f", v);
      break;
  }
  return text;
}

std::string ratio(double v) {
  char text[32];
  // 12.4 prints as "12", 1.234 as "1.23" and 0.0456 as "0.046", so small ratios keep three
  // decimals.
  std::snprintf(text, sizeof text, v >= 10 ? "%.0f" : (v >= 0.1 ? "%.2f" : "%.3f"), v);
  return text;
}

// Linear search; the first column with the key wins, and nullptr drops that reference's ratio from
// every cell.
const ColumnResult* column(const std::vector<ColumnResult>& columns, const std::string& key) {
  for (const ColumnResult& c : columns) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

std::string cell(const ColumnResult& c, const Measure& m, const ColumnResult* haproxy, const ColumnResult* direct) {
  const Figure* f = c.find(m.key);
  // A key that no set() or fail() touched and a figure left Absent print the same dash.
  if (!f || f->state == Figure::State::Absent) return "—";
  if (f->state == Figure::State::Failed) return "FAILED";
  std::string text = number(f->value, m.style);
  if (!m.ratios || !c.ratios) return text;
  std::vector<std::string> parts;
  // A ratio is skipped against the cell's own column and against a reference that is not Measured
  // or not positive, which also rules out dividing by zero. Example: 50k against haproxy 100k and
  // direct 200k prints "50.0k (0.50 H, 0.25 D)".
  for (const auto& ref : {std::make_pair(haproxy, "H"), std::make_pair(direct, "D")}) {
    if (!ref.first || ref.first == &c) continue;
    const Figure* r = ref.first->find(m.key);
    if (r && r->state == Figure::State::Measured && r->value > 0)
      parts.push_back(ratio(f->value / r->value) + " " + ref.second);
  }
  if (!parts.empty()) {
    text += " (" + parts[0];
    for (size_t i = 1; i < parts.size(); ++i) text += ", " + parts[i];
    text += ")";
  }
  return text;
}

}  // namespace

// Overwrites whatever was there, so a measure that had failed becomes Measured.
void ColumnResult::set(const std::string& measure, double value) {
  Figure& f = figures[measure];
  f.state = Figure::State::Measured;
  f.value = value;
}

// A figure that is already Measured is kept, and `why` is recorded only when at least one figure
// changed to Failed, so repeated failures of finished measures add no lines.
void ColumnResult::fail(const std::vector<std::string>& measures, const std::string& why) {
  bool any = false;
  for (const std::string& m : measures) {
    Figure& f = figures[m];
    if (f.state == Figure::State::Measured) continue;
    f.state = Figure::State::Failed;
    any = true;
  }
  if (any) failures.push_back(why);
}

const Figure* ColumnResult::find(const std::string& measure) const {
  auto it = figures.find(measure);
  return it == figures.end() ? nullptr : &it->second;
}

std::string rate_key(size_t size) { return "rate/" + std::to_string(size); }
std::string mbps_key(size_t size) { return "mbps/" + std::to_string(size); }
std::string cpu_key(size_t size) { return "cpu/" + std::to_string(size); }
std::string limit_share_key(size_t size) { return "limit-share/" + std::to_string(size); }
std::string rtt_key(bool pinned, const char* p) { return std::string(pinned ? "rtt-pinned/" : "rtt/") + p; }
std::string session_memory_key(int sessions) { return "memory/" + std::to_string(sessions); }

std::string format_table(const std::vector<ColumnResult>& columns) {
  const ColumnResult* haproxy = column(columns, "haproxy");
  const ColumnResult* direct = column(columns, "direct");
  std::string out = "| measure |";
  std::string rule = "|---|";
  for (const ColumnResult& c : columns) {
    out += " " + c.title + " |";
    rule += "---|";
  }
  out += "\n" + rule + "\n";
  for (const Measure& m : measures()) {
    bool any = false;
    // A row is printed when any column holds a figure for it, whatever its state.
    for (const ColumnResult& c : columns) any = any || c.find(m.key);
    if (!any) continue;
    out += "| " + m.label + " |";
    for (const ColumnResult& c : columns) out += " " + cell(c, m, haproxy, direct) + " |";
    out += "\n";
  }
  return out;
}

std::string format_remarks(const std::vector<ColumnResult>& columns) {
  std::string out;
  for (const ColumnResult& c : columns) {
    // All failures come first, column by column, and notes follow in a second pass.
    for (const std::string& f : c.failures) out += "- " + c.title + " FAILED: " + f + "\n";
  }
  for (const ColumnResult& c : columns) {
    for (const std::string& n : c.notes) out += "- " + c.title + ": " + n + "\n";
  }
  return out;
}

// Takes the values by copy so that sorting leaves the caller's vector alone; an empty set gives 0.
// Example: {3, 1, 2, 4} sorts to {1, 2, 3, 4} and gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Example: 10 values at p50 give rank 5 and index 4, the fifth smallest; at p99, 9.9 rounds up
  // to rank 10 and index 9. The min() keeps the index in range for p above 100.
  const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

}  // namespace relay_bench
