/*
 * Checks StepLogger against a real file in a per-test temporary directory: the order of display,
 * write and flush, the pause per line, logging with no file open, and how the environment value is
 * parsed.
 */
#include "editor/common/step_logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using operator_common::StepLogger;
using std::chrono::milliseconds;

class StepLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and separate tests from sharing a
    // directory.
    dir_ = fs::temp_directory_path() / ("zur_step_logger_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Also clears the pause variable, so a value set by the environment test does not reach later
  // tests.
  void TearDown() override {
    fs::remove_all(dir_);
    ::unsetenv(StepLogger::kPauseVariable);
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path dir_;
};

TEST_F(StepLoggerTest, EachLineIsShownThenWrittenAndFlushedBeforeThePause) {
  const fs::path file = dir_ / "Log.cfg";
  // Existing content shows that open appends instead of truncating.
  std::ofstream(file) << "de antes\n";
  StepLogger logger(milliseconds(0));
  ASSERT_EQ(logger.open(file.string()), 0);
  std::vector<std::string> shown;
  std::vector<std::string> on_disk_when_shown;
  logger.set_display([&](const std::string& line) {
    shown.push_back(line);
    // Reading the file inside the display captures what was on disk when each line was shown: when
    // the second line is shown, only the first one has been written and flushed.
    on_disk_when_shown.push_back(read(file));
  });
  logger.log("Inicia configurador");
  logger.log("Comparando: a=b\nc=d");
  EXPECT_EQ(shown, (std::vector<std::string>{"Inicia configurador", "Comparando: a=b\nc=d"}));
  // Shown first; on disk (flushed, while the file is still open) right after.
  EXPECT_EQ(on_disk_when_shown[1], "de antes\nInicia configurador\n");
  // The embedded newline is written as is, followed by the added line end.
  EXPECT_EQ(read(file), "de antes\nInicia configurador\nComparando: a=b\nc=d\n");
  EXPECT_EQ(logger.last_line(), "Comparando: a=b\nc=d");
}

TEST_F(StepLoggerTest, EveryLinePausesForTheSetting) {
  StepLogger logger(milliseconds(150));
  const auto started = std::chrono::steady_clock::now();
  logger.log("uno");
  logger.log("dos");
  // Two lines at 150 ms each must take at least 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(300));
}

TEST_F(StepLoggerTest, AFileThatCannotBeOpenedStillShowsTheLines) {
  StepLogger logger(milliseconds(0));
  // The missing parent directories make fopen fail, and its errno is returned.
  EXPECT_EQ(logger.open((dir_ / "no" / "existe" / "Log.cfg").string()), ENOENT);
  EXPECT_FALSE(logger.is_open());
  std::string shown;
  logger.set_display([&](const std::string& line) { shown = line; });
  logger.log("sigue");
  EXPECT_EQ(shown, "sigue");
}

TEST_F(StepLoggerTest, ThePauseComesFromTheEnvironment) {
  // Values with trailing text, a minus sign, or nothing fall back to 1000; 99999999 is clamped to
  // kLongestPause.
  struct Case {
    const char* value;
    long expected_ms;
  } cases[] = {{nullptr, 1000}, {"", 1000},          {"0", 0},     {"250", 250}, {"abc", 1000},
               {"-5", 1000},    {"99999999", 10000}, {"12x", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv(StepLogger::kPauseVariable, c.value, 1);
    } else {
      ::unsetenv(StepLogger::kPauseVariable);
    }
    EXPECT_EQ(StepLogger::pause_from_environment().count(), c.expected_ms);
  }
}

}  // namespace
