#pragma once
// The daemon's log: one line per event on the standard error stream (the
// journal under systemd). Callable from the daemon's thread; the stream is
// flushed after every line.
#include <string>

namespace zursvcd {

void daemon_log(const char* level, const std::string& text);

}  // namespace zursvcd
