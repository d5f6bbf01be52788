#pragma once
// The agent's settings as typed values. The orchestrator reads them once from
// the configuration, after the defaults are in it, and hands them read-only
// to every task it builds; no task looks a setting up by name while it runs.
// Each field is named after the key it holds (in lower case) and keeps the
// reading of a plain lookup: numbers are the key's leading decimal digits (0
// when the key is missing), texts are the value as written ("0" when the key
// is missing), times are seconds since midnight.
// Immutable once read: any thread may read a shared Settings.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/config/time_of_day.h"

class Configuracion;

// The TCP settings applied to every connected socket. The texts are kept as
// written because the options are set from their digits and traced as text;
// a missing key (std::nullopt) sets nothing.
struct TcpSettings {
  std::optional<std::string> sndbuf;     // TCP_SNDBUF
  std::optional<std::string> rcvbuf;     // TCP_RCVBUF
  std::optional<std::string> keepalive;  // TCP_KEEPALIVE
  std::optional<std::string> nodelay;    // TCP_NODELAY
  std::optional<std::string> keepidle;   // TCP_KEEPIDLE
  std::optional<std::string> keepintvl;  // TCP_KEEPINTVL
  std::optional<std::string> keepcnt;    // TCP_KEEPCNT
  // The keep-alive times as numbers (0 when missing).
  int keepidle_seconds = 0;
  int keepintvl_seconds = 0;
  int keepcnt_probes = 0;
};

// The keys of one connection slot n (ROL_n, ROLINTERNO_n, ...).
struct ConnectionSettings {
  int n = 0;
  std::string rol = "0";              // ROL_n
  std::string rolinterno = "0";       // ROLINTERNO_n
  std::string typesource_text = "0";  // TYPESOURCE_n as written
  int typesource = 0;                 // TYPESOURCE_n
  std::string portsource = "0";       // PORTSOURCE_n: a port number or service name
  int porttarget = 0;                 // PORTTARGET_n

  // The slot works in the MCAS role: ROL_n is exactly "MCAS".
  bool mcas() const { return rol == "MCAS"; }
};

struct Settings {
  // IP_ZUR_1..3: the central addresses the host writers rotate over.
  static constexpr int kCentralAddresses = 3;

  std::string section = "ZURBEX";  // where the values were read; named in traces

  int debug = 0;   // DEBUG
  int vlog = 0;    // VLOG
  int logbuf = 0;  // LOGBUF
  // TEST in seconds: TEST minutes x 60 when TEST is 1 or more, else 0 (no heartbeat).
  int heartbeat_seconds = 0;
  int starttime = time_of_day::kDefaultStart;  // STARTTIME
  int endtime = time_of_day::kDefaultEnd;      // ENDTIME
  int timeout = 0;                             // TIMEOUT, seconds
  int time_queue = 0;                          // TIME_QUEUE, seconds
  int treconexion = 0;                         // TRECONEXION, seconds
  int host_queue_buffer_high = 0;              // HOST_QUEUE_BUFFER_HIGH, bytes
  int host_queue_buffer_low = 0;               // HOST_QUEUE_BUFFER_LOW, bytes
  TcpSettings tcp;
  int connection_count = 0;                                          // CONEXIONES
  std::string rol = "0";                                             // ROL
  std::string ipsource_1 = "0";                                      // IPSOURCE_1
  std::array<std::string, kCentralAddresses> ip_zur{"0", "0", "0"};  // IP_ZUR_1..3
  int debug_comm = 0;                                                // DEBUG_COMM
  int tmax = 0;                                                      // TMAX, milliseconds
  int mmax = 0;                                                      // MMAX, bytes
  std::string dependencies = "0";                                    // DEPENDENCIAS

  // Slot n's keys; a slot none of whose keys is configured reads as missing
  // keys do.
  ConnectionSettings connection(int n) const;

  // The slots that have at least one key configured, by ascending n.
  std::vector<ConnectionSettings> connections;
};

// Reads every setting of `section` (the store is only looked at, never
// changed). Run it after apply_defaults for the values the agent works with;
// before, it gives the values as the file has them.
Settings read_settings(Configuracion& cfg, const char* section);

// How tasks hold the settings they were built with.
using SharedSettings = std::shared_ptr<const Settings>;
