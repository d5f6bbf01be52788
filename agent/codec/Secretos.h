#pragma once
// The deployment's secrets shared with the central host: the 9-character text
// mixed into the session key and the AES initialisation vector. Read once at
// start from "ZURBEX.key" in the instance's bin directory; never logged and
// never part of the settings report. The process-wide copy may be read and
// replaced from any thread.
#include <array>
#include <cstdint>
#include <string>

struct Secretos {
  bool cargados = false;  // both values present and valid
  std::string semilla;    // exactly 9 characters when cargados
  std::array<uint8_t, 16> iv{};
};

// Reads directorio_bin/"ZURBEX.key" (section "ZURBEX", keys SEMILLA and IV).
// Returns 0 with `out` filled and cargados set, or -1 with `out` emptied and,
// when texto_error is given, a one-line reason that names no secret value (the
// caller writes it to the log at level 0).
int cargar_secretos(const char* directorio_bin, Secretos& out, std::string* texto_error);

// The process-wide secrets (empty, cargados false, until fijar_secretos).
// Returned by value so that a reader never sees a half-replaced copy.
Secretos secretos();
void fijar_secretos(const Secretos& nuevos);
