// relay_bench: pushes the same workload through a direct connection, socat,
// HAProxy and Enlace (plain, MCAS packing, MCAS packing and enciphering,
// FIX-type) on loopback and prints one table of throughput, round trips, CPU
// and memory, each figure also as a ratio to HAProxy and to the direct limit.
// bench/relay/run.sh builds it and runs it; see bench/README.md.
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/config/secrets_file.h"
#include "bench/relay/client_session.h"
#include "bench/relay/codec_limit.h"
#include "bench/relay/faulty_relay.h"
#include "bench/relay/proc_stats.h"
#include "bench/relay/relays.h"
#include "bench/relay/report.h"
#include "bench/relay/sink.h"

namespace relay_bench {
namespace {

// Labels of the round-trip percentiles; round_trips pairs them by index with 50, 99 and 99.9, so
// their order matters.
const char* const kPercentiles[] = {"p50", "p99", "p99.9"};
// Bytes per record in every round trip: the first probe, the timed runs and the memory stage's
// openers.
constexpr size_t kRoundTripSize = 100;
constexpr size_t kWindow = size_t{8} << 20;
constexpr auto kOpenWait = std::chrono::seconds(60);
constexpr auto kDrainWait = std::chrono::seconds(60);
// Input gathered per codec block: with 100-byte records that is 163 whole records, 16300 bytes.
constexpr size_t kLimitBlockInput = 16 * 1024;
// CPU that both the pinned round trips and the codec limits run on.
constexpr int kPinnedCpu = 0;

// The defaults describe a full run; parse replaces most of the timing fields at once when --quick
// is given.
struct Settings {
  bool quick = false;
  std::vector<size_t> sizes{100, 1024, 8192};
  int repetitions = 3;
  double seconds = 2.0;         // one timed throughput phase
  double warmup_seconds = 1.0;  // untimed phase before the timed ones, per size
  int round_trips = 20000;      // per repetition
  double round_trip_seconds = 4.0;
  int round_trip_warmup = 500;
  // Memory is sampled at each of these counts of open sessions; memory_stage treats the last one
  // as the largest.
  std::vector<int> session_levels{1, 10, 100};
  double idle_seconds = 3.0;    // CPU of the idle relay measured over this long
  double settle_seconds = 2.0;  // after the relay listens, before it counts as idle
  // Bytes fed through the codecs for each size and repetition.
  size_t codec_bytes = size_t{16} << 20;
  std::string enlace;
  std::string key_file;
  std::string work_dir = "/tmp/relay-bench";
  std::string out_file;
  std::string label;  // what Enlace was built from, for the table's heading
  // Row keys from --only; empty means every row runs.
  std::set<std::string> only;
};

// One column of the table: its key names the row for --only and for work directories, and framing
// and cipher_flag configure that row's sink.
struct RowSpec {
  std::string key;
  std::string title;
  RelaySpec relay;
  Framing framing = Framing::Zur;
  std::string cipher_flag = "N";
};

// The rows in table order; the direct row keeps a default-constructed RelaySpec, and the two MCAS
// rows differ only in the sink's cipher flag.
std::vector<RowSpec> row_specs(const Settings& s) {
  // Every Enlace row shares the binary and key file; only rol and the fix switch vary.
  auto enlace = [&s](const std::string& rol, bool fix) {
    RelaySpec r;
    r.kind = RelayKind::Enlace;
    r.enlace_binary = s.enlace;
    r.key_file = s.key_file;
    r.rol = rol;
    r.fix = fix;
    return r;
  };
  RelaySpec direct, socat, haproxy;
  socat.kind = RelayKind::Socat;
  haproxy.kind = RelayKind::Haproxy;
  return {
      {"direct", "direct", direct, Framing::Zur, "N"},
      {"socat", "socat", socat, Framing::Zur, "N"},
      {"haproxy", "HAProxy", haproxy, Framing::Zur, "N"},
      {"plain", "Enlace plain", enlace("MCDIR", false), Framing::Zur, "N"},
      {"mcas", "Enlace MCAS", enlace("MCAS", false), Framing::Zur, "N"},
      {"mcas-aes", "Enlace MCAS+AES", enlace("MCAS", false), Framing::Zur, "S"},
      {"fix", "Enlace FIX", enlace("MCDIR", true), Framing::Fix, "N"},
  };
}

// Lets the compiler check each format string of say against its arguments as it does for printf.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Zero point of the progress timestamps, set during static initialisation.
const Clock::time_point g_started = Clock::now();

// Progress lines on the standard error stream, with the time since the start.
void say(const char* format, ...) {
  std::fprintf(stderr, "[%5.1f s] ", std::chrono::duration<double>(Clock::now() - g_started).count());
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// Sleeps in 50 ms steps so an interrupt ends the wait within one step; the wait may overshoot its
// end by up to 50 ms.
void pause_for(double seconds) {
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!g_stop && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Session numbers are never reused within a run: a late byte of an old
// session can never count for a new one.
class Sessions {
 public:
  explicit Sessions(SessionBook& book) : book_(book) {}
  // The id is consumed even when the book has no slot for it; on that failure the result is null
  // and why holds the reason.
  std::unique_ptr<ClientSession> make(Framing framing, std::string& why) {
    const uint32_t id = next_++;
    SessionProgress* p = book_.find(id);
    if (!p) {
      why = "out of session slots";
      return nullptr;
    }
    // Clears whatever the slot recorded before, so the new session starts counting from nothing.
    p->reset();
    return std::make_unique<ClientSession>(framing, id, *p);
  }

 private:
  SessionBook& book_;
  // Shared by the self-check and every row, so ids only grow across the run.
  uint32_t next_ = 1;
};

// Per size: records per second and MB/s, and CPU only when a relay process exists; three sizes
// with a relay give nine keys.
std::vector<std::string> throughput_measures(const Settings& s, bool relay) {
  std::vector<std::string> m;
  for (size_t size : s.sizes) {
    m.push_back(rate_key(size));
    m.push_back(mbps_key(size));
    if (relay) m.push_back(cpu_key(size));
  }
  return m;
}

std::vector<std::string> round_trip_measures(bool pinned) {
  std::vector<std::string> m;
  for (const char* p : kPercentiles) m.push_back(rtt_key(pinned, p));
  return m;
}

// The idle CPU key exists only when it is measured; quick mode sets idle_seconds to 0.
std::vector<std::string> idle_measures(const Settings& s) {
  std::vector<std::string> m{kIdleMemoryKey};
  if (s.idle_seconds > 0) m.push_back(kIdleCpuKey);
  return m;
}

std::vector<std::string> session_measures(const Settings& s) {
  std::vector<std::string> m;
  for (int n : s.session_levels) m.push_back(session_memory_key(n));
  return m;
}

// Measures one row into one ColumnResult: run starts the sink, then the main, pinned and memory
// stages each start their own relay process. sink_ points at the Sink on run's stack and is valid
// only during run.
class RowRunner {
 public:
  RowRunner(const Settings& s, const RowSpec& row, Sessions& sessions, SessionBook& book, ColumnResult& out)
      : s_(s), row_(row), sessions_(sessions), book_(book), out_(out) {}

  // Quick mode and an interrupt skip the later stages, and only rows with a relay process get the
  // memory stage.
  void run() {
    out_.key = row_.key;
    out_.title = row_.title;
    SinkOptions options;
    options.framing = row_.framing;
    options.cipher_flag = row_.cipher_flag;
    Sink sink(options, book_);
    std::string why;
    if (!sink.start(why)) {
      fail_stage(all_measures(), "sink: " + why);
      return;
    }
    sink_ = &sink;
    main_stage();
    if (!s_.quick && !g_stop) pinned_stage();
    if (!s_.quick && !g_stop && relayed()) memory_stage();
    sink.stop();  // its connections count their blocks as they end
    // Average block fill, e.g. 5000 records in 50 blocks gives 100.0.
    if (sink.blocks() > 0) {
      char note[128];
      std::snprintf(note, sizeof note, "%.1f records per block on average (%llu blocks opened by the sink)",
                    static_cast<double>(sink.records_in_blocks()) / static_cast<double>(sink.blocks()),
                    static_cast<unsigned long long>(sink.blocks()));
      out_.notes.push_back(note);
    }
    const std::string stray = sink.stray_error();
    // A broken stream seen at any stage taints the whole row, so every measure of the row goes to
    // fail_stage.
    if (!stray.empty()) fail_stage(all_measures(), "the sink saw a broken stream: " + stray);
  }

 private:
  // The direct row has no process to measure, so it has no CPU, idle or memory figures.
  bool relayed() const { return row_.relay.kind != RelayKind::Direct; }

  // Figures the stage could not measure are failed, unless the run was
  // interrupted: then they are simply missing.
  void fail_stage(const std::vector<std::string>& stage, const std::string& why) {
    if (!g_stop) out_.fail(stage, why);
  }

  // Must cover every key the stages can set, so that a sink failure fails them all; pinned round
  // trips exist only outside quick mode.
  std::vector<std::string> all_measures() const {
    std::vector<std::string> m = throughput_measures(s_, relayed());
    for (bool pinned : {false, true}) {
      if (pinned && s_.quick) continue;
      for (const std::string& k : round_trip_measures(pinned)) m.push_back(k);
    }
    if (relayed()) {
      for (const std::string& k : idle_measures(s_)) m.push_back(k);
      for (const std::string& k : session_measures(s_)) m.push_back(k);
    }
    return m;
  }

  // One directory per row and stage, e.g. /tmp/relay-bench/mcas-pinned, so the logs of different
  // relays never mix.
  std::string work_dir(const char* stage) const { return s_.work_dir + "/" + row_.key + "-" + stage; }

  // cpu -1 leaves the relay unpinned.
  bool start_relay(RelayProcess& relay, int slots, int cpu, const char* stage, std::string& why) {
    if (!relay.start(row_.relay, sink_->port(), slots, cpu, work_dir(stage), why)) {
      why = "the relay did not start: " + why;
      return false;
    }
    return true;
  }

  // The idle relay, then throughput at every size and unpinned round trips
  // through one session; in quick mode also the memory of that one session.
  void main_stage() {
    say("  %s: throughput and round trips", row_.title.c_str());
    std::vector<std::string> stage = throughput_measures(s_, relayed());
    for (const std::string& k : round_trip_measures(false)) stage.push_back(k);
    if (relayed()) {
      for (const std::string& k : idle_measures(s_)) stage.push_back(k);
      if (s_.quick) stage.push_back(session_memory_key(1));
    }
    RelayProcess relay;
    std::string why;
    if (!start_relay(relay, 1, -1, "main", why)) {
      fail_stage(stage, why);
      return;
    }
    Memory idle;
    // Idle memory is read after the settle pause; its anon figure is the baseline for quick mode's
    // one-session memory.
    if (relayed()) {
      pause_for(s_.settle_seconds);  // Enlace's slot has just tested the host
      idle = tree_memory(relay.pid());
      out_.set(kIdleMemoryKey, idle.rss_mib);
      if (s_.idle_seconds > 0) {
        const double before = tree_cpu_seconds(relay.pid());
        pause_for(s_.idle_seconds);
        // Idle CPU in milliseconds per second: 0.03 s of CPU over 3 s gives 10.
        out_.set(kIdleCpuKey, (tree_cpu_seconds(relay.pid()) - before) * 1000.0 / s_.idle_seconds);
      }
    }
    // One session carries every size and then the round trips; a single round trip first proves
    // the path works before anything is timed.
    std::unique_ptr<ClientSession> c = sessions_.make(row_.framing, why);
    std::vector<double> micros;
    if (!c || !c->open(relay.port(0), Clock::now() + kOpenWait, why) ||
        !c->round_trips(kRoundTripSize, 1, 10.0, micros, why)) {
      fail_stage(stage, "no session through the relay: " + why + relay_state(relay));
      return;
    }
    if (s_.quick && relayed()) {
      out_.set(session_memory_key(1), tree_memory(relay.pid()).anon_mib - idle.anon_mib);
    }
    say("  %s: session open", row_.title.c_str());
    // The first failing size ends the stage; figures already set for earlier sizes remain.
    for (size_t size : s_.sizes) {
      if (!throughput(*c, relay, size, why)) {
        fail_stage(stage, size_text(size) + " records: " + why + relay_state(relay));
        return;
      }
    }
    if (!round_trips(*c, false, why)) {
      fail_stage(stage, "round trips: " + why + relay_state(relay));
      return;
    }
    c->close();
    say("  %s: stopping the relay", row_.title.c_str());
  }

  void pinned_stage() {
    say("  %s: round trips on one CPU", row_.title.c_str());
    const std::vector<std::string> stage = round_trip_measures(true);
    // The benchmark's own threads move to kPinnedCpu and the relay starts there too, so client,
    // sink and relay share one CPU; the -1 call afterwards lifts the pinning.
    pin_threads(::getpid(), kPinnedCpu, false);
    std::string why;
    {
      RelayProcess relay;
      std::unique_ptr<ClientSession> c;
      if (!start_relay(relay, 1, kPinnedCpu, "pinned", why)) {
        fail_stage(stage, why);
      } else if (!(c = sessions_.make(row_.framing, why)) || !c->open(relay.port(0), Clock::now() + kOpenWait, why)) {
        fail_stage(stage, "no session through the relay: " + why + relay_state(relay));
      } else if (!round_trips(*c, true, why)) {
        fail_stage(stage, "round trips on one CPU: " + why + relay_state(relay));
      }
    }
    pin_threads(::getpid(), -1, false);
  }

  void memory_stage() {
    say("  %s: memory with 0 to %d sessions", row_.title.c_str(), s_.session_levels.back());
    const std::vector<std::string> stage = session_measures(s_);
    const int most = s_.session_levels.back();
    RelayProcess relay;
    std::string why;
    // Enlace needs one listening slot per session at the largest level; socat and HAProxy take any
    // number of connections on one port.
    if (!start_relay(relay, row_.relay.kind == RelayKind::Enlace ? most : 1, -1, "memory", why)) {
      fail_stage(stage, why);
      return;
    }
    pause_for(s_.settle_seconds);  // Enlace's slots have just tested the host
    const Memory idle = tree_memory(relay.pid());
    // Sessions stay open from level to level, so each level only adds the difference: levels 1, 10
    // and 100 open 1, then 9, then 90.
    std::vector<std::unique_ptr<ClientSession>> open;
    for (int level : s_.session_levels) {
      std::vector<std::unique_ptr<ClientSession>> fresh;
      for (int i = static_cast<int>(open.size()); i < level; ++i) {
        std::unique_ptr<ClientSession> c = sessions_.make(row_.framing, why);
        // No further sessions are added once the book has no slot.
        if (!c) break;
        fresh.push_back(std::move(c));
      }
      std::vector<std::string> errors(fresh.size());
      std::vector<std::thread> openers;
      const int first_slot = static_cast<int>(open.size());
      // Opens the new sessions in parallel, each on slot first_slot + i; each thread writes only
      // its own entry of errors.
      for (size_t i = 0; i < fresh.size(); ++i) {
        openers.emplace_back([&, i] {
          std::vector<double> micros;
          ClientSession& c = *fresh[i];
          if (!c.open(relay.port(first_slot + static_cast<int>(i)), Clock::now() + kOpenWait, errors[i]) ||
              !c.round_trips(kRoundTripSize, 1, 10.0, micros, errors[i])) {
            // A failure that gave no reason still has to count as one.
            if (errors[i].empty()) errors[i] = "failed";
          }
        });
      }
      for (std::thread& t : openers) t.join();
      // Moved into open before the errors are checked, so every session stays open until the stage
      // returns.
      for (auto& c : fresh) open.push_back(std::move(c));
      for (const std::string& e : errors) {
        if (!e.empty()) {
          fail_stage(stage, std::to_string(level) + " sessions: " + e + relay_state(relay));
          return;
        }
      }
      pause_for(0.5);
      // Memory per session: anon growth over idle divided by the level, e.g. 30 MiB at 100
      // sessions gives 0.3 MiB.
      out_.set(session_memory_key(level), (tree_memory(relay.pid()).anon_mib - idle.anon_mib) / level);
    }
  }

  bool throughput(ClientSession& c, RelayProcess& relay, size_t size, std::string& why) {
    // The record size is clamped to the framing's allowed range, yet the figures are filed under
    // the requested size.
    const size_t record = std::max(std::min(size, max_record_size(row_.framing)), min_record_size(row_.framing));
    ThroughputResult r;
    // The untimed warm-up's result is overwritten by the first timed phase.
    if (s_.warmup_seconds > 0 && !c.throughput(record, s_.warmup_seconds, kWindow, Clock::now() + kDrainWait, r, why)) {
      return false;
    }
    std::vector<double> rates, mbps, cpu;
    for (int rep = 0; rep < s_.repetitions && !g_stop; ++rep) {
      // CPU of the relay's process tree, read just before and after each timed phase.
      const double cpu_before = relayed() ? tree_cpu_seconds(relay.pid()) : 0;
      if (!c.throughput(record, s_.seconds, kWindow, Clock::now() + kDrainWait, r, why)) return false;
      const double cpu_used = relayed() ? tree_cpu_seconds(relay.pid()) - cpu_before : 0;
      rates.push_back(static_cast<double>(r.records) / r.seconds);
      mbps.push_back(static_cast<double>(r.bytes) / 1e6 / r.seconds);
      // CPU seconds per gigabyte relayed: 0.5 s of CPU for 2e9 bytes gives 0.25.
      cpu.push_back(cpu_used / (static_cast<double>(r.bytes) / 1e9));
    }
    if (g_stop) {
      why = "stopped";
      return false;
    }
    // Each figure is the median over the repetitions.
    out_.set(rate_key(size), median(rates));
    out_.set(mbps_key(size), median(mbps));
    if (relayed()) out_.set(cpu_key(size), median(cpu));
    return true;
  }

  bool round_trips(ClientSession& c, bool pinned, std::string& why) {
    std::vector<double> micros;
    // Warm-up round trips whose times are discarded by the clear below.
    if (!c.round_trips(kRoundTripSize, s_.round_trip_warmup, s_.round_trip_seconds, micros, why)) return false;
    std::vector<std::vector<double>> per_rep(3);
    for (int rep = 0; rep < s_.repetitions && !g_stop; ++rep) {
      micros.clear();
      if (!c.round_trips(kRoundTripSize, s_.round_trips, s_.round_trip_seconds, micros, why)) return false;
      // Each repetition yields its own three percentiles, and the reported figure is the median of
      // each across repetitions, not a percentile of the pooled samples.
      for (size_t i = 0; i < 3; ++i) per_rep[i].push_back(percentile(micros, i == 0 ? 50 : (i == 1 ? 99 : 99.9)));
    }
    if (g_stop) {
      why = "stopped";
      return false;
    }
    for (size_t i = 0; i < 3; ++i) out_.set(rtt_key(pinned, kPercentiles[i]), median(per_rep[i]));
    return true;
  }

  static std::string size_text(size_t size) {
    // 8192 gives "8 KiB", 100 gives "100 B".
    return size >= 1024 ? std::to_string(size / 1024) + " KiB" : std::to_string(size) + " B";
  }

  // Appends the relay's last output only when it has ended, since that usually explains the
  // failure; the direct row never adds anything.
  std::string relay_state(RelayProcess& relay) const {
    if (!relayed()) return "";
    if (relay.running()) return "";
    return " (the relay ended; its last output:\n" + relay.output_tail() + ")";
  }

  const Settings& s_;
  const RowSpec& row_;
  Sessions& sessions_;
  SessionBook& book_;
  ColumnResult& out_;
  Sink* sink_ = nullptr;
};

// The byte check proves itself: a clean forwarder passes, and a forwarder that
// flips a byte, loses a record or repeats one makes the row fail.
bool self_check(Sessions& sessions, SessionBook& book, std::string& report) {
  struct Case {
    Fault fault;
    const char* name;
  };
  // The clean case must pass and each faulty case must be caught by the sink's byte check.
  const Case cases[] = {{Fault::None, "clean forwarder"},
                        {Fault::FlipByte, "flipped byte"},
                        {Fault::DropRecord, "lost record"},
                        {Fault::RepeatRecord, "repeated record"}};
  constexpr size_t kSize = 100;
  const size_t hello = hello_message(Framing::Zur).size();
  bool all = true;
  for (const Case& k : cases) {
    Sink sink(SinkOptions{}, book);
    // Each case gets a fresh sink and a fresh faulty forwarder, so one case's bytes cannot reach
    // another.
    FaultyRelay relay(k.fault, hello + 5 * kSize, kSize);
    std::string why;
    bool passed = false;
    if (sink.start(why) && relay.start(sink.port(), why)) {
      std::unique_ptr<ClientSession> c = sessions.make(Framing::Zur, why);
      ThroughputResult r;
      // A 0.05 s throughput phase is enough to cross the fault point.
      passed = c && c->open(relay.port(), Clock::now() + std::chrono::seconds(10), why) &&
               c->throughput(kSize, 0.05, kWindow, Clock::now() + std::chrono::seconds(5), r, why);
    }
    relay.stop();
    sink.stop();
    // A case is right when it passes exactly when it has no fault; one wrong case makes the whole
    // check fail.
    const bool right = (k.fault == Fault::None) == passed;
    all = all && right;
    report += std::string("- ") + k.name + ": " + (passed ? "passed" : "caught (" + why + ")") +
              (right ? "" : "  <-- WRONG") + "\n";
  }
  return all;
}

void codec_limits(const Settings& s, ColumnResult& limit, ColumnResult& agent) {
  limit.key = "limit";
  limit.title = "zlib-6 + AES-256-CBC, 1 core";
  agent.key = "agent-codecs";
  agent.title = "agent's codecs, 1 core";
  // These columns are reference limits, so the table shows no H and D ratios for them.
  limit.ratios = false;
  agent.ratios = false;
  // The process stays on one CPU for every codec measurement, giving a single-core limit.
  pin_threads(::getpid(), kPinnedCpu, false);
  for (size_t size : s.sizes) {
    std::vector<double> rates[2], mbps[2];
    CodecRate last[2];
    for (int rep = 0; rep < s.repetitions && !g_stop; ++rep) {
      for (int k = 0; k < 2; ++k) {
        // The reference and agent codec sets alternate within each repetition, so both see the
        // same machine conditions.
        last[k] = measure_codec(k == 0 ? CodecSet::Reference : CodecSet::Agent, size, s.codec_bytes, kLimitBlockInput);
        rates[k].push_back(last[k].records_per_second);
        mbps[k].push_back(last[k].mb_per_second);
      }
    }
    ColumnResult* columns[2] = {&limit, &agent};
    for (int k = 0; k < 2; ++k) {
      columns[k]->set(rate_key(size), median(rates[k]));
      columns[k]->set(mbps_key(size), median(mbps[k]));
      char note[160];
      // Block size of whole records: 16384 / 100 = 163 records, 16300 B; 8192-byte records give 2,
      // 16384 B; the note uses the last repetition's compressed share.
      std::snprintf(note, sizeof note, "%zu B records: blocks of up to %zu B of whole records come out at %.0f%% of %s",
                    size, std::max(kLimitBlockInput / size, size_t{1}) * size, last[k].compressed_share * 100,
                    last[k].fits ? "their size" : "their size, and some did not fit the 9994-byte payload");
      columns[k]->notes.push_back(note);
    }
  }
  pin_threads(::getpid(), -1, false);
}

// Only the MCAS rows get a share: their MB/s over the limit's at the same size, e.g. 120 / 400 =
// 0.3. A failed figure fails the share, and an unmeasured limit leaves no share.
void share_of_limit(const Settings& s, std::vector<ColumnResult>& columns, const ColumnResult& limit) {
  for (ColumnResult& c : columns) {
    if (c.key != "mcas" && c.key != "mcas-aes") continue;
    for (size_t size : s.sizes) {
      const Figure* f = c.find(mbps_key(size));
      const Figure* l = limit.find(mbps_key(size));
      if (!f || !l || l->state != Figure::State::Measured) continue;
      if (f->state == Figure::State::Failed) {
        c.figures[limit_share_key(size)].state = Figure::State::Failed;
      } else if (f->state == Figure::State::Measured && l->value > 0) {
        c.set(limit_share_key(size), f->value / l->value);
      }
    }
  }
}

std::string machine_text() {
  std::ifstream cpu("/proc/cpuinfo");
  std::string line, model;
  while (std::getline(cpu, line)) {
    if (line.compare(0, 10, "model name") == 0) {
      // Takes the text after the first colon and the space that follows it.
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  std::ifstream load("/proc/loadavg");
  std::string one, five, fifteen;
  // The first three fields of the file are the 1, 5 and 15 minute load averages.
  load >> one >> five >> fifteen;
  return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs; load average " + one + " " + five +
         " " + fifteen;
}

std::string today_text() {
  char text[64];
  const std::time_t now = std::time(nullptr);
  // Local time of the start, for the report's heading.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::localtime(&now));
  return text;
}

const char* usage() {
  return "usage: relay_bench --enlace PATH --key ZURBEX.key [--quick] [--only ROWS] [--repetitions N]\n"
         "                   [--sizes 100,1024,8192] [--seconds S] [--work DIR] [--out FILE] [--label TEXT]\n"
         "  ROWS: comma-separated of direct,socat,haproxy,plain,mcas,mcas-aes,fix (default: all)\n";
}

bool parse(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--quick") {
      s.quick = true;
    } else if (a == "--enlace") {
      if (!value(s.enlace)) return false;
    } else if (a == "--key") {
      if (!value(s.key_file)) return false;
    } else if (a == "--work") {
      if (!value(s.work_dir)) return false;
    } else if (a == "--out") {
      if (!value(s.out_file)) return false;
    } else if (a == "--label") {
      if (!value(s.label)) return false;
    } else if (a == "--only") {
      if (!value(v)) return false;
      std::stringstream list(v);
      for (std::string item; std::getline(list, item, ',');) s.only.insert(item);
    } else if (a == "--sizes") {
      if (!value(v)) return false;
      s.sizes.clear();
      std::stringstream list(v);
      for (std::string item; std::getline(list, item, ',');) {
        const long size = std::atol(item.c_str());
        // Only the three default sizes are accepted; any other value rejects the whole command
        // line.
        if (size != 100 && size != 1024 && size != 8192) return false;
        s.sizes.push_back(static_cast<size_t>(size));
      }
    } else if (a == "--repetitions") {
      if (!value(v)) return false;
      // At least one repetition, and phases of at least 0.05 s below.
      s.repetitions = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--seconds") {
      if (!value(v)) return false;
      s.seconds = std::max(0.05, std::atof(v.c_str()));
    } else {
      return false;
    }
  }
  // Applied after the loop, so quick mode overrides --repetitions and --seconds in whatever order
  // they were given.
  if (s.quick) {
    s.repetitions = 1;
    s.seconds = 0.15;
    s.warmup_seconds = 0;
    s.round_trips = 200;
    s.round_trip_seconds = 0.5;
    s.round_trip_warmup = 10;
    s.session_levels = {1};
    s.idle_seconds = 0;
    s.settle_seconds = 0;
    s.codec_bytes = size_t{1} << 20;
  }
  // A binary and a key file are required; without them usage is printed.
  return !s.enlace.empty() && !s.key_file.empty();
}

// The handler only sets the flag; every wait and loop polls g_stop and winds down.
extern "C" void on_stop_signal(int) { g_stop = true; }

int run(int argc, char** argv) {
  Settings s;
  if (!parse(argc, argv, s)) {
    std::fputs(usage(), stderr);
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A write to a closed peer then returns an error instead of ending the benchmark.
  signal(SIGPIPE, SIG_IGN);

  // The sink derives the session keys and the codec limit enciphers with the
  // same deployment secrets as the instances under test.
  const std::string key_dir = s.key_file.substr(0, s.key_file.find_last_of('/') + 1);
  Secrets secrets;
  std::string error;
  if (read_secrets_file(key_dir.empty() ? "." : key_dir.c_str(), secrets, &error) != 0) {
    say("relay_bench: %s", error.c_str());
    return 2;
  }
  set_secrets(secrets);

  const std::string started = today_text();
  // Read again at the end, so the report shows how load changed during the run.
  const std::string machine_before = machine_text();
  SessionBook book;
  Sessions sessions(book);

  say("relay_bench: byte verification self-check");
  std::string check_report;
  // The self-check runs before any row; its result only affects the report and the exit code.
  const bool check_ok = self_check(sessions, book, check_report);

  std::vector<ColumnResult> columns;
  for (const RowSpec& row : row_specs(s)) {
    if (g_stop) break;
    if (!s.only.empty() && !s.only.count(row.key)) continue;
    say("relay_bench: %s", row.title.c_str());
    columns.emplace_back();
    RowRunner(s, row, sessions, book, columns.back()).run();
  }
  ColumnResult limit, agent_codecs;
  // On an interrupt the codec limits are skipped. share_of_limit runs before the limit columns are
  // appended, so they are never compared with themselves.
  if (!g_stop) {
    say("relay_bench: codec limit on one core");
    codec_limits(s, limit, agent_codecs);
    share_of_limit(s, columns, limit);
    columns.push_back(limit);
    columns.push_back(agent_codecs);
  }

  std::ostringstream text;
  text << "Relay benchmark, " << (s.quick ? "quick smoke run" : "full run") << ", " << started << "\n\n"
       << (s.label.empty() ? "" : "Enlace: " + s.label + "\n") << "Machine: " << machine_before << " (at the start); "
       << machine_text() << " (at the end)\n"
       << "Median of " << s.repetitions << " repetition(s); throughput phases of " << s.seconds
       << " s after a warm-up of " << s.warmup_seconds << " s per size; round trips: up to " << s.round_trips
       << " per repetition.\n"
       << "Each figure: value (ratio to HAProxy H, ratio to the direct connection D).\n\n"
       << format_table(columns) << "\n"
       << format_remarks(columns) << "\nByte verification self-check:\n"
       << check_report;
  if (g_stop) text << "\nInterrupted: the figures above are incomplete.\n";
  std::fputs(text.str().c_str(), stdout);
  if (!s.out_file.empty()) std::ofstream(s.out_file) << text.str();

  // Exit code 1 for a wrong self-check, an interrupt or any failed figure; 2 was returned earlier
  // for bad arguments or secrets.
  bool failed = !check_ok || g_stop;
  for (const ColumnResult& c : columns) failed = failed || !c.failures.empty();
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace relay_bench

int main(int argc, char** argv) { return relay_bench::run(argc, argv); }
