// The log writer when the disk or the log folder fails it, or the day
// changes under heavy traffic: it never blocks or stops its callers, it finds
// its folder again once the folder is back, and the rotation loses no line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "qolLog.h"
#include "qolLog_test_support.h"

namespace {

using log_test::count_matches;
using log_test::day;
using log_test::LogRoot;
using log_test::read_file;
using log_test::split_lines;

// Every "linea T N" line of `text` (thread T, number N), counted.
void count_lines(const std::string& text, std::map<std::pair<int, int>, int>& seen) {
  for (const std::string& line : split_lines(text)) {
    const size_t at = line.find("=>linea ");
    if (at == std::string::npos) continue;
    int t = -1, n = -1;
    if (std::sscanf(line.c_str() + at + 8, "%d %d", &t, &n) == 2) ++seen[{t, n}];
  }
}

TEST(QolLogUnderPressure, RotationInHeavyTrafficLosesNoLineInTheSynchronousModes) {
  for (int modo : {1, 2, 3}) {
    SCOPED_TRACE(modo);
    LogRoot root;
    // Half a second before midnight: the writers cross it.
    platform::LocalTime t = day(2024, 3, 14, 23);
    t.minute = 59;
    t.second = 59;
    t.millisecond = 500;
    platform::ScopedClockOffset clock(t);
    auto log = root.open(3, modo, 10);
    ASSERT_NE(log, nullptr);
    constexpr int kThreads = 4;
    std::vector<int> written(kThreads, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < kThreads; ++w) {
      writers.emplace_back([&, w] {
        // Until the day has changed and a while after.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
        while (std::chrono::steady_clock::now() < end)
          log->escribir(w % 2 == 0 ? 0 : 10, "linea %d %d", w, written[w]++);
      });
    }
    for (std::thread& w : writers) w.join();
    log->cierralog();
    ASSERT_EQ(root.files(), (std::vector<std::string>{"ZURTEST.log", "ZURTEST.log.20240314"}));
    std::map<std::pair<int, int>, int> seen;
    count_lines(read_file(root.path("ZURTEST.log.20240314")), seen);
    count_lines(read_file(root.log_path()), seen);
    size_t total = 0;
    for (int w = 0; w < kThreads; ++w) {
      for (int n = 0; n < written[w]; ++n) {
        const auto it = seen.find({w, n});
        ASSERT_NE(it, seen.end()) << "line " << n << " of writer " << w << " lost";
        EXPECT_EQ(it->second, 1) << "line " << n << " of writer " << w;
      }
      total += static_cast<size_t>(written[w]);
    }
    EXPECT_EQ(seen.size(), total);
    EXPECT_GT(total, 1000u) << "heavy traffic";
  }
}

TEST(QolLogUnderPressure, RemovedLogFolderIsMadeAgainAndTheFileReopened) {
  for (int modo : {1, 2, 3}) {
    SCOPED_TRACE(modo);
    LogRoot root;
    platform::ScopedClockOffset opening(day(2024, 3, 14, 10));
    auto log = root.open(3, modo, 10);
    ASSERT_NE(log, nullptr);
    log->escribir(0, "antes");
    std::filesystem::remove_all(root.root() + "/log");
    // Nothing to write to for a moment: the callers go on.
    for (int i = 0; i < 100; ++i) log->escribir(0, "sin carpeta %d", i);
    {
      // A while later the log is found gone: it starts again in a new folder.
      platform::LocalTime later = day(2024, 3, 14, 10);
      later.second = 5;
      platform::ScopedClockOffset clock(later);
      log->escribir(0, "otra vez");
      log->escribir(0, "otra mas");
    }
    {
      // And the next day rotates it as usual.
      platform::ScopedClockOffset next_day(day(2024, 3, 15, 10));
      log->escribir(0, "manana");
    }
    log->cierralog();
    EXPECT_EQ(root.files(), (std::vector<std::string>{"ZURTEST.log", "ZURTEST.log.20240314"}));
    const std::string before = read_file(root.path("ZURTEST.log.20240314"));
    EXPECT_EQ(count_matches(before, "=>otra vez\n"), 1) << before;
    EXPECT_EQ(count_matches(before, "=>otra mas\n"), 1) << before;
    EXPECT_EQ(count_matches(read_file(root.log_path()), "=>manana\n"), 1);
  }
}

// A disk that takes no more bytes: the file size limit (with its signal
// ignored, as the agent does) makes every write fail as a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit previous_{};
  sighandler_t old_handler_;
};

TEST(QolLogUnderPressure, FullDiskNeverBlocksNorStopsTheCallersAndWritingResumesWhenThereIsRoom) {
  for (int modo : {1, 2, 3, 4, 5, 6}) {
    SCOPED_TRACE(modo);
    LogRoot root;
    auto log = root.open(3, modo, 10);
    ASSERT_NE(log, nullptr);
    log->escribir(0, "antes");
    {
      const auto size = std::filesystem::file_size(root.log_path());
      FileSizeLimit full(static_cast<rlim_t>(size) + 2048);
      for (int i = 0; i < 20000; ++i) log->escribir(i % 2 ? 0 : 10, "linea llena %d con algo de texto", i);
      const unsigned char bytes[400] = {};
      log->volcar(0, 0, bytes, sizeof bytes, 0);
    }
    log->escribir(0, "hay lugar otra vez");
    log->cierralog();
    const std::string text = read_file(root.log_path());
    EXPECT_EQ(count_matches(text, "=>antes\n"), 1);
    EXPECT_EQ(count_matches(text, "=>hay lugar otra vez\n"), 1) << "the log goes on once the disk has room";
    EXPECT_EQ(count_matches(text, "*** FIN("), 1);
  }
}

}  // namespace
