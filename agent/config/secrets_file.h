#pragma once
// Reading "ZURBEX.key", the file of the deployment's secrets (section
// "ZURBEX", keys SEMILLA and IV, the syntax of "ZURBEX.cfg"). The values go to
// the process-wide store of libqol-1.0/deployment_secrets.h; no reason text
// ever names a secret value. The file's bytes are read into memory that is
// wiped afterwards. Any thread.
#include <string>
#include <string_view>

#include "libqol-1.0/deployment_secrets.h"

// Reads directorio_bin/"ZURBEX.key". Returns 0 with `out` filled and cargados
// set, or -1 with `out` emptied and, when texto_error is given, a one-line
// reason (the caller writes it to the log at level 0). A file that its group
// or others may read, write or run is refused as if it were missing, with a
// reason that names the file and its mode.
int read_secrets_file(const char* bin_directory, Secrets& out, std::string* error_text);

// The rules of cargar_secretos for the file's text alone (no mode to check).
int parse_secrets_text(std::string_view text_in, Secrets& out, std::string* error_text);
