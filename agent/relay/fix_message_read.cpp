/*
 * Reads exactly one FIX-type message or agent block per call. The fixed lead-in comes first and is
 * retried while the connection is quiet; then its length is checked; then the remainder is read
 * under a single deadline. Lead-in bytes from timed-out attempts are kept in place for the next
 * try. Each step writes a log_line at its own level, and REG_ReadFix both returns and stores the
 * same result.
 */
#include "agent/relay/fix_message_read.h"

#include <cerrno>

#include "agent/relay/record_layout.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "platform/sockets.h"
#include "qolLog.h"

namespace {

// The tab-led name follows `nombre` in each line, giving prefixes like "LF=\tREG_ReadFix>" that
// the tests match.
const char kFunctionName[] = "\tREG_ReadFix";

// Reads the 20-byte lead-in, attempt after attempt while the connection is
// quiet. Returns 20, 0 at a close, or the failed read's negative result.
long read_lead_in(unsigned char* destino, ACE_HANDLE conexion, const ACE_Time_Value* plazo, const char* nombre,
                  QOL::qolLog* log) {
  using record_layout::kFixLeadInSize;
  const int handle = static_cast<int>(conexion);
  size_t have = 0;
  long rc = 0;
  // Each attempt asks only for the lead-in bytes still missing, reading into destino + have.
  for (;;) {
    log_line(log, 200, "%s=%s>LEYENDO DEL [HANDLE=%d] RC=%d...\n", nombre, kFunctionName, handle, static_cast<int>(rc));
    size_t got = 0;
    rc = platform::receive_exact(conexion, destino + have, kFixLeadInSize - have, plazo, &got);
    // Bytes of an attempt that timed out stay in place for the next one.
    have += got;
    if (rc > 0) return kFixLeadInSize;
    if (rc == 0) {
      log_line(log, 0, "%s=%s=>desconexion\n", nombre, kFunctionName);
      return 0;
    }
    // Only time-out and would-block count as a quiet connection and lead to a retry. Any other
    // error ends the read with the negative rc.
    const platform::SocketError kind = platform::classify_socket_error(errno);
    if (kind != platform::SocketError::TimeOut && kind != platform::SocketError::WouldBlock) {
      log_line(log, 0, "%s=%s>ERROR RECIBIENDO HEADER RC=%d %s\n", nombre, kFunctionName, static_cast<int>(rc),
               texto_error_sistema().c_str());
      return rc;
    }
    log_line(log, 200, "%s=>TIMEOUT EN LECTURA ..REINTENTANDO\n", nombre);
    // errno is cleared so that a stale value is not classified after the next attempt.
    errno = 0;
  }
}

// Reads the rest of a message whose lead-in gave `total` bytes.
int read_remainder(unsigned char* destino, ACE_HANDLE conexion, int total, const ACE_Time_Value& plazo,
                   const char* nombre, QOL::qolLog* log) {
  using record_layout::kFixLeadInSize;
  const int wanted = total - kFixLeadInSize;
  log_line(log, 75, "%s=%s>LEYENDO DATOS [HANDLE=%d] [BYTES=%d]...\n", nombre, kFunctionName,
           static_cast<int>(conexion), wanted);
  // A 20-byte message is already whole after the lead-in. No second read is made, so bytes that
  // follow it stay on the socket.
  if (wanted == 0) return total;
  size_t got = 0;
  const long rc =
      platform::receive_exact(conexion, destino + kFixLeadInSize, static_cast<size_t>(wanted), &plazo, &got);
  // Any result other than the exact count is handed back as the failure, and a short read counts
  // as a failure too.
  if (rc == wanted) return total;
  log_line(log, 0, "%s=%s>ERROR RECIBIENDO DATOS RC=%d REQ=%d, %s\n", nombre, kFunctionName, static_cast<int>(rc),
           wanted, texto_error_sistema().c_str());
  return static_cast<int>(rc);
}

int message_length(const unsigned char* lead, const char* nombre, QOL::qolLog* log) {
  using namespace record_layout;
  const int total = fix_message_length(lead);
  // The unsigned comparison checks both bounds at once. A total of 19 gives 19 - 20 = -1, which
  // wraps to a huge value and is rejected; -1 from an unreadable length is rejected the same way.
  // 9994 gives 9974, above 9973, and is rejected; 20 gives 0 and is accepted.
  if (static_cast<unsigned>(total - kFixLeadInSize) > static_cast<unsigned>(kFixMaxMessage - kFixLeadInSize)) {
    log_line(log, 0, "%s=%s>ERROR LONGITUD (%d),(%d),(%d) INVALIDA\n", nombre, kFunctionName, total, kFixMinMessage,
             kFixMaxMessage);
    return -1;
  }
  log_line(log, 0, "largo %d", total);
  return total;
}

}  // namespace

int REG_ReadFix(unsigned char* destino, ACE_HANDLE conexion, const ACE_Time_Value* plazo_cabecera, int& es_bloque,
                int& resultado, const char* nombre, int timeout, QOL::qolLog* log) {
  using namespace record_layout;
  es_bloque = 0;
  // A non-positive TIMEOUT lets the remainder take only what has arrived.
  const ACE_Time_Value remainder_limit =
      timeout > 0 ? ACE_Time_Value(5 * static_cast<time_t>(timeout)) : ACE_Time_Value::zero;

  log_line(log, 75, "%s=%s>LEYENDO HEADER [HANDLE=%d] [BYTES=%d]...\n", nombre, kFunctionName,
           static_cast<int>(conexion), kFixLeadInSize);
  int result = static_cast<int>(read_lead_in(destino, conexion, plazo_cabecera, nombre, log));
  if (result == kFixLeadInSize) {
    if (log) {
      log_line(log, 75, "%s=%s>RECIBIDOS [HANDLE=%d] [BYTES=%d]...\n", nombre, kFunctionName,
               static_cast<int>(conexion), kFixLeadInSize);
      // The lead-in's bytes are dumped only when the log level is above 74.
      if (log->getNivel() > 74) log->volcar(75, 0, destino, kFixLeadInSize, 0);
    }
    const int total = message_length(destino, nombre, log);
    if (total < 0) {
      result = -1;
    } else {
      // The block flag comes from the lead-in's kind byte. It is set before the remainder is read
      // and stays set even if that read fails.
      es_bloque = destino[kKindOffset] == kBlockCompressed ? 1 : 0;
      result = read_remainder(destino, conexion, total, remainder_limit, nombre, log);
    }
  }

  log_line(log, 75, "%s=%s>TOTAL LEIDO [BYTES=%d]", nombre, kFunctionName, result);
  resultado = result;
  return result;
}
