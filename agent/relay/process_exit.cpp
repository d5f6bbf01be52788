#include "agent/relay/process_exit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "qolLog.h"

namespace {

void default_exit(int code) {
  QOL::qolLog* log = st_wrk::instance().log;
  if (log) {
    log_line(log, 0, "CERRANDO LOG");
    log->cierralog();
  }
  std::fflush(nullptr);
  // Other relay threads are still running and hold the work state; running the
  // static destructors under them could crash the exit and hide the code the
  // service manager's restart policy looks at.
  std::_Exit(code);
}

std::atomic<ProcessExitHook> g_hook{&default_exit};

}  // namespace

void end_process(int code) { g_hook.load()(code); }

ProcessExitHook set_process_exit_hook(ProcessExitHook hook) { return g_hook.exchange(hook ? hook : &default_exit); }
