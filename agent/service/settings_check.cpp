/*
 * Checks an instance's ZURBEX.cfg the way the agent would read it and lists what it finds, with
 * line numbers. read_keys goes through the text with the agent's line syntax, keeping only the
 * keys of [ZURBEX] with their lines and noting load failures and other sections. check loads the
 * same text into a Configuracion, applies the defaults and builds the settings report. Only when
 * both readings succeed does Checker compare each key in the file, and the effective values the
 * agent would use, against the known keys and a set of consistency rules. The findings are sorted
 * with errors first, then by line, and format writes them after the report together with their
 * counts.
 */
#include "agent/service/settings_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "agent/config/Configuracion.h"
#include "agent/config/config_syntax.h"
#include "agent/config/secrets_file.h"
#include "agent/config/settings_defaults.h"
#include "agent/config/settings_report.h"
#include "agent/config/time_of_day.h"
#include "agent/relay/working_hours.h"

namespace service::settings_check {

namespace {

constexpr char kSection[] = "ZURBEX";
constexpr char kConfigFile[] = "ZURBEX.cfg";
constexpr char kKeyFile[] = "ZURBEX.key";
// IP_ZUR_1 to IP_ZUR_3 are known; IP_ZUR_4 counts as an unknown key.
constexpr int kCentralAddresses = 3;

// How the agent reads a key's value.
enum class Form { Text, Number, Time };

// form picks which value test check_value applies to the key.
struct Known {
  const char* name;
  Form form;
};

// Keys without a connection number.
constexpr Known kGlobalKeys[] = {
    {"DEBUG", Form::Number},
    {"TEST", Form::Number},
    {"VLOG", Form::Number},
    {"LOGBUF", Form::Number},
    {"STARTTIME", Form::Time},
    {"ENDTIME", Form::Time},
    {"TIMEOUT", Form::Number},
    {"ECHO_TEST", Form::Number},
    {"TIME_QUEUE", Form::Number},
    {"TRECONEXION", Form::Number},
    {"HOST_QUEUE_BUFFER_HIGH", Form::Number},
    {"HOST_QUEUE_BUFFER_LOW", Form::Number},
    {"TCP_NODELAY", Form::Number},
    {"TCP_KEEPALIVE", Form::Number},
    {"TCP_KEEPIDLE", Form::Number},
    {"TCP_KEEPINTVL", Form::Number},
    {"TCP_KEEPCNT", Form::Number},
    {"TCP_SNDBUF", Form::Number},
    {"TCP_RCVBUF", Form::Number},
    {"MAXT_ESPERA_CONEXION", Form::Number},
    {"CONEXIONES", Form::Number},
    {"ROL", Form::Text},
    {"IPSOURCE_1", Form::Text},
    {"DEBUG_COMM", Form::Number},
    {"TMAX", Form::Number},
    {"MMAX", Form::Number},
    {"TIME_OUT", Form::Text},
    {"HOST_QUEUE_BUFFER", Form::Text},
    {"ENCRYPTBLK", Form::Text},
    {"DEPENDENCIAS", Form::Text},
    // Written or read by the settings editor only.
    {"CFGVER", Form::Text},
    {"IP_AS_1", Form::Text},
    {"IP_AS_2", Form::Text},
    {"IPTARGET_1", Form::Text},
    {"IPTARGET_2", Form::Text},
};

// Keys of connection slot n, written KEY_n.
constexpr Known kSlotKeys[] = {
    {"CONEXION", Form::Number},           {"CONEXION_MULT", Form::Number},
    {"COMTYPESOURCE", Form::Number},      {"ROL", Form::Text},
    {"ROLINTERNO", Form::Text},           {"ENCODESOURCE", Form::Text},
    {"TYPESOURCE", Form::Number},         {"MSEG_DELAY_SOURCE", Form::Number},
    {"MAX_MSG_SOURCE", Form::Number},     {"TRECONEXION_SOURCE", Form::Number},
    {"TIME_QUEUE_SOURCE", Form::Number},  {"TIMEOUT_LEC_SOURCE", Form::Number},
    {"TIMEOUT_ESC_SOURCE", Form::Number}, {"PORTSOURCE", Form::Number},
    {"COMTYPETARGET", Form::Number},      {"ENCODETARGET", Form::Text},
    {"TYPETARGET", Form::Number},         {"MSEG_DELAY_TARGET", Form::Number},
    {"MAX_MSG_TARGET", Form::Number},     {"TRECONEXION_TARGET", Form::Number},
    {"TIME_QUEUE_TARGET", Form::Number},  {"TIMEOUT_LEC_TARGET", Form::Number},
    {"TIMEOUT_ESC_TARGET", Form::Number}, {"HOST_QUEUE_BUFFER_TARGET", Form::Text},
    {"PORTTARGET", Form::Number},
};

// One key line of the section the agent reads, as the file last gave it.
struct Entry {
  std::string value;
  // 0 means no line; format then leaves out the "line N:" prefix.
  unsigned line = 0;
};

struct FileKeys {
  // A key given twice keeps the later value and line, which is the one the check reports.
  std::map<std::string, Entry> keys;  // section ZURBEX only
  std::vector<Finding> findings;      // load failures and other sections
  bool loaded = false;
};

// For example, ("PORTSOURCE", 2) gives "PORTSOURCE_2".
std::string slot_key(const char* key, int n) { return std::string(key) + "_" + std::to_string(n); }

// Splits "KEY_n" into KEY and n (n > 0); false when there is no such suffix.
bool split_slot(const std::string& name, std::string& key, int& n) {
  // The last underscore splits the name, so "TIMEOUT_LEC_SOURCE_2" gives TIMEOUT_LEC_SOURCE and 2,
  // while "HOST_QUEUE_BUFFER_HIGH" and "IP_ZUR_0" are not slot keys; at most six digits are
  // accepted so that atoi stays within int.
  const size_t underscore = name.rfind('_');
  if (underscore == std::string::npos || underscore + 1 == name.size()) return false;
  const std::string digits = name.substr(underscore + 1);
  if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  key = name.substr(0, underscore);
  n = std::atoi(digits.c_str());
  return n > 0;
}

const Known* find_slot_key(const std::string& key) {
  for (const Known& k : kSlotKeys) {
    if (key == k.name) return &k;
  }
  return nullptr;
}

// The global table is searched first, so "IPSOURCE_1" is known while "IPSOURCE_2" is unknown,
// since IPSOURCE is not a slot key. Every valid IP_ZUR_n shares one entry, whose name is never
// shown.
const Known* find_global_key(const std::string& name) {
  for (const Known& k : kGlobalKeys) {
    if (name == k.name) return &k;
  }
  if (name.rfind("IP_ZUR_", 0) == 0) {
    static const Known central{"IP_ZUR_n", Form::Text};
    std::string key;
    int n = 0;
    if (split_slot(name, key, n) && key == "IP_ZUR" && n <= kCentralAddresses) return &central;
  }
  return nullptr;
}

// A Levenshtein distance kept in a single row, where diagonal holds the previous row's value at
// j-1; for example, "DEBUG" against "DEBGU" gives 2.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known key closest to an unknown one, or "" when none is close.
std::string nearest_key(const std::string& name) {
  std::vector<std::string> candidates;
  for (const Known& k : kGlobalKeys) candidates.push_back(k.name);
  for (int n = 1; n <= kCentralAddresses; ++n) candidates.push_back(slot_key("IP_ZUR", n));
  std::string key;
  int n = 0;
  // The unknown name's own slot number is used, so "PORTSORCE_2" is compared with "PORTSOURCE_2";
  // a name without one is compared with slot 1's keys.
  const int suffix = split_slot(name, key, n) ? n : 1;
  for (const Known& k : kSlotKeys) candidates.push_back(slot_key(k.name, suffix));
  std::string best;
  // Because the comparison is strict, a tie keeps the earlier candidate, and global keys come
  // before slot keys.
  size_t best_distance = 3;  // further than two edits is no longer a slip
  for (const std::string& c : candidates) {
    const size_t d = edit_distance(name, c);
    if (d < best_distance) {
      best_distance = d;
      best = c;
    }
  }
  return best;
}

// Reads the text line by line with the agent's own line syntax.
FileKeys read_keys(config_syntax::ChunkReader& reader) {
  FileKeys out;
  out.loaded = true;
  std::string chunk, section;
  bool in_section = false;
  std::set<std::string> other_sections;
  unsigned line = 0;
  bool line_open = false;  // the previous chunk did not end its line
  while (reader.next(chunk)) {
    // The count moves on only when the previous chunk ended its line, so a line that arrives in
    // several chunks is counted once.
    if (!line_open) ++line;
    line_open = chunk.empty() || chunk.back() != '\n';
    const config_syntax::Line l = config_syntax::classify_line(chunk);
    auto fail = [&](const std::string& problem) {
      // Only the first failure becomes a finding; later ones just keep loaded false.
      if (out.loaded) out.findings.push_back({Severity::Error, line, problem + ": the agent would not start"});
      out.loaded = false;
    };
    switch (l.kind) {
      case config_syntax::LineKind::skip:
        break;
      case config_syntax::LineKind::error:
        fail(l.problem);
        break;
      case config_syntax::LineKind::section:
        // A section whose name cannot be stored is still made the current section after the
        // failure is recorded.
        if (!config_syntax::is_valid_name(l.name)) fail("section name [" + l.name + "] cannot be stored");
        section = l.name;
        in_section = true;
        // The set makes each other section warn once, however often it appears.
        if (section != kSection && other_sections.insert(section).second) {
          out.findings.push_back(
              {Severity::Warning, line, "section [" + section + "] is not read by the agent (only [ZURBEX] is)"});
        }
        break;
      case config_syntax::LineKind::key:
        if (!in_section) {
          fail(l.name + ": a key before the first section header");
        } else if (!config_syntax::is_valid_name(l.name)) {
          fail("key name '" + l.name + "' cannot be stored");
        } else if (section == kSection) {
          // Keys of other sections are dropped without any finding.
          out.keys[l.name] = Entry{l.value, line};
        }
        break;
    }
  }
  if (reader.failed()) {
    out.findings.push_back({Severity::Error, 0, "read error: the agent would not start"});
    out.loaded = false;
  }
  return out;
}

// True for an optional sign and decimal digits only.
bool is_number(const std::string& value) {
  // A sign alone or an empty value is not a number, because at least one digit must follow the
  // sign.
  const size_t start = !value.empty() && (value[0] == '-' || value[0] == '+') ? 1 : 0;
  return value.size() > start && value.find_first_not_of("0123456789", start) == std::string::npos;
}

// "hh:mm:ss" with hours 00-23 and minutes and seconds 00-59.
bool is_time(const std::string& value) {
  // "7:00:00" fails on its length and "24:00:00" fails on its range.
  if (value.size() != 8 || value[2] != ':' || value[5] != ':') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7}) {
    if (value[i] < '0' || value[i] > '9') return false;
  }
  return std::atoi(value.substr(0, 2).c_str()) < 24 && std::atoi(value.substr(3, 2).c_str()) < 60 &&
         std::atoi(value.substr(6, 2).c_str()) < 60;
}

std::string clock_text(int seconds) {
  char text[16];
  // For example, 3661 gives "01:01:01".
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

class Checker {
 public:
  // Checker only holds references, so the file keys, the configuration and the result must outlive
  // run.
  Checker(const FileKeys& file, Configuracion& effective, Result& result)
      : file_(file), cfg_(effective), result_(result) {}

  void run(const std::string& bin_dir) {
    // The effective CONEXIONES decides which slot keys count as read and how many slots
    // check_slots walks.
    const int slots = cfg_.get_int(kSection, "CONEXIONES");
    check_each_key(slots);
    check_window();
    check_water_marks();
    check_listen_address();
    check_slots(slots, bin_dir);
  }

 private:
  // 0 when the key is not in the file, meaning its value came from the defaults.
  unsigned line_of(const std::string& key) const {
    const auto it = file_.keys.find(key);
    return it == file_.keys.end() ? 0 : it->second.line;
  }
  // The value after loading and defaults, not the text written in the file.
  std::string effective(const std::string& key) { return cfg_.get(kSection, key.c_str()); }
  void add(Severity s, unsigned line, const std::string& text) { result_.findings.push_back({s, line, text}); }

  void check_each_key(int slots) {
    for (const auto& [name, entry] : file_.keys) {
      const Known* known = find_global_key(name);
      std::string key;
      int n = 0;
      if (!known && split_slot(name, key, n)) {
        known = find_slot_key(key);
        // A slot key numbered above CONEXIONES gets this warning only; its value is not checked.
        if (known && n > slots) {
          add(Severity::Warning, entry.line,
              name + ": slot " + std::to_string(n) + " is beyond CONEXIONES=" + std::to_string(slots) +
                  ", so this key is never read");
          continue;
        }
      }
      if (!known) {
        const std::string near = nearest_key(name);
        add(Severity::Warning, entry.line,
            name + ": unknown key, ignored" + (near.empty() ? "" : "; did you mean " + near + "?"));
        continue;
      }
      check_value(name, entry, *known);
    }
  }

  void check_value(const std::string& name, const Entry& entry, const Known& known) {
    const std::string now = effective(name);
    // "0" is tested first and ends the check: when the effective value differs, the 0 stood for a
    // default and the form test would not apply.
    if (entry.value == "0" && now != "0") {
      add(Severity::Warning, entry.line, name + "=0 selects the default " + now);
      return;
    }
    if (known.form == Form::Number && !is_number(entry.value)) {
      add(Severity::Warning, entry.line,
          name + "=" + entry.value + " is not a number: the agent reads " + std::to_string(std::atoi(now.c_str())));
    } else if (known.form == Form::Time && !is_time(entry.value)) {
      const bool start = name == "STARTTIME";
      // The message shows the time the agent would use; "(the fallback)" is added when the text,
      // parsed with -1 as fallback, gives no time of its own.
      const int fallback = start ? time_of_day::kDefaultStart : time_of_day::kDefaultEnd;
      const int seconds = time_of_day::seconds(entry.value.c_str(), fallback);
      add(Severity::Warning, entry.line,
          name + "=" + entry.value + " is not hh:mm:ss: the agent reads " + clock_text(seconds) +
              (time_of_day::seconds(entry.value.c_str(), -1) < 0 ? " (the fallback)" : ""));
    }
  }

  void check_window() {
    const std::string start = effective("STARTTIME");
    const std::string end = effective("ENDTIME");
    const relay::WorkingHours window{time_of_day::seconds(start.c_str(), time_of_day::kDefaultStart),
                                     time_of_day::seconds(end.c_str(), time_of_day::kDefaultEnd)};
    const unsigned line = std::max(line_of("STARTTIME"), line_of("ENDTIME"));
    // For example, STARTTIME 22:00:00 and ENDTIME 06:00:00 is reported as a night window, not as
    // an error.
    if (window.start == window.finish) {
      add(Severity::Warning, line,
          "STARTTIME equals ENDTIME (" + clock_text(window.start) + "): the agent works one second a day");
    } else if (window.start > window.finish) {
      add(Severity::Warning, line,
          "night window: the agent works from " + clock_text(window.start) + " across midnight to " +
              clock_text(window.finish));
    }
  }

  void check_water_marks() {
    const long long high = std::atoll(effective("HOST_QUEUE_BUFFER_HIGH").c_str());
    const long long low = std::atoll(effective("HOST_QUEUE_BUFFER_LOW").c_str());
    // A low mark equal to the high one is also warned about.
    if (low >= high) {
      add(Severity::Warning, std::max(line_of("HOST_QUEUE_BUFFER_LOW"), line_of("HOST_QUEUE_BUFFER_HIGH")),
          "HOST_QUEUE_BUFFER_LOW=" + std::to_string(low) +
              " is not below HOST_QUEUE_BUFFER_HIGH=" + std::to_string(high));
    }
  }

  // The client port carries no login: anyone who reaches it speaks for the
  // member. Listening beyond this machine is worth a second look.
  void check_listen_address() {
    const std::string address = effective("IPSOURCE_1");
    // Only a "127." prefix or "localhost" counts as loopback; any other effective value, an empty
    // one included, warns.
    if (address.rfind("127.", 0) == 0 || address == "localhost") return;
    add(Severity::Warning, line_of("IPSOURCE_1"),
        "IPSOURCE_1=" + address + " is not a loopback address: clients on other machines can reach the client ports");
  }

  void check_port(const std::string& key) {
    const std::string value = effective(key);
    const long long port = std::atoll(value.c_str());
    // The text goes through atoll, so a non-numeric value reads as 0 and fails the range, as does
    // 70000.
    if (port < 1 || port > 65535) {
      add(Severity::Error, line_of(key), key + "=" + value + ": a port must be 1 to 65535");
    }
  }

  void check_slots(int slots, const std::string& bin_dir) {
    std::map<long long, std::string> listening;
    bool secrets_needed = false;
    for (int n = 1; n <= slots; ++n) {
      const std::string internal = effective(slot_key("ROLINTERNO", n));
      const int type = cfg_.get_int(kSection, slot_key("TYPESOURCE", n).c_str());
      // Only slots whose ROLINTERNO starts with G and whose TYPESOURCE is 0 or 1 are checked; any
      // other slot is skipped entirely, PORTTARGET and ROL included.
      if (internal.empty() || internal[0] != 'G' || (type != 0 && type != 1)) continue;
      const std::string source = slot_key("PORTSOURCE", n);
      // The effective text "0" counts as an unset port and gives an error with no line.
      if (effective(source) == "0") {
        add(Severity::Error, 0, "slot " + std::to_string(n) + " is built but has no " + source);
      } else {
        check_port(source);
        const long long port = std::atoll(effective(source).c_str());
        // Duplicates are found by number: if PORTSOURCE_1 and PORTSOURCE_2 are both 5000, the
        // second is reported as already used by PORTSOURCE_1.
        const auto [it, fresh] = listening.emplace(port, source);
        if (!fresh) {
          add(Severity::Error, line_of(source),
              source + "=" + std::to_string(port) + ": port already used by " + it->second);
        }
      }
      check_port(slot_key("PORTTARGET", n));
      if (effective(slot_key("ROL", n)) == "MCAS") secrets_needed = true;
    }
    check_secrets(bin_dir, secrets_needed);
  }

  // The secrets file: open to others is an error whenever it exists; missing
  // or unusable only matters to MCAS slots, which cipher with it.
  void check_secrets(const std::string& bin_dir, bool needed) {
    const std::string path = bin_dir + "/" + kKeyFile;
    struct stat st {};
    // If stat fails, for example because the file is missing, the mode check is skipped. Any group
    // or other permission bit, as in 0644, is an error and ends the check, so the file is not
    // read.
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      add(Severity::Error, 0,
          path + " is open to group or others (mode " + mode + "): the agent refuses it; chmod 600 it");
      return;
    }
    if (!needed) return;
    Secrets secrets;
    std::string reason;
    // read_secrets_file is consulted only when a checked slot has ROL MCAS; a nonzero result is an
    // error carrying the reason it gives.
    if (read_secrets_file(bin_dir.c_str(), secrets, &reason) != 0) {
      add(Severity::Error, 0, "an MCAS slot needs usable secrets: " + reason);
    }
  }

  const FileKeys& file_;
  Configuracion& cfg_;
  Result& result_;
};

}  // namespace

// Counted on each call; warnings() counts every finding that is not an error.
int Result::errors() const {
  return static_cast<int>(
      std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::Error; }));
}

int Result::warnings() const { return static_cast<int>(findings.size()) - errors(); }

namespace {

// `file` read from the text that `load` puts into a Configuracion the way the
// agent loads it (0 on success).
template <typename Load>
Result check(const FileKeys& file, Load load, const std::string& bin_dir, const std::string& version) {
  Result result;
  // The line reader's findings come first; Checker appends its own after them.
  result.findings = file.findings;
  Configuracion cfg;
  // The agent's own load decides; its verdict and the line reader's agree.
  result.loaded = load(cfg) == 0 && file.loaded;
  // Defaults are applied even after a failed load, so the settings report is still built.
  if (cfg.crea_seccion(kSection) != 0 || config::apply_defaults(cfg, kSection) != 0) {
    result.findings.push_back({Severity::Error, 0, "the defaults could not be applied"});
    return result;
  }
  result.report = config::build_settings_report(cfg, kSection, version);
  // A file the agent would refuse is checked no further: what it holds past
  // the failing line never reaches the agent.
  if (result.loaded) Checker(file, cfg, result).run(bin_dir);
  std::stable_sort(result.findings.begin(), result.findings.end(), [](const Finding& a, const Finding& b) {
    if (a.severity != b.severity) return a.severity == Severity::Error;
    return a.line < b.line;
  });
  return result;
}

}  // namespace

Result check_instance(const std::string& bin_dir, const std::string& version) {
  const std::string path = bin_dir + "/" + kConfigFile;
  auto reader = config_syntax::FileChunkReader::open(path);
  if (!reader) {
    Result result;
    // A file that cannot be opened yields a single error with the system's reason, and no report.
    result.findings.push_back({Severity::Error, 0, "cannot read " + path + ": " + std::strerror(errno)});
    return result;
  }
  const FileKeys file = read_keys(*reader);
  // The file is read twice, once by the line reader and once by Configuracion from bin_dir, and
  // the two verdicts are combined in check.
  return check(
      file, [&](Configuracion& cfg) { return cfg.load(kConfigFile, bin_dir.c_str()); }, bin_dir, version);
}

// The same checks on text held in memory; bin_dir is still used for the secrets file.
Result check_text(const std::string& text, const std::string& bin_dir, const std::string& version) {
  config_syntax::TextChunkReader reader(text);
  const FileKeys file = read_keys(reader);
  return check(
      file, [&](Configuracion& cfg) { return cfg.load_text(text); }, bin_dir, version);
}

std::string format(const Result& r) {
  std::string text = r.report;
  for (const Finding& f : r.findings) {
    text += f.severity == Severity::Error ? "error: " : "warning: ";
    if (f.line > 0) text += "line " + std::to_string(f.line) + ": ";
    text += f.text + "\n";
  }
  const int errors = r.errors(), warnings = r.warnings();
  // For example, one error and two warnings end the text with "1 error, 2 warnings".
  text += std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") + std::to_string(warnings) +
          (warnings == 1 ? " warning\n" : " warnings\n");
  return text;
}

}  // namespace service::settings_check
