#pragma once
// The message read of the FIX-type readers: exactly one FIX-type message (or
// agent block) per call, its length taken from the 20-byte lead-in.
// Stateless; it runs in and blocks the calling reader's thread.
#include <ace/Time_Value.h>

namespace QOL {
class qolLog;
}

// Reads one message into `destino`, which must hold 9993 bytes. Each attempt
// at the lead-in waits at most `plazo_cabecera` (null: no limit); a quiet
// connection makes it try again for ever, and lead-in bytes that arrived
// before a time-out are kept for the next attempt. The remainder waits at most
// 5 x `timeout` seconds (the TIMEOUT setting), or, when it is not
// positive, takes only bytes already there. `es_bloque` receives 1 for an
// agent block (byte 4 = 0x01), else 0. `log` may be null.
//
// Returns, and stores in `resultado`: the message length (20..9993); 0 when
// the peer closed; -1 when the lead-in carries no valid length (out of
// 20..9993, or a body length that is not 1 to 4 digits); or what the failed
// read returned (negative, or 0 at a close) when the remainder did not come.
int REG_ReadFix(unsigned char* destino, ACE_HANDLE conexion, const ACE_Time_Value* plazo_cabecera, int& es_bloque,
                int& resultado, const char* nombre, int timeout, QOL::qolLog* log);
