/*
 * Turns one configuration section into a Settings value. read_settings looks up each global key
 * through Reader, a thin wrapper that binds Configuracion lookups to one section. It then scans
 * every name in the section for connection-slot keys and builds one ConnectionSettings for each
 * slot number found, in ascending order. Settings::connection finds a slot in that sorted list by
 * binary search, or returns a slot holding only the defaults.
 */
#include "agent/config/settings.h"

#include <algorithm>
#include <climits>
#include <set>
#include <string_view>

#include "agent/config/Configuracion.h"

namespace {

// The keys of a connection slot, each followed by "_" and the slot's number.
constexpr std::string_view kConnectionKeys[] = {"ROL_", "ROLINTERNO_", "TYPESOURCE_", "PORTSOURCE_", "PORTTARGET_"};

// The slot number of a key written as one of kConnectionKeys followed by n
// in plain decimal (the only spelling a lookup of slot n finds); 0 otherwise.
int connection_number(std::string_view name) {
  // The rest of the name must be a decimal number that starts with 1-9 and stays within INT_MAX:
  // "ROL_12" gives 12, while "ROL_07", "ROL_0" and "ROL_1A" give 0.
  for (std::string_view prefix : kConnectionKeys) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view digits = name.substr(prefix.size());
    // digits is never empty here, because the name is longer than the prefix.
    if (digits[0] < '1' || digits[0] > '9') return 0;
    long long n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
      // Checking after each digit stops the loop before n could overflow long long.
      if (n > INT_MAX) return 0;
    }
    return static_cast<int>(n);
  }
  return 0;
}

std::string numbered(const char* key, int n) { return std::string(key) + "_" + std::to_string(n); }

class Reader {
 public:
  Reader(Configuracion& cfg, const char* section) : cfg_(cfg), section_(section) {}

  int number(const char* key) { return cfg_.get_int(section_, key); }
  std::string text(const char* key) { return cfg_.get(section_, key); }
  std::optional<std::string> text_if_present(const char* key) {
    const std::string value = cfg_.get(section_, key, true);
    // An empty answer is either an empty value or a missing key.
    if (value.empty() && cfg_.get(section_, key) == "0") return std::nullopt;
    return value;
  }

  ConnectionSettings connection(int n) {
    ConnectionSettings c;
    c.n = n;
    c.rol = text(numbered("ROL", n).c_str());
    c.rolinterno = text(numbered("ROLINTERNO", n).c_str());
    c.typesource_text = text(numbered("TYPESOURCE", n).c_str());
    c.typesource = number(numbered("TYPESOURCE", n).c_str());
    c.portsource = text(numbered("PORTSOURCE", n).c_str());
    c.porttarget = number(numbered("PORTTARGET", n).c_str());
    return c;
  }

 private:
  Configuracion& cfg_;
  const char* section_;
};

}  // namespace

ConnectionSettings Settings::connection(int n) const {
  const auto found = std::lower_bound(connections.begin(), connections.end(), n,
                                      [](const ConnectionSettings& c, int wanted) { return c.n < wanted; });
  // lower_bound relies on connections being sorted by n, which read_settings ensures by filling
  // them from a std::set.
  if (found != connections.end() && found->n == n) return *found;
  ConnectionSettings missing;
  missing.n = n;
  return missing;
}

Settings read_settings(Configuracion& cfg, const char* section) {
  Reader r(cfg, section);
  Settings s;
  s.section = section != nullptr ? section : "";
  s.debug = r.number("DEBUG");
  s.vlog = r.number("VLOG");
  s.logbuf = r.number("LOGBUF");
  const int test = r.number("TEST");
  // TEST minutes become seconds, computed in long long and capped at INT_MAX: TEST=2 gives 120,
  // and TEST=0 or a missing key gives 0.
  s.heartbeat_seconds = test >= 1 ? static_cast<int>(std::min<long long>(test * 60LL, INT_MAX)) : 0;
  s.starttime = time_of_day::seconds(r.text("STARTTIME").c_str(), time_of_day::kDefaultStart);
  s.endtime = time_of_day::seconds(r.text("ENDTIME").c_str(), time_of_day::kDefaultEnd);
  s.timeout = r.number("TIMEOUT");
  s.time_queue = r.number("TIME_QUEUE");
  s.treconexion = r.number("TRECONEXION");
  s.host_queue_buffer_high = r.number("HOST_QUEUE_BUFFER_HIGH");
  s.host_queue_buffer_low = r.number("HOST_QUEUE_BUFFER_LOW");

  s.tcp.sndbuf = r.text_if_present("TCP_SNDBUF");
  s.tcp.rcvbuf = r.text_if_present("TCP_RCVBUF");
  s.tcp.keepalive = r.text_if_present("TCP_KEEPALIVE");
  s.tcp.nodelay = r.text_if_present("TCP_NODELAY");
  s.tcp.keepidle = r.text_if_present("TCP_KEEPIDLE");
  s.tcp.keepintvl = r.text_if_present("TCP_KEEPINTVL");
  s.tcp.keepcnt = r.text_if_present("TCP_KEEPCNT");
  s.tcp.keepidle_seconds = r.number("TCP_KEEPIDLE");
  s.tcp.keepintvl_seconds = r.number("TCP_KEEPINTVL");
  s.tcp.keepcnt_probes = r.number("TCP_KEEPCNT");

  s.connection_count = r.number("CONEXIONES");
  s.rol = r.text("ROL");
  s.ipsource_1 = r.text("IPSOURCE_1");
  // IP_ZUR_1..3 go to ip_zur[0..2].
  for (int i = 0; i < Settings::kCentralAddresses; ++i) s.ip_zur[i] = r.text(numbered("IP_ZUR", i + 1).c_str());
  s.debug_comm = r.number("DEBUG_COMM");
  s.tmax = r.number("TMAX");
  s.mmax = r.number("MMAX");
  s.dependencies = r.text("DEPENDENCIAS");

  // The set drops duplicate slot numbers and sorts them, e.g. ROL_3, PORTSOURCE_1 and ROLINTERNO_3
  // give the slots 1 and 3.
  std::set<int> slots;
  for (const std::string& name : cfg.get_names(section)) {
    if (const int n = connection_number(name)) slots.insert(n);
  }
  s.connections.reserve(slots.size());
  for (int n : slots) s.connections.push_back(r.connection(n));
  return s;
}
