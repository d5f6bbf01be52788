// The agent's memory after a burst of sessions: the real agent with many
// connection slots, a client on each at once, every record echoed by the
// central-host simulator; once they have all gone the agent's resident
// memory (from /proc) must come back close to where it was before the burst.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/agent_process_fixture.h"
#include "tests/process_figures.h"
#include "tests/record_client.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSlots = 16;
constexpr size_t kRecordsEach = 1500;  // about 2 MB each way per client
// What a burst may leave in the agent's resident memory once it is over.
constexpr long kAllowanceKib = 4 * 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class RelayMemory : public AgentProcessTest {
 protected:
  void start_all() {
    ASSERT_TRUE(host_.start(ZUR_BINARY_DIR "/hostsim",
                            {"--listen", "127.0.0.1:" + std::to_string(host_port_), "--echo", "--quiet"}, {},
                            dir_.path()));
    ASSERT_TRUE(eventually([&] { return host_.out().find("listening on") != std::string::npos; }, 10s));
    ports_.push_back(agent_port_);
    while (ports_.size() < static_cast<size_t>(kSlots)) ports_.push_back(free_tcp_port());
    std::ostringstream cfg;
    cfg << "[ZURBEX]\nDEBUG=0\nCONEXIONES=" << kSlots << "\nIPSOURCE_1=127.0.0.1\nIP_ZUR_1=127.0.0.1\n"
        << "IP_ZUR_2=127.0.0.1\nIP_ZUR_3=127.0.0.1\nTIMEOUT=5\nTMAX=50\nTEST=-1\nTRECONEXION=1\nTIME_QUEUE=5\n"
        << "STARTTIME=00:00:00\nENDTIME=23:59:59\n";
    for (int n = 1; n <= kSlots; ++n) {
      cfg << "TYPESOURCE_" << n << "=0\nROLINTERNO_" << n << "=G\nPORTSOURCE_" << n << "=" << ports_[n - 1]
          << "\nPORTTARGET_" << n << "=" << host_port_ << "\n";
    }
    start_agent(cfg.str(), "");
    ASSERT_TRUE(eventually([&] { return all_listening(); }, 60s)) << log();
  }

  bool all_listening() const {
    return std::all_of(ports_.begin(), ports_.end(), [](int p) { return port_listening(p); });
  }

  // Waits until every slot listens again and the threads and descriptors
  // are those of `idle`; the figures then.
  ProcessFigures back_to_idle(const ProcessFigures& idle) {
    ProcessFigures now;
    eventually(
        [&] {
          now = process_figures(agent_.pid());
          return all_listening() && now.threads == idle.threads && now.descriptors == idle.descriptors;
        },
        60s);
    return now;
  }

  std::vector<int> ports_;
};

TEST_F(RelayMemory, ComesBackNearItsLevelBeforeABurstOfSessions) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' allocator holds freed memory back on purpose";
  start_all();
  if (HasFatalFailure()) return;
  const ProcessFigures idle = process_figures(agent_.pid());
  {
    // One session first: what the first one loads (code, tables) stays.
    RecordClient warm;
    ASSERT_TRUE(warm.connect(ports_[0], 10s));
    EchoPlan plan;
    plan.records = 200;
    EXPECT_EQ(warm.run(plan).echoed, plan.records);
  }
  const ProcessFigures before = back_to_idle(idle);
  ASSERT_EQ(before.threads, idle.threads);

  std::atomic<long> peak_kib{before.rss_kib};
  std::atomic<bool> over{false};
  std::thread watch([&] {
    while (!over) {
      peak_kib = std::max<long>(peak_kib, process_figures(agent_.pid()).rss_kib);
      std::this_thread::sleep_for(50ms);
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> served{0};
  for (int port : ports_) {
    clients.emplace_back([&, port] {
      RecordClient c;
      if (!c.connect(port, 20s)) return;
      EchoPlan plan;
      plan.records = kRecordsEach;
      plan.limit = 90s;
      const EchoRun r = c.run(plan);
      if (r.fault.empty() && r.echoed == plan.records) ++served;
    });
  }
  for (std::thread& t : clients) t.join();
  over = true;
  watch.join();
  EXPECT_EQ(served, kSlots) << "every client of the burst was served";

  ProcessFigures after = back_to_idle(before);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.descriptors, before.descriptors);
  // Freed memory goes back to the system as the sessions' objects go.
  eventually(
      [&] {
        after = process_figures(agent_.pid());
        return after.rss_kib - before.rss_kib <= kAllowanceKib;
      },
      10s);
  EXPECT_LE(after.rss_kib - before.rss_kib, kAllowanceKib)
      << "before the burst " << describe(before) << ", at its peak " << peak_kib / 1024 << " MiB, after "
      << describe(after);
  std::printf("memory after a burst of %d sessions | idle %s | before %s | peak %.1f MiB | after %s\n", kSlots,
              describe(idle).c_str(), describe(before).c_str(), static_cast<double>(peak_kib) / 1024.0,
              describe(after).c_str());
}

}  // namespace
