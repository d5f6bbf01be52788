#pragma once
// Test helpers for the log writer: a private root directory published in an
// environment variable for crear_log, fixed clock dates, and readers for the
// files a log leaves behind. For the log's tests only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "qolLog.h"
#include "tests/text_pattern.h"

namespace log_test {

inline platform::LocalTime day(int year, int month, int dd, int hour = 10) {
  platform::LocalTime t;
  t.year = year;
  t.month = month;
  t.day = dd;
  t.hour = hour;
  return t;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Places in `text` shaped like `pattern` (placeholders as in tests/text_pattern.h).
inline int count_matches(const std::string& text, const std::string& pattern) {
  return text_pattern::count(text, pattern);
}

// A fresh root directory under the system's temporary directory, named by the
// process and the test, published in kVariable; removed afterwards.
class LogRoot {
 public:
  static constexpr const char* kVariable = "ZUR_LOG_TEST_ROOT";
  static constexpr const char* kName = "ZURTEST";

  LogRoot() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    root_ = std::filesystem::temp_directory_path() /
            ("zur_log_" + std::to_string(platform::current_process_id()) + "_" + name);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "log");
    ::setenv(kVariable, root_.string().c_str(), 1);
  }
  ~LogRoot() {
    ::unsetenv(kVariable);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  LogRoot(const LogRoot&) = delete;
  LogRoot& operator=(const LogRoot&) = delete;

  std::string root() const { return root_.string(); }
  std::string path(const std::string& name) const { return (root_ / "log" / name).string(); }
  std::string log_path() const { return path(std::string(kName) + ".log"); }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "log")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::unique_ptr<QOL::qolLog> open(int max_historicos, int modo, int nivel = 99) const {
    std::unique_ptr<QOL::qolLog> log(QOL::qolLog::crear_log(kName, "log", kVariable, max_historicos, modo));
    if (log) log->setNivel(nivel);
    return log;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace log_test
