#pragma once
// The daily working-hours window: "hh:mm:ss" settings turned into seconds
// since midnight, and how long to wait for the window to open.

// Seconds since midnight of an "hh:mm:ss" text; any text that does not split
// into exactly three parts on ':' gives `por_omision`.
int segundos_de_hora(const char* texto, int por_omision);

// Seconds to wait from `ahora` (seconds since midnight) until the window
// [inicio, fin] opens; 0 when `ahora` is inside it (equal to `fin` counts as
// inside).
int espera_hasta_horario(int ahora, int inicio, int fin);

// True when `ahora` lies outside [inicio, fin].
inline bool fuera_de_horario(int ahora, int inicio, int fin) { return ahora < inicio || ahora > fin; }
