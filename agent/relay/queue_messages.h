#pragma once
// The message kinds that travel on the relay queues, and the few operations
// every producer and consumer of those queues share: making a typed block,
// putting it with a deadline (releasing it when that fails), setting the
// water marks from the configuration, waking a queue's waiters, and building
// the first message of a session (`Primermsj`).
#include <ace/Message_Block.h>
#include <ace/Time_Value.h>

#include <array>
#include <cstddef>

#include "agent/relay/interfaces.h"

struct Settings;
namespace QOL {
class qolLog;
}

// Kinds: the block's ACE type. MB_DATA and MB_HANGUP are ACE's own.
constexpr ACE_Message_Block::ACE_Message_Type READERERROR = ACE_Message_Block::MB_USER + 1;

// A new block of `largo` bytes of kind `tipo` holding a copy of `datos` (may be
// null when largo is 0); null when memory runs out.
ACE_Message_Block* crear_bloque(ACE_Message_Block::ACE_Message_Type tipo, const void* datos, size_t largo);

// Puts `mb` at the tail of `cola`. `plazo` is an absolute time; null waits as
// long as needed, a past time never waits. Returns 0, or -1 after releasing
// the block (a full or deactivated queue, a passed deadline).
int encolar(cola_mensajes* cola, ACE_Message_Block* mb, const ACE_Time_Value* plazo);

// Now plus `segundos`, as an absolute deadline.
ACE_Time_Value plazo_desde_ahora(int segundos);

// Sets the queue's water marks from HOST_QUEUE_BUFFER_HIGH/LOW when the high
// mark is 1 or more, and writes the two "iniciando con" lines at level 75.
void fijar_marcas_agua(cola_mensajes* cola, const Settings& settings, QOL::qolLog* log, const char* nombre);

// Deactivates, pulses and re-activates the queue, so that every thread waiting
// on it wakes up with a failure; queued messages stay.
void despertar_cola(cola_mensajes* cola, QOL::qolLog* log, const char* nombre);

// The 10-byte first message of a session, in EBCDIC: "0009" "0", the agent
// code taken from bytes 4 to 7 of the client's first data, and ".".
std::array<unsigned char, 10> armar_primermsj(const unsigned char* primeros_datos);
