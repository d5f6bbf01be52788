#include "agent/relay/working_hours.h"

namespace relay {

bool WorkingHours::outside(int ahora) const {
  if (start <= finish) return ahora < start || ahora > finish;
  // Across midnight: outside only between the end and the next start.
  return ahora > finish && ahora < start;
}

int WorkingHours::wait_until_open(int ahora) const {
  if (!outside(ahora)) return 0;
  return ahora < start ? start - ahora : start - ahora + time_of_day::kSecondsPerDay;
}

}  // namespace relay
