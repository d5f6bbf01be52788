#pragma once
// Applies the TCP settings of a configuration section to a connected socket:
// one named option, or the keep-alive times. Called by the host writers after
// connecting and by the local writers when a client's socket opens. Any thread
// may call them on its own socket; the shared option table is built once.
#include <ace/config-lite.h>

#include <optional>
#include <string>

struct TcpSettings;
namespace QOL {
class qolLog;
}

// Sets the option named `option_name` ("TCP_SNDBUF", "TCP_RCVBUF",
// "TCP_KEEPALIVE", "TCP_NODELAY"; "TCP_KEEPIDLE", "TCP_KEEPINTVL" and
// "TCP_KEEPCNT" set nothing here) to the leading digits of `valor`, the
// setting's text, and traces the value read back; `seccion` names where the
// setting came from in the trace. A missing or empty setting only reads and
// traces the value in force. An unknown name sets nothing and traces 0.
// Always returns 0; a set that fails leaves errno at the socket error (129 for
// an option the socket does not support). `log` may be null.
int SetTcpOption(ACE_HANDLE handle, const char* option_name, const std::optional<std::string>& valor,
                 const char* seccion, QOL::qolLog* log);

// Turns keep-alive on with TCP_KEEPIDLE and TCP_KEEPINTVL (seconds) and
// TCP_KEEPCNT (probes); a value of 0 or less keeps the system's own. Returns
// 0, or -1 after writing the failure on standard output.
int SetKeepaliveOptions(ACE_HANDLE handle, const TcpSettings& tcp, QOL::qolLog* log);
