#pragma once
// The daily working-hours window (STARTTIME to ENDTIME, in seconds since
// midnight as the settings hold them): whether a moment lies outside the
// window, and how long to wait for it to open. The one rule every check of
// the window uses (the orchestrator's start-up wait, the host writers, the
// FIX night sleep).
// A window whose start is later than its end runs across midnight: from the
// start to midnight and from midnight to the end.
#include "agent/config/time_of_day.h"

namespace relay {

// The window [start, finish] in seconds since midnight; both ends are inside.
struct WorkingHours {
  int start = time_of_day::kDefaultStart;
  int finish = time_of_day::kDefaultEnd;

  // True when `ahora` (seconds since midnight) lies outside the window.
  bool outside(int ahora) const;
  // Seconds from `ahora` until the window opens; 0 inside it.
  int wait_until_open(int ahora) const;
};

}  // namespace relay
