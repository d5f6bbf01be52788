/*
 * Implements Com_TCP's two transport hooks over the owner's socket. enviar_ writes one contiguous
 * piece with platform::send_exact, and send_parts_ writes several parts with a single
 * send_exact_gathered call. Both first store the per-call limit in the timeout member and reject a
 * missing socket or a negative length by setting errno. Any result other than the full length
 * becomes -1 with an error line at level 0, so Com::enviar never sees a partial count.
 */
#include <ace/SOCK_Stream.h>

#include <cerrno>
#include <string>

#include "Com.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "platform/socket_send.h"
#include "qolLog.h"

namespace QOL {

namespace {
constexpr int kTraceLevel = 75;
// Traced as the header size of every write; mode 1 sends no header bytes.
constexpr int kHeaderTrace = 6;
}  // namespace

Com_TCP::Com_TCP(int rol_, std::unique_ptr<ChannelCodecs> codecs_) : Com(rol_, std::move(codecs_)) {}

Com_TCP::~Com_TCP() = default;

int Com_TCP::enviar_(const char* data_bytes, int len, int seconds_count) {
  if (log) {
    log->escribir(kTraceLevel, "%s Com_TCP::enviar_(header=%d + len=%d)\n", nombre, kHeaderTrace, len);
  }
  // A seconds_count of 0 or below leaves ptimeout null, so send_exact waits as long as the peer
  // stalls. With 5, each stall is bounded by 5 seconds.
  timeout = ACE_Time_Value(seconds_count > 0 ? seconds_count : 0);
  ptimeout = seconds_count > 0 ? &timeout : nullptr;

  size_t sent = 0;
  long rc = -1;
  if (socket == nullptr) {
    errno = ENOTCONN;
  } else if (len < 0) {
    errno = EINVAL;
  } else {
    rc = platform::send_exact(socket->get_handle(), data_bytes, static_cast<size_t>(len), ptimeout, &sent);
  }
  // A null socket or a negative length leaves rc at -1, so it takes this path with the errno set
  // above (ENOTCONN or EINVAL), and that errno is the text of the error line.
  if (rc != len) {
    const std::string error = texto_error_sistema();
    log_line(log, 0, "%s Com_TCP::enviar_(error=%s)\n", nombre, error.c_str());
    return -1;
  }
  log_line(log, kTraceLevel, "%s Com_TCP::enviar_(enviados=%d)\n", nombre, len);
  return len;
}

int Com_TCP::send_parts_(const platform::ConstBuffer* parts, size_t count, int len, int seconds_count) {
  if (log) {
    log->escribir(kTraceLevel, "%s Com_TCP::enviar_(header=%d + len=%d)\n", nombre, kHeaderTrace, len);
  }
  timeout = ACE_Time_Value(seconds_count > 0 ? seconds_count : 0);
  ptimeout = seconds_count > 0 ? &timeout : nullptr;

  size_t sent = 0;
  long rc = -1;
  if (socket == nullptr) {
    errno = ENOTCONN;
  } else if (len < 0) {
    errno = EINVAL;
  } else {
    // The parts' sizes are not summed here: the caller's len must equal their total, or the rc !=
    // len check reports the write as failed.
    rc = platform::send_exact_gathered(socket->get_handle(), parts, count, ptimeout, &sent);
  }
  if (rc != len) {
    const std::string error = texto_error_sistema();
    log_line(log, 0, "%s Com_TCP::enviar_(error=%s)\n", nombre, error.c_str());
    return -1;
  }
  log_line(log, kTraceLevel, "%s Com_TCP::enviar_(enviados=%d)\n", nombre, len);
  return len;
}

}  // namespace QOL
