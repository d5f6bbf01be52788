#pragma once
// The step log of the window programs ("Log.cfg" of the settings editor,
// "Log.ins" of the installer): every step line is shown to the operator (the
// window's status bar), appended to the log file and flushed, and then the
// program pauses so that the line can be read. The pause is one second
// unless the environment variable ZUR_STEP_PAUSE_MS says otherwise (tests
// use 0). Used from the window's thread only.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace operator_common {

class StepLogger {
 public:
  // Shows a line to the operator and lets the window repaint.
  using Display = std::function<void(const std::string& line)>;

  static constexpr const char* kPauseVariable = "ZUR_STEP_PAUSE_MS";
  static constexpr std::chrono::milliseconds kDefaultPause{1000};
  static constexpr std::chrono::milliseconds kLongestPause{10000};

  // The pause the environment asks for: kDefaultPause when unset or not a
  // number, at most kLongestPause.
  static std::chrono::milliseconds pause_from_environment();

  explicit StepLogger(std::chrono::milliseconds pause = pause_from_environment()) : pause_(pause) {}

  // Opens (creating it when missing) the log file for appending. Returns 0
  // or the error number; lines are still shown while no file is open.
  int open(const std::string& path);
  void close() { file_.reset(); }
  bool is_open() const { return file_ != nullptr; }

  void set_display(Display display) { display_ = std::move(display); }

  // Shows `line`, appends it to the file with a line end, flushes, pauses.
  void log(const std::string& line);

  std::chrono::milliseconds pause() const { return pause_; }
  const std::string& last_line() const { return last_line_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::chrono::milliseconds pause_;
  Display display_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::string last_line_;
};

}  // namespace operator_common
