#pragma once
// Identity of the running process and thread, and the system's error codes
// and texts, for log lines and error messages. Any thread may call these.
#include <string>

namespace platform {

// The system's numeric id of the calling thread (gettid on Linux).
unsigned long current_thread_id();
int current_process_id();

// The error code of the last failed system call made by this thread.
int last_system_error();
// The C runtime's message text for an error code (thread-safe).
std::string error_text(int code);

}  // namespace platform
