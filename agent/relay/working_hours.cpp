#include "agent/relay/working_hours.h"

bool WorkingHours::outside(int ahora) const {
  if (inicio <= fin) return ahora < inicio || ahora > fin;
  // Across midnight: outside only between the end and the next start.
  return ahora > fin && ahora < inicio;
}

int WorkingHours::wait_until_open(int ahora) const {
  if (!outside(ahora)) return 0;
  return ahora < inicio ? inicio - ahora : inicio - ahora + time_of_day::kSecondsPerDay;
}
