#pragma once
// Reading "ZURBEX.key", the file of the deployment's secrets (section
// "ZURBEX", keys SEMILLA and IV). The values go to the process-wide store of
// libqol-1.0/deployment_secrets.h; no reason text ever names a secret value.
#include <string>

#include "libqol-1.0/deployment_secrets.h"

// Reads directorio_bin/"ZURBEX.key". Returns 0 with `out` filled and cargados
// set, or -1 with `out` emptied and, when texto_error is given, a one-line
// reason (the caller writes it to the log at level 0).
int cargar_secretos(const char* directorio_bin, Secretos& out, std::string* texto_error);
