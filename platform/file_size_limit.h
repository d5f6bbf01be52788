#pragma once
// A process that writes past its file size limit (ulimit -f, a service
// manager's limit) gets a signal that ends it by default. Ignored, the write
// fails instead, as it does on a full disk, and the program goes on: a log
// that cannot grow must never take the relay down with it.
namespace platform {

// Once at start, before any thread is made.
void keep_running_past_file_size_limit();

}  // namespace platform
