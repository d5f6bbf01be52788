// Several threads reading and changing the configuration at once, as the
// agent's sessions do; meant to be run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/config/Configuracion.h"
#include "agent/config/test_log_file.h"

namespace {

// Each thread writes 16 keys of its own and reads them back. All threads also rotate one shared
// key through four values. A read of the shared key that matches none of the four would mean a
// value was split by a concurrent write.
TEST(ConfigThreads, ConcurrentGetAndSetKeepEveryValueWhole) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  const std::set<std::string> shared_values = {"5", "uno", "dos-dos", "tres tres tres"};

  Configuracion cfg;
  ASSERT_EQ(cfg.load_text("[ZURBEX]\nSHARED=5\n"), 0);
  TestLogFile log(400);
  ASSERT_NE(log.log(), nullptr);

  std::atomic<int> torn_reads{0};
  std::atomic<int> lost_writes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string own_prefix = "T" + std::to_string(t) + "_";
      auto shared = shared_values.begin();
      for (int i = 0; i < kRounds; ++i) {
        const std::string key = own_prefix + std::to_string(i % 16);
        const std::string value = std::to_string(i);
        // Only this thread writes its own keys, so both reads must return exactly what was just
        // set, and get_int must return i.
        if (cfg.set("ZURBEX", key.c_str(), value.c_str()) != 0 || cfg.get("ZURBEX", key.c_str()) != value ||
            cfg.get_int("ZURBEX", key.c_str()) != i) {
          ++lost_writes;
        }
        // The pre-increment means each thread starts from the second shared value and then cycles
        // through the set.
        if (++shared == shared_values.end()) shared = shared_values.begin();
        cfg.set("ZURBEX", "SHARED", shared->c_str());
        if (shared_values.count(cfg.get("ZURBEX", "SHARED")) == 0) ++torn_reads;
      }
    });
  }
  // Start-up operations and log changes racing the lookups.
  threads.emplace_back([&] {
    // A fifth thread toggles the log on and off while listing keys and re-creating GENERAL, which
    // exists after the first round.
    for (int i = 0; i < kRounds / 10; ++i) {
      cfg.set_log(i % 2 == 0 ? log.log() : nullptr);
      cfg.get_names("ZURBEX");
      cfg.crea_seccion("GENERAL");
    }
    cfg.set_log(nullptr);
  });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(torn_reads.load(), 0);
  EXPECT_EQ(lost_writes.load(), 0);
  // 1 shared key plus 4 threads × 16 own keys = 65 names. GENERAL's creation adds nothing to
  // ZURBEX.
  EXPECT_EQ(cfg.get_names("ZURBEX").size(), 1u + kThreads * 16u);
}

}  // namespace
