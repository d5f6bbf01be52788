/*
 * Writes the agent's default settings into one section in a fixed order: the global table first,
 * then each row of kConnectionDefaults for connections 1 to 3, then the closing table. Every write
 * goes through DefaultsWriter, which looks the key up and stores the default only when the key
 * reads "0". The writer also remembers any failed store, so apply_defaults returns -1 only after
 * every step has run. IP_ZUR_n depends on this order, because it copies whatever the step for n -
 * 1 left in IP_ZUR_n-1.
 */
#include "agent/config/settings_defaults.h"

#include <string>

namespace config {

namespace {

struct Setting {
  const char* key;
  const char* value;
};

// Applied before any connection's defaults; CONEXIONES defaults to 3, the same count as
// kConnectionsWithDefaults.
constexpr Setting kGlobalDefaults[] = {
    {"DEBUG", "200"},
    {"TEST", "1"},
    {"VLOG", "10"},
    {"LOGBUF", "2"},
    {"STARTTIME", "08:00:00"},
    {"ENDTIME", "20:00:00"},
    {"TIMEOUT", "30"},
    {"ECHO_TEST", "0"},
    {"TIME_QUEUE", "30"},
    {"TRECONEXION", "3"},
    {"HOST_QUEUE_BUFFER_HIGH", "40960000"},
    {"HOST_QUEUE_BUFFER_LOW", "40480000"},
    {"TCP_NODELAY", "1"},
    {"TCP_KEEPALIVE", "1"},
    {"TCP_KEEPIDLE", "1"},
    {"TCP_KEEPINTVL", "1"},
    {"TCP_KEEPCNT", "5"},
    {"TCP_SNDBUF", "655350"},
    {"TCP_RCVBUF", "655350"},
    {"MAXT_ESPERA_CONEXION", "10"},
    {"CONEXIONES", "3"},
};

// Applied only after all three connections.
constexpr Setting kClosingDefaults[] = {
    {"DEBUG_COMM", "0"},
    {"TMAX", "100"},
    {"MMAX", "50000"},
};

// How one step of a connection's defaults names its key and finds its value.
enum class Rule {
  fixed,              // KEY_n takes `value`
  connection_number,  // KEY_n takes n
  max_messages,       // KEY_n takes "1000" for n = 2, `value` otherwise
  first_only,         // global KEY (no suffix) with `value`, done with connection 1 only
  central_address,    // IP_ZUR_n: the chain of central addresses
};

struct ConnectionStep {
  const char* key;
  Rule rule;
  const char* value;
};

// Each row is visited once per connection, n = 1..3, in this order. The first_only rows write ROL
// and IPSOURCE_1 only while n is 1, so those keys are looked up only among connection 1's keys.
constexpr ConnectionStep kConnectionDefaults[] = {
    {"CONEXION", Rule::connection_number, ""},
    {"CONEXION_MULT", Rule::fixed, "0"},
    {"COMTYPESOURCE", Rule::fixed, "0"},
    {"ROL", Rule::first_only, "MCAS"},
    {"ROLINTERNO", Rule::fixed, "G"},
    {"ENCODESOURCE", Rule::fixed, "EBCDIC"},
    {"TYPESOURCE", Rule::fixed, "0"},
    {"MSEG_DELAY_SOURCE", Rule::fixed, "1"},
    {"MAX_MSG_SOURCE", Rule::fixed, "10000"},
    {"TRECONEXION_SOURCE", Rule::fixed, "5"},
    {"TIME_QUEUE_SOURCE", Rule::fixed, "10"},
    {"TIMEOUT_LEC_SOURCE", Rule::fixed, "30"},
    {"TIMEOUT_ESC_SOURCE", Rule::fixed, "30"},
    {"COMTYPETARGET", Rule::fixed, "0"},
    {"ENCODETARGET", Rule::fixed, "EBCDIC"},
    {"TYPETARGET", Rule::fixed, "0"},
    {"MSEG_DELAY_TARGET", Rule::fixed, "1"},
    {"MAX_MSG_TARGET", Rule::max_messages, "10000"},
    {"TRECONEXION_TARGET", Rule::fixed, "5"},
    {"TIME_QUEUE_TARGET", Rule::fixed, "10"},
    {"TIMEOUT_LEC_TARGET", Rule::fixed, "30"},
    {"TIMEOUT_ESC_TARGET", Rule::fixed, "30"},
    {"IPSOURCE_1", Rule::first_only, "127.0.0.1"},
    {"IP_ZUR", Rule::central_address, ""},
    {"PORTTARGET", Rule::fixed, "5700"},
};

constexpr int kConnectionsWithDefaults = 3;

std::string numbered(const char* key, int n) { return std::string(key) + "_" + std::to_string(n); }

class DefaultsWriter {
 public:
  DefaultsWriter(Configuracion& cfg, const char* seccion) : cfg_(cfg), seccion_(seccion) {}

  // Sets `value` when `key` reads "0"; the value wins only in that case.
  void fill(const std::string& key, const std::string& value) {
    // A key written as "0" reads the same as a missing one, so a configured zero is replaced:
    // TEST=0 becomes 1. An empty value or "00" does not read "0" and is kept.
    if (cfg_.get(seccion_, key.c_str()) == "0") store(key, value);
  }

  // IP_ZUR_1 unset: all three addresses take the default central address.
  // IP_ZUR_n unset for n > 1: it takes the address of n - 1.
  void fill_central_address(int n) {
    const std::string key = numbered("IP_ZUR", n);
    if (cfg_.get(seccion_, key.c_str()) != "0") return;
    if (n == 1) {
      for (int i = 1; i <= kConnectionsWithDefaults; ++i) {
        store(numbered("IP_ZUR", i), ZUR_DEFAULT_CENTRAL_ADDRESS);
      }
    } else {
      store(key, cfg_.get(seccion_, numbered("IP_ZUR", n - 1).c_str()));
    }
  }

  int result() const { return failed_ ? -1 : 0; }

 private:
  void store(const std::string& key, const std::string& value) {
    // A failed set only marks the writer as failed; the later defaults are still tried.
    if (cfg_.set(seccion_, key.c_str(), value.c_str()) != 0) failed_ = true;
  }

  Configuracion& cfg_;
  const char* seccion_;
  bool failed_ = false;
};

}  // namespace

int apply_defaults(Configuracion& cfg, const char* seccion) {
  DefaultsWriter writer(cfg, seccion);
  for (const Setting& setting : kGlobalDefaults) writer.fill(setting.key, setting.value);
  for (int n = 1; n <= kConnectionsWithDefaults; ++n) {
    for (const ConnectionStep& step : kConnectionDefaults) {
      switch (step.rule) {
        case Rule::fixed:
          writer.fill(numbered(step.key, n), step.value);
          break;
        case Rule::connection_number:
          writer.fill(numbered(step.key, n), std::to_string(n));
          break;
        case Rule::max_messages:
          // MAX_MSG_TARGET_2 defaults to 1000, while connections 1 and 3 get 10000.
          writer.fill(numbered(step.key, n), n == 2 ? "1000" : step.value);
          break;
        case Rule::first_only:
          // Writes the key as it stands, with no "_n" suffix.
          if (n == 1) writer.fill(step.key, step.value);
          break;
        case Rule::central_address:
          writer.fill_central_address(n);
          break;
      }
    }
  }
  for (const Setting& setting : kClosingDefaults) writer.fill(setting.key, setting.value);
  return writer.result();
}

}  // namespace config
