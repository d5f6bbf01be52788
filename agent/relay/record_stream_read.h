#pragma once
// The stream read of the plain-stream readers (local reader, host reader):
// takes what the socket holds, not one record; the caller cuts the bytes with
// RecordCutter and carries the incomplete tail. Stateless; it runs in and
// blocks the calling reader's thread, and inspects that thread's errno.
#include <ace/Time_Value.h>

#include <cstddef>

namespace QOL {
class qolLog;
}

// Reads into `destino` as many bytes as the socket reports waiting (at least
// 5, a record header, and never more than `capacity`), waiting without limit
// when `sin_plazo` is true or `plazo` is null, else at most `plazo`. The handle
// is read through `socket` so the caller's current handle is used. `log` may
// be null (no trace).
//
// Returns, and stores in `resultado`:
//  - 1: the read was exactly the 5-byte heartbeat record. The bytes are still
//    at `destino`; a caller holding an incomplete record must take them as
//    its data, since a heartbeat only counts at a record boundary.
//  - a count >= 2 of bytes now at `destino`. It may begin with, or contain, a
//    heartbeat: RecordCutter drops it at the boundary where it stands. A read
//    that timed out, or met the end of the stream, after some bytes arrived
//    returns those bytes; the time-out or the close shows at the next call.
//    A single byte is never returned as a count (it would read as the
//    heartbeat): after one byte and a time-out the read waits for a second.
//  - 0: the peer closed the connection (a lone byte before the close is
//    dropped with the session).
//  - -2: the time-out expired with nothing read.
//  - -1: any other error, or `capacity` below 5; the session is to end.
int REGZUR_Read(unsigned char* destino, const ACE_HANDLE* socket, int& resultado, const ACE_Time_Value* plazo,
                const char* nombre, bool sin_plazo, size_t capacity, QOL::qolLog* log);

// The read of a reader that holds the first bytes of an incomplete record (or
// header): whatever the socket holds, at least one byte and at most
// `capacity`, waiting without limit when `plazo` is null, else at most
// `plazo`. The bytes can only be that record's continuation, so no count is
// ambiguous, and the last bytes of a record never wait for the next one (a
// read of at least five would hold a record's last one to four bytes until
// the peer sent again). Returns the count of bytes now at `destino`, 0 when
// the peer closed the connection, -2 when the time-out expired with nothing
// read, -1 on any other error.
int read_rest_of_record(unsigned char* destino, const ACE_HANDLE* socket, const ACE_Time_Value* plazo, size_t capacity);
