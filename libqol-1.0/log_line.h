#pragma once
// The one trace idiom of the agent: `log_line(log, nivel, format, ...)` writes
// one line to a log that may not exist (the work state's log is null until the
// entry opens it, and in most tests). The level is compared first: a line
// above the log's level costs one comparison, and its arguments (names built
// under a lock, say) are never evaluated. Any thread.
#include "qolLog.h"

#define log_line(log, nivel, ...)                                            \
  do {                                                                       \
    QOL::qolLog* const log_line_target_ = (log);                             \
    const int log_line_level_ = (nivel);                                     \
    if (log_line_target_ && log_line_target_->getNivel() >= log_line_level_) \
      log_line_target_->escribir(log_line_level_, __VA_ARGS__);              \
  } while (0)
