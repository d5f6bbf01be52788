/*
 * Reads the plain record stream from a socket in one receive of whatever is waiting, at most the
 * caller's capacity, and turns the outcome into the count, 1, 0, -2 or -1 the readers expect.
 * REGZUR_Read asks for at least a 5-byte header, traces what the socket holds when the log level
 * allows, and keeps a lone byte from being returned. read_rest_of_record serves a reader already
 * inside a record and asks for one byte at least. Both take errno right after the receive and
 * classify it through is_read_timeout.
 */
#include "agent/relay/record_stream_read.h"

#include <cerrno>

#include "agent/relay/record_layout.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "platform/sockets.h"
#include "qolLog.h"

namespace {

const char kFunctionName[] = "\tREGZUR_Read";

// Time-out and would-block always mean retry; a connection time-out counts only when sin_plazo is
// set, otherwise it is an error.
bool is_read_timeout(int error, bool sin_plazo) {
  switch (platform::classify_socket_error(error)) {
    case platform::SocketError::TimeOut:
    case platform::SocketError::WouldBlock:
      return true;
    case platform::SocketError::ConnectionTimedOut:
      return sin_plazo;
    case platform::SocketError::Other:
      break;
  }
  return false;
}

// Stores the value in the out-parameter and returns it, so every exit keeps the two equal.
int finish(int value, int& resultado) {
  resultado = value;
  return value;
}

}  // namespace

int REGZUR_Read(unsigned char* destino, const ACE_HANDLE* socket, int& resultado, const ACE_Time_Value* plazo,
                const char* nombre, bool sin_plazo, size_t capacity, QOL::qolLog* log) {
  using record_layout::kHeaderSize;
  const ACE_HANDLE handle = *socket;
  errno = 0;

  // Room for less than a header is refused before any read, with errno set so the logged error
  // text names it.
  if (capacity < static_cast<size_t>(kHeaderSize)) {
    errno = ENOBUFS;
    log_line(log, 0, "%s=%s>ERROR RECIBIENDO HEADER RC=%d %s\n", nombre, kFunctionName, -1,
             texto_error_sistema().c_str());
    return finish(-1, resultado);
  }
  // What the socket holds is asked only for the trace: the read itself takes
  // everything there is, up to the capacity, in one receive.
  if (log && log->getNivel() >= 75) {
    int error = 0;
    const int waiting = platform::bytes_waiting(handle, &error);
    size_t wanted = kHeaderSize;
    if (waiting >= 0) {
      log_line(log, 400, "%s=%s>bytes por leer [%d] \n", nombre, kFunctionName, waiting);
      // The logged count matches what the receive is asked for: 95 waiting logs 95, nothing
      // waiting logs 5, and either is capped at capacity.
      if (waiting > kHeaderSize) wanted = static_cast<size_t>(waiting);
    }
    if (wanted > capacity) wanted = capacity;
    log_line(log, 75, "%s=%s>LEYENDO HEADER [HANDLE=%d] [BYTES=%d]...%s timeout\n", nombre, kFunctionName,
             static_cast<int>(handle), static_cast<int>(wanted), sin_plazo ? "sin" : "con");
    log_line(log, 200, "%s=%s>LEYENDO DEL [HANDLE=%d] RC=%d...\n", nombre, kFunctionName, static_cast<int>(handle), 0);
  }

  // At least 5 bytes: a one-byte count would be taken for the heartbeat
  // code, and no record is shorter than its header.
  const ACE_Time_Value* limit = sin_plazo ? nullptr : plazo;
  size_t got = 0;
  // got holds what arrived even when rc reports an error, which the single-byte check below relies
  // on.
  long rc = platform::receive_some(handle, destino, kHeaderSize, capacity, limit, &got);
  // Taken at once so the log calls below cannot change it.
  int read_error = rc < 0 ? errno : 0;

  if (rc < 0 && got == 1 && is_read_timeout(read_error, sin_plazo)) {
    // One byte is not reported on its own (it would read as the heartbeat
    // code); the rest of its record is on the way.
    size_t more = 0;
    // Waits without limit for exactly one more byte so the count reaches 2.
    rc = platform::receive_exact(handle, destino + 1, 1, nullptr, &more);
    got += more;
    read_error = rc < 0 ? errno : 0;
    // On success the total, 2, is returned rather than the one-byte rc.
    if (rc > 0) rc = static_cast<long>(got);
  }

  int value;
  // With two or more bytes in hand, a close or time-out is returned as a count and shows at the
  // next call. A lone byte before a close falls to the 0 branch and is dropped.
  if (rc > 0 || (got >= 2 && (rc == 0 || is_read_timeout(read_error, sin_plazo)))) {
    value = static_cast<int>(got);
    if (got >= static_cast<size_t>(kHeaderSize) && record_layout::is_heartbeat(destino)) {
      log_line(log, 75, "%s=>latido BEX ...\n", nombre);
      // Only a read of exactly the 5 heartbeat bytes gives 1; a heartbeat with more data keeps the
      // full count for the cutter.
      if (got == static_cast<size_t>(kHeaderSize)) value = 1;
    }
  } else if (rc == 0) {
    log_line(log, 200, "%s=%s=>desconexion\n", nombre, kFunctionName);
    value = 0;
  } else if (is_read_timeout(read_error, sin_plazo)) {
    log_line(log, 200, "%s=>TIMEOUT EN LECTURA ..REINTENTANDO\n", nombre);
    value = -2;
  } else {
    // Restored so texto_error_sistema reports the receive's error.
    errno = read_error;
    log_line(log, 0, "%s=%s>ERROR RECIBIENDO HEADER RC=%d %s\n", nombre, kFunctionName, static_cast<int>(rc),
             texto_error_sistema().c_str());
    value = static_cast<int>(rc);
  }

  log_line(log, 75, "%s=%s>RECIBIDOS [HANDLE=%d] [BYTES=%d]...\n", nombre, kFunctionName, static_cast<int>(handle),
           value > 0 ? static_cast<int>(got) : static_cast<int>(rc));
  return finish(value, resultado);
}

int read_rest_of_record(unsigned char* destino, const ACE_HANDLE* socket, const ACE_Time_Value* plazo,
                        size_t capacity) {
  const ACE_HANDLE handle = *socket;
  errno = 0;
  if (capacity == 0) {
    errno = ENOBUFS;
    return -1;
  }
  size_t got = 0;
  // One byte suffices, so a record's last bytes never wait for the next record.
  const long rc = platform::receive_some(handle, destino, 1, capacity, plazo, &got);
  if (rc > 0) return static_cast<int>(got);
  // A close after some bytes returns those bytes; the close shows at the next call.
  if (rc == 0) return got > 0 ? static_cast<int>(got) : 0;
  if (got > 0) return static_cast<int>(got);
  // With no deadline a connection time-out also counts as a time-out.
  return is_read_timeout(errno, plazo == nullptr) ? -2 : -1;
}
