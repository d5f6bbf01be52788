#include "agent/relay/working_hours.h"

#include <cstdlib>

#include "libqol-1.0/text_utils.h"

int segundos_de_hora(const char* texto, int por_omision) {
  const auto partes = separar(texto ? texto : "", ':');
  if (partes.size() != 3) return por_omision;
  return std::atoi(partes[0].c_str()) * 3600 + std::atoi(partes[1].c_str()) * 60 + std::atoi(partes[2].c_str());
}

WorkingHours WorkingHours::from_texts(const char* starttime, const char* endtime) {
  return WorkingHours{segundos_de_hora(starttime, working_hours::kDefaultStart),
                      segundos_de_hora(endtime, working_hours::kDefaultEnd)};
}

bool WorkingHours::outside(int ahora) const {
  if (inicio <= fin) return ahora < inicio || ahora > fin;
  // Across midnight: outside only between the end and the next start.
  return ahora > fin && ahora < inicio;
}

int WorkingHours::wait_until_open(int ahora) const {
  if (!outside(ahora)) return 0;
  return ahora < inicio ? inicio - ahora : inicio - ahora + working_hours::kSecondsPerDay;
}
