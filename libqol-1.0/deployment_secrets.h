#pragma once
// The deployment's secrets shared with the central host: the 9-character text
// mixed into the session key and the AES initialisation vector. Filled once at
// start from "ZURBEX.key" (see agent/config/secrets_file.h); never logged and
// never part of the settings report. Held in memory that is wiped when it is
// released. The process-wide copy may be read and replaced from any thread.
#include <cstdint>

#include "platform/secure_memory.h"

struct Secrets {
  bool loaded_count = false;        // both values present and valid
  platform::SecretText<9> semilla;  // exactly 9 characters when cargados
  platform::SecretBytes<16> iv;
};

// The process-wide secrets (empty, cargados false, until fijar_secretos).
// Returned by value so that a reader never sees a half-replaced copy.
Secrets secrets_value();
void set_secrets(const Secrets& fresh);
