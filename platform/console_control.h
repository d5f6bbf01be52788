#pragma once
// Console control events (Ctrl+C, a termination request) delivered to a
// handler on a thread of their own, as a console control handler would get
// them. Call `block_console_signals` on the main thread before any other
// thread starts, then `install_console_handler`; the handler runs on the
// watcher thread, never inside a signal context.
#include <functional>

namespace platform {

// Blocks SIGINT and SIGTERM for the calling thread and every thread it starts
// later, so that only the watcher thread receives them.
void block_console_signals();

// Starts the watcher thread; `handler` is called once per event. Returns false
// when the thread cannot be started. A second call replaces the handler.
bool install_console_handler(std::function<void()> handler);

// Stops and joins the watcher thread; events after this are ignored.
void remove_console_handler();

}  // namespace platform
