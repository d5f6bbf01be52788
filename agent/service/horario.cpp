/*
 * Turns "hh:mm:ss" texts into seconds since midnight and computes the wait until the daily window
 * opens, wrapping to tomorrow's start once today's window has closed.
 */
#include "agent/service/horario.h"

#include <cstdlib>

#include "agent/codec/texto.h"

int segundos_de_hora(const char* texto, int por_omision) {
  const auto partes = separar(texto ? texto : "", ':');
  if (partes.size() != 3) return por_omision;
  return std::atoi(partes[0].c_str()) * 3600 + std::atoi(partes[1].c_str()) * 60 + std::atoi(partes[2].c_str());
}

int espera_hasta_horario(int ahora, int inicio, int fin) {
  if (!fuera_de_horario(ahora, inicio, fin)) return 0;
  // Example with the window 08:00 to 20:00: at 21:00, 28800 - 75600 + 86400 gives 39600 seconds.
  return ahora < inicio ? inicio - ahora : inicio - ahora + 86400;
}
