/*
 * Lists one section's settings as "  KEY=[value] " lines: a header, VERSION, the leading keys, a
 * block of connection keys for each n from 1 to CONEXIONES, then the closing keys. BoundedReport
 * keeps whole lines within one below the capacity. At the first line that does not fit, it ends
 * the text with the cut line and refuses the rest. build_settings_report stops reading keys from
 * the store once that happens.
 */
#include "agent/config/settings_report.h"

#include <utility>
#include <vector>

namespace config {

namespace {

constexpr const char* kLeadingKeys[] = {
    "TEST",       "DEBUG", "VLOG", "LOGBUF", "STARTTIME", "ENDTIME", "HOST_QUEUE_BUFFER_HIGH", "HOST_QUEUE_BUFFER_LOW",
    "CONEXIONES",
};

// Per-connection keys; those without a number suffix are the global ones that
// the report repeats in every connection's block.
struct ConnectionKey {
  const char* key;
  bool numbered;
};

// Sets the line order of every connection block. A numbered key gets "_n", so for n=2 PORTSOURCE
// becomes PORTSOURCE_2. IPSOURCE_1 and ROL are looked up as they stand, so each block prints the
// same line for them.
constexpr ConnectionKey kConnectionKeys[] = {
    {"CONEXION", true},
    {"CONEXION_MULT", true},
    {"COMTYPESOURCE", true},
    {"IPSOURCE_1", false},
    {"PORTSOURCE", true},
    {"ROL", false},
    {"ROLINTERNO", true},
    {"ENCODESOURCE", true},
    {"TYPESOURCE", true},
    {"MSEG_DELAY_SOURCE", true},
    {"MAX_MSG_SOURCE", true},
    {"TRECONEXION_SOURCE", true},
    {"TIME_QUEUE_SOURCE", true},
    {"TIMEOUT_LEC_SOURCE", true},
    {"TIMEOUT_ESC_SOURCE", true},
    {"COMTYPETARGET", true},
    {"IP_ZUR", true},
    {"PORTTARGET", true},
    {"ENCODETARGET", true},
    {"TYPETARGET", true},
    {"MSEG_DELAY_TARGET", true},
    {"MAX_MSG_TARGET", true},
    {"TRECONEXION_TARGET", true},
    {"TIME_QUEUE_TARGET", true},
    {"HOST_QUEUE_BUFFER_TARGET", true},
    {"TIMEOUT_LEC_TARGET", true},
    {"TIMEOUT_ESC_TARGET", true},
};

constexpr const char* kClosingKeys[] = {
    "TIME_OUT",   "MAXT_ESPERA_CONEXION", "TRECONEXION", "TIME_QUEUE",   "HOST_QUEUE_BUFFER", "TMAX",        "MMAX",
    "ENCRYPTBLK", "TCP_KEEPALIVE",        "TCP_NODELAY", "TCP_KEEPIDLE", "TCP_KEEPINTVL",     "TCP_KEEPCNT",
};

// Collects whole lines while they fit; once one does not, drops lines from the
// end until the cut line fits too, and refuses everything after.
class BoundedReport {
 public:
  explicit BoundedReport(std::size_t limit) : limit_(limit) {}

  // Once a line would pass the limit, lines are popped until the text plus the 28-character cut
  // line fits. With the limit at 7999 and 7990 characters kept, the text must shrink to at most
  // 7971. The cut line is then appended, and cut_ makes every later call a no-op, even for a line
  // that would fit.
  void add(const std::string& line) {
    if (cut_) return;
    if (text_.size() + line.size() <= limit_) {
      text_ += line;
      line_ends_.push_back(text_.size());
      return;
    }
    constexpr std::size_t cut_size = sizeof(kSettingsReportCutLine) - 1;
    while (!line_ends_.empty() && text_.size() + cut_size > limit_) {
      line_ends_.pop_back();
      text_.resize(line_ends_.empty() ? 0 : line_ends_.back());
    }
    text_ += kSettingsReportCutLine;
    cut_ = true;
  }

  void add_setting(const std::string& key, const std::string& value) { add("  " + key + "=[" + value + "] \n"); }

  bool cut() const { return cut_; }
  std::string take() { return std::move(text_); }

 private:
  std::size_t limit_;
  std::string text_;
  std::vector<std::size_t> line_ends_;
  bool cut_ = false;
};

}  // namespace

std::string build_settings_report(Configuracion& cfg, const char* seccion, const std::string& version) {
  // One below the capacity leaves room for the terminator, so the report is at most 7999
  // characters.
  BoundedReport report(kSettingsReportCapacity - 1);
  const std::string section = seccion != nullptr ? seccion : "";
  report.add("PARAMETROS [" + section + "] \n");
  report.add_setting("VERSION", version);
  const auto add_key = [&](const std::string& key) {
    if (!report.cut()) report.add_setting(key, cfg.get(seccion, key.c_str()));
  };

  for (const char* key : kLeadingKeys) add_key(key);
  // Zero or a negative count skips the connection blocks entirely.
  const int connections = cfg.get_int(seccion, "CONEXIONES");
  // A large CONEXIONES stops at the cut instead of looking up keys that cannot be shown.
  for (int n = 1; n <= connections && !report.cut(); ++n) {
    for (const ConnectionKey& entry : kConnectionKeys) {
      add_key(entry.numbered ? std::string(entry.key) + "_" + std::to_string(n) : entry.key);
    }
  }
  for (const char* key : kClosingKeys) add_key(key);
  return report.take();
}

}  // namespace config
