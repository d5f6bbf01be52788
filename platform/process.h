#pragma once
// Identity of the running process and thread, and the system's error codes
// and texts, for log lines and error messages. Any thread may call these.
#include <string>

namespace platform {

// The system's numeric id of the calling thread (gettid on Linux).
unsigned long current_thread_id();
int current_process_id();

// Keeps this process (and what it starts) from leaving a core file, which
// would hold its secrets: the core size limit goes to zero, soft and hard.
// The process stays open to the owner's own debugger and /proc (the agent
// chooses this over marking itself undumpable). 0, or -1 with errno set.
int disable_core_dumps();

// The error code of the last failed system call made by this thread.
int last_system_error();
// The C runtime's message text for an error code (thread-safe).
std::string error_text(int code);

}  // namespace platform
