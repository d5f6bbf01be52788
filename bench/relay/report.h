#pragma once
// The figures of one benchmark run and the one table they are printed as:
// a row per measure, a column per relay, each figure followed by its ratio to
// HAProxy and to the direct connection. A figure that could not be measured
// because the relay lost or changed a byte is printed as FAILED, never as a
// number.
#include <map>
#include <string>
#include <vector>

namespace relay_bench {

struct Figure {
  enum class State { Absent, Measured, Failed };
  State state = State::Absent;
  double value = 0;
};

struct ColumnResult {
  std::string key;    // "direct", "socat", "haproxy", "plain", "mcas", "mcas-aes", "fix", "limit", "agent-codecs"
  std::string title;  // column title
  std::map<std::string, Figure> figures;
  std::vector<std::string> failures;  // why figures failed, one line each
  std::vector<std::string> notes;     // what else the run saw (records per block, ...)
  bool ratios = true;                 // figures followed by their ratios to HAProxy and direct

  void set(const std::string& measure, double value);
  // Marks every listed measure that has no value yet as failed.
  void fail(const std::vector<std::string>& measures, const std::string& why);
  const Figure* find(const std::string& measure) const;
};

// The markdown table of the run.
std::string format_table(const std::vector<ColumnResult>& columns);
// The failures and notes under the table.
std::string format_remarks(const std::vector<ColumnResult>& columns);

// Measure keys.
std::string rate_key(size_t size);                         // records per second
std::string mbps_key(size_t size);                         // 10^6 bytes per second
std::string cpu_key(size_t size);                          // relay CPU seconds per 10^9 bytes
std::string limit_share_key(size_t size);                  // MB/s as a share of the codec limit
std::string rtt_key(bool pinned, const char* percentile);  // "p50", "p99", "p99.9"
std::string session_memory_key(int sessions);
extern const char* const kIdleMemoryKey;
extern const char* const kIdleCpuKey;

double median(std::vector<double> values);
// Nearest-rank percentile of `values` (0 < p <= 100).
double percentile(std::vector<double> values, double p);

}  // namespace relay_bench
