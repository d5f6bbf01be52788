#pragma once
// The one way the agent ends its own process from a relay thread: outside the
// working hours a host writer or an acceptor that disconnects ends the process
// with -1 and the service manager starts it again. The exit goes through a
// replaceable hook so that tests can watch it instead of dying.
// Any thread may call terminar_proceso; the hook is swapped atomically.

// A process-exit hook. The default one never returns.
using ProcessExitHook = void (*)(int code);

// Runs the current hook with `code`. With the default hook the process ends:
// "CERRANDO LOG" is written, the log is closed and the process exits with
// `code`, without running the destructors of objects other threads still use.
void end_process(int code);

// Installs `hook` (null restores the default) and returns the previous one.
ProcessExitHook set_process_exit_hook(ProcessExitHook hook);
