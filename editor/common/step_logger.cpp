/*
 * Turns each step line into a display call, an appended and flushed file line, and a pause, with
 * the pause read from the environment.
 */
#include "editor/common/step_logger.h"

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace operator_common {

std::chrono::milliseconds StepLogger::pause_from_environment() {
  const char* text = std::getenv(kPauseVariable);
  if (text == nullptr || *text == '\0') return kDefaultPause;
  char* end = nullptr;
  // Cleared first because strtol sets errno only on overflow; a value too large for long falls
  // back to kDefaultPause, not kLongestPause.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0) return kDefaultPause;
  return value > kLongestPause.count() ? kLongestPause : std::chrono::milliseconds(value);
}

int StepLogger::open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) return errno;
  file_.reset(file);
  return 0;
}

void StepLogger::log(const std::string& line) {
  last_line_ = line;
  if (display_) display_(line);
  if (file_) {
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fputc('\n', file_.get());
    // Flushed before the pause so the line is already on disk while the operator reads it.
    std::fflush(file_.get());
  }
  if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
}

}  // namespace operator_common
