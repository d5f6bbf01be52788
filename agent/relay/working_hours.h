#pragma once
// The daily working-hours window: "hh:mm:ss" settings turned into seconds
// since midnight, whether a moment lies outside the window, and how long to
// wait for it to open. The one rule every check of the window uses (the
// orchestrator's start-up wait, the host writers, the FIX night sleep).
// A window whose start is later than its end runs across midnight: from the
// start to midnight and from midnight to the end.

namespace working_hours {

constexpr int kDefaultStart = 8 * 3600;  // STARTTIME when missing or malformed
constexpr int kDefaultEnd = 20 * 3600;   // ENDTIME when missing or malformed
constexpr int kSecondsPerDay = 86400;

}  // namespace working_hours

// Seconds since midnight of an "hh:mm:ss" text; any text that does not split
// into exactly three parts on ':' gives `por_omision`.
int segundos_de_hora(const char* texto, int por_omision);

// The window [inicio, fin] in seconds since midnight; both ends are inside.
struct WorkingHours {
  int inicio = working_hours::kDefaultStart;
  int fin = working_hours::kDefaultEnd;

  // From the STARTTIME and ENDTIME texts, with the defaults for malformed ones.
  static WorkingHours from_texts(const char* starttime, const char* endtime);
  // True when `ahora` (seconds since midnight) lies outside the window.
  bool outside(int ahora) const;
  // Seconds from `ahora` until the window opens; 0 inside it.
  int wait_until_open(int ahora) const;
};

// The same rule for callers that hold the two ends apart.
inline bool fuera_de_horario(int ahora, int inicio, int fin) { return WorkingHours{inicio, fin}.outside(ahora); }
inline int espera_hasta_horario(int ahora, int inicio, int fin) {
  return WorkingHours{inicio, fin}.wait_until_open(ahora);
}
