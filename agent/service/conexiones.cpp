#include "agent/service/conexiones.h"

// No connection classes are linked into this build yet: every slot is
// reported by the orchestrator and left unbuilt.
bool crear_conexion(int, int, bool, const char*, ACE_Reactor*, conexion_creada&) { return false; }
