#pragma once
// Test helper for the configuration tests: a real log writer on a file of its
// own in the temporary directory, written by the calling thread and read back
// as text. The file is removed with the object.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/process.h"
#include "qolLog.h"

class TestLogFile {
 public:
  explicit TestLogFile(int level) {
    static std::atomic<int> counter{0};
    const std::string name =
        "config_test_" + std::to_string(platform::current_process_id()) + "_" + std::to_string(counter++);
    // An unset root variable puts the file under the temporary directory.
    log_.reset(QOL::qolLog::crear_log(name.c_str(), "log", "ZUR_CONFIG_TEST_UNSET_ROOT", 0, 1));
    if (log_) {
      path_ = log_->getRuta();
      log_->setNivel(level);
    }
  }
  ~TestLogFile() {
    log_.reset();
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  TestLogFile(const TestLogFile&) = delete;
  TestLogFile& operator=(const TestLogFile&) = delete;

  QOL::qolLog* log() const { return log_.get(); }

  std::string text() const {
    std::ifstream file(path_, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  // True when some line of the file is exactly a prefix followed by `line`.
  bool has_line(const std::string& line) const {
    const std::string body = line.back() == '\n' ? line : line + "\n";
    return text().find(">" + body) != std::string::npos;
  }

 private:
  std::unique_ptr<QOL::qolLog> log_;
  std::string path_;
};
