#include "agent/relay/tcp_options.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "agent/config/settings.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "platform/sockets.h"
#include "qolLog.h"

namespace {

// Error number a set leaves for options the socket does not support.
constexpr int kUnsupportedOption = 129;

// Codes 3..5 are applied by SetKeepaliveOptions, never one by one.
enum OptionCode { kSendBuffer = 0, kReceiveBuffer, kKeepAlive, kKeepIdle, kKeepInterval, kKeepCount, kNoDelay };

// Built once by the first caller; `built` is set last, so later callers read
// the table without the lock.
const std::map<std::string, int>& option_table() {
  static std::mutex lock;
  static std::atomic<bool> built{false};
  static std::map<std::string, int> table;
  if (!built.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(lock);
    if (!built.load(std::memory_order_relaxed)) {
      table = {{"TCP_SNDBUF", kSendBuffer}, {"TCP_RCVBUF", kReceiveBuffer},   {"TCP_KEEPALIVE", kKeepAlive},
               {"TCP_KEEPIDLE", kKeepIdle}, {"TCP_KEEPINTVL", kKeepInterval}, {"TCP_KEEPCNT", kKeepCount},
               {"TCP_NODELAY", kNoDelay}};
      built.store(true, std::memory_order_release);
    }
  }
  return table;
}

// The socket option behind a code, or false for the codes that set nothing.
bool socket_option(int code, platform::SocketOption* option) {
  switch (code) {
    case kSendBuffer:
      *option = platform::SocketOption::SendBuffer;
      return true;
    case kReceiveBuffer:
      *option = platform::SocketOption::ReceiveBuffer;
      return true;
    case kKeepAlive:
      *option = platform::SocketOption::KeepAlive;
      return true;
    case kNoDelay:
      *option = platform::SocketOption::NoDelay;
      return true;
    default:
      return false;
  }
}

// Decimal digits up to the first other character, 0 when there are none.
int leading_number(const std::string& text) {
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

// The option's value in force, 0 when it cannot be read.
int read_back(ACE_HANDLE handle, platform::SocketOption option) {
  int value = 0;
  return platform::get_socket_option(handle, option, &value) == 0 ? value : 0;
}

}  // namespace

int SetTcpOption(ACE_HANDLE handle, const char* option_name, const std::optional<std::string>& setting,
                 const char* seccion, QOL::qolLog* log) {
  const std::string valor = setting.value_or("");
  log_line(log, 10, "SetTcpOption=>IDENT=%s, KEY=%s VALUE=%s\n", seccion, option_name, valor.c_str());

  const auto& table = option_table();
  const auto entry = table.find(option_name);
  platform::SocketOption option{};
  const bool settable = entry != table.end() && socket_option(entry->second, &option);

  int result = 0;
  if (valor.empty()) {
    if (settable) result = read_back(handle, option);
    log_line(log, 10, "SetTcpOption=>HANDLE=%d, OPCION=%s VALOR-ESTABLECIDO=%d\n", static_cast<int>(handle),
             option_name, result);
    return 0;
  }

  if (settable) {
    const int error = platform::set_socket_option(handle, option, leading_number(valor));
    if (error == 0) {
      result = read_back(handle, option);
    } else {
      errno = platform::is_unsupported_option_error(error) ? kUnsupportedOption : error;
      result = -1;
    }
  }
  log_line(log, 10, "SetTcpOption=>HANDLE=%d, OPCION=%s VALOR-REQUERIDO=%s VALOR-ESTABLECIDO=%d\n",
           static_cast<int>(handle), option_name, valor.c_str(), result);
  return 0;
}

int SetKeepaliveOptions(ACE_HANDLE handle, const TcpSettings& tcp, QOL::qolLog* log) {
  const int count = tcp.keepcnt_probes;
  const int interval = tcp.keepintvl_seconds;
  const int idle = tcp.keepidle_seconds;

  const int error = platform::set_keepalive(handle, idle, interval, count);
  const int rc = error == 0 ? 0 : -1;
  if (rc != 0) {
    // The failure line shows what is in force after it, in the units of the
    // keep-alive request (milliseconds).
    const int onoff = read_back(handle, platform::SocketOption::KeepAlive);
    const int time_ms = read_back(handle, platform::SocketOption::KeepIdle) * 1000;
    const int interval_ms = read_back(handle, platform::SocketOption::KeepInterval) * 1000;
    errno = error;
    std::printf("WSAioclt=>RC=%d, onoff=%d, keepalive_time=%d, keepalive_interval=%d %s\n", -1, onoff, time_ms,
                interval_ms, texto_error_sistema().c_str());
    std::fflush(stdout);
  }
  log_line(log, 10, "SetKeepaliveOptions=>HANDLE=%d, TCP_KEEPIDLE=%d, TCP_KEEPINTVL=%d, TCP_KEEPCNT=%d\n",
           static_cast<int>(handle), idle, interval, count);
  return rc;
}
