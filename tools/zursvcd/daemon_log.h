#pragma once
// The daemon's log: one line per event on the standard error stream (the
// journal under systemd). Callable from the daemon's thread; the stream is
// flushed after every line.
#include <string>

namespace zursvcd {

// Writes "DATE TIME zursvcd LEVEL: TEXT" as one line. The text passes through
// escape_log_text, so names taken from requests can never start a line of
// their own or steer a terminal.
void daemon_log(const char* level, const std::string& text);

// `text` with every control character (and DEL) written as \xNN and every
// backslash doubled, so that the result is one line that reads back
// unambiguously. Other bytes, UTF-8 included, pass unchanged.
std::string escape_log_text(const std::string& text);

}  // namespace zursvcd
