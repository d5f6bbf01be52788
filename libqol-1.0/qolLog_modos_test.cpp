/*
 * Checks the writing modes end to end: each requested mode is reported back with its effective
 * mode, asynchronous flag and queue water marks, and writes its lines in order; concurrent
 * producers lose no line and keep each thread's order; and a close racing with producers leaves
 * every line either in the file, before the end mark, or on standard error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qolLog.h"
#include "qolLog_test_support.h"
#include "tests/text_pattern.h"

namespace {

using log_test::count_matches;
using log_test::LogRoot;
using log_test::read_file;
using log_test::split_lines;

TEST(QolLogModos, EveryModeWritesItsLinesAndReportsItsMode) {
  const std::size_t kDefault = 16384;  // the queue's own water marks
  struct Case {
    int requested;
    int modo;
    bool asincronico;
    std::size_t high_water;
    std::size_t low_water;
  };
  // Requests 0 and 7 fall back to synchronous mode 2; 5 is asynchronous yet reports mode 2 and 6
  // reports mode 3; -1 stays -1 and is asynchronous; only 4 to 6 change the water marks.
  const Case cases[] = {
      {1, 1, false, kDefault, kDefault}, {2, 2, false, kDefault, kDefault}, {3, 3, false, kDefault, kDefault},
      {4, 4, true, 1, kDefault},         {5, 2, true, 384000, kDefault},    {6, 3, true, 384000, 384000},
      {0, 2, false, kDefault, kDefault}, {7, 2, false, kDefault, kDefault}, {-1, -1, true, kDefault, kDefault},
  };
  for (const Case& c : cases) {
    LogRoot root;
    ::testing::internal::CaptureStderr();
    auto log = root.open(3, c.requested);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(log, nullptr) << c.requested;
    // rfind at position 0 tests that standard error starts with the "MODO=" line of the effective
    // mode.
    EXPECT_EQ(err.rfind("MODO=" + std::to_string(c.modo) + "\n", 0), 0u) << err;
    EXPECT_EQ(log->getModo(), c.modo);
    EXPECT_EQ(log->esAsincronico(), c.asincronico);
    EXPECT_EQ(log->msg_queue()->high_water_mark(), c.high_water) << c.requested;
    EXPECT_EQ(log->msg_queue()->low_water_mark(), c.low_water) << c.requested;
    for (int i = 0; i < 20; ++i) log->escribir(i % 2 == 0 ? 0 : 50, "linea %d", i);
    log->cierralog();
    const std::string content = read_file(root.log_path());
    // Queued lines carry "=>" and caller-written ones "==>", so the arrow also shows which path
    // each mode took.
    const std::string arrow = c.asincronico ? "=>" : "==>";
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += "({n})" + arrow + "linea " + std::to_string(i) + "\n{**}";
    EXPECT_TRUE(text_pattern::contains(content, expected)) << c.requested << "\n" << content;
    // The shutdown line must appear exactly once in the asynchronous modes and never in the
    // synchronous ones.
    EXPECT_EQ(count_matches(content, "bajando thread ...\n"), c.asincronico ? 1 : 0) << c.requested;
  }
}

TEST(QolLogModos, ManyProducersLoseNoLine) {
  const int kThreads = 4;
  const int kLines = 300;
  for (int requested : {4, 5, 6, 2}) {
    LogRoot root;
    auto log = root.open(3, requested);
    ASSERT_NE(log, nullptr);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
      producers.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i) {
          log->escribir(10, "hilo %d linea %d", t, i);
          // Each producer dumps at i = 0, 50, …, 250: six dumps each, so 4 × 300 / 50 = 24 in all.
          if (i % 50 == 0) {
            const unsigned char bytes[] = {0x01, 0x02, 0x03};
            log->volcar(10, 0, bytes, 3, 0);
          }
        }
      });
    }
    for (auto& producer : producers) producer.join();
    log->cierralog();
    const auto lines = split_lines(read_file(root.log_path()));
    std::vector<int> next(kThreads, 0);
    int dumps = 0;
    for (const std::string& line : lines) {
      // Fields: time, milliseconds, thread id, producer, line number.
      std::vector<std::string> f;
      if (text_pattern::matches(line, "{n:6}.{n:3}:({n})==>hilo {n:1} linea {n}", &f) ||
          text_pattern::matches(line, "{n:6}.{n:3}:({n})=>hilo {n:1} linea {n}", &f)) {
        const int t = std::stoi(f[3]);
        EXPECT_EQ(std::stoi(f[4]), next[static_cast<std::size_t>(t)]) << "each thread's lines stay in order";
        ++next[static_cast<std::size_t>(t)];
      } else if (line.find("=>010203") != std::string::npos) {
        ++dumps;
      }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], kLines) << requested;
    EXPECT_EQ(dumps, kThreads * kLines / 50) << requested;
  }
}

TEST(QolLogModos, LinesWrittenWhileClosingEndInTheFileOrOnStandardError) {
  const int kThreads = 3;
  for (int requested : {4, 6}) {
    LogRoot root;
    auto log = root.open(3, requested);
    ASSERT_NE(log, nullptr);
    std::atomic<int> started{0};
    std::atomic<int> written{0};
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
      producers.emplace_back([&] {
        started.fetch_add(1);
        for (int i = 0; i < 400; ++i) {
          log->escribir(10, "carrera %d", i);
          written.fetch_add(1);
        }
      });
    }
    while (started.load() < kThreads) std::this_thread::yield();
    log->cierralog();
    for (auto& producer : producers) producer.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string content = read_file(root.log_path());
    const int in_file = count_matches(content, "carrera {n}\n");
    const int on_stderr = count_matches(err, "carrera {n}\n");
    // written counts only calls that returned, so equality means no line was lost in the race or
    // written twice.
    EXPECT_EQ(in_file + on_stderr, written.load()) << requested;
    // Nothing follows the end mark.
    const std::size_t finish = content.find("*** FIN(");
    ASSERT_NE(finish, std::string::npos);
    // The first newline after the end mark must be the file's last byte.
    EXPECT_EQ(content.find('\n', finish), content.size() - 1);
    EXPECT_EQ(err.find("ERROR EN PUTQ"), std::string::npos);
  }
}

}  // namespace
