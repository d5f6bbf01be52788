#pragma once
// The defaults of the agent's settings: fills in every setting that reads "0"
// (missing, or written as 0) in the fixed order the orchestrator relies on,
// including the chain of central addresses and the defaults of connections 1
// to 3. Called once at start-up, before the connections are built.
#include "agent/config/Configuracion.h"

namespace config {

// Applies the defaults into `seccion`, which must exist (see
// Configuracion::crea_seccion). 0, or -1 when a default could not be stored.
int apply_defaults(Configuracion& cfg, const char* seccion);

}  // namespace config
