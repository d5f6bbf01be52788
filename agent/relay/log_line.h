#pragma once
// One trace line to a log that may not exist (the work state's log is null
// until the entry opens it, and in most tests). Any thread.
#include <cstdarg>

#include "qolLog.h"

__attribute__((format(printf, 3, 4))) inline void log_line(QOL::qolLog* log, int nivel, const char* formato, ...) {
  if (!log) return;
  va_list argumentos;
  va_start(argumentos, formato);
  log->vescribir(nivel, formato, argumentos);
  va_end(argumentos);
}
