/*
 * Turns Message values into single text lines and back, and packs service configuration and status
 * into message fields. encode_line writes the verb and then each field as key=value, with values
 * escaped by percent_encode. decode_line splits on single blanks and undoes the escaping, refusing
 * any line it cannot parse. Dependency lists and failure actions each become one '/'-joined value,
 * so put_config/take_config and put_status/take_status can carry them as ordinary fields.
 */
#include "platform/svcmgr/wire.h"

#include <cerrno>
#include <cstdlib>

namespace platform::svc {
namespace {

// Only printable ASCII other than '%' and '=' passes unencoded; blank, control bytes, DEL and
// every byte from 0x80 up are escaped.
bool plain_byte(unsigned char c) { return c > ' ' && c < 0x7f && c != '%' && c != '='; }

std::string percent_encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (plain_byte(c)) {
      out += static_cast<char>(c);
    } else {
      // An escaped byte becomes '%' and two uppercase hex digits, high nibble first: a blank
      // (0x20) gives "%20".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool percent_decode(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    // A '%' needs two characters after it: for "%4", i is 0 and i + 2 equals the size 2, so the
    // value is refused.
    if (i + 2 >= text.size()) return false;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool parse_u32(const std::string& text, uint32_t* value) {
  // Ten digits are the most a 32-bit value needs, so strtoull cannot overflow here; the digit
  // check also refuses the signs and leading blanks that strtoull would accept.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  // Ten digits can still exceed the range: "4294967295" passes, "4294967296" is refused. *value is
  // written only on success.
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

const std::string& Message::get(const std::string& key) const {
  static const std::string kEmpty;
  auto it = fields.find(key);
  return it == fields.end() ? kEmpty : it->second;
}

bool Message::get_u32(const std::string& key, uint32_t* value) const {
  auto it = fields.find(key);
  return it != fields.end() && parse_u32(it->second, value);
}

// Keys go out unencoded and in the map's sorted order, so a message always yields the same line,
// and a round trip needs keys free of blanks and '='.
std::string encode_line(const Message& m) {
  std::string line = m.verb;
  for (const auto& [key, value] : m.fields) {
    line += ' ';
    line += key;
    line += '=';
    line += percent_encode(value);
  }
  line += '\n';
  return line;
}

bool decode_line(const std::string& line, Message* m) {
  // The length check comes before the clearing, so an overlong line leaves *m untouched; after a
  // later failure *m holds what was parsed before the bad word.
  if (line.size() > kMaxLineBytes) return false;
  m->verb.clear();
  m->fields.clear();
  size_t pos = 0;
  while (pos <= line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    const std::string word = line.substr(pos, end - pos);
    pos = end + 1;
    if (word.empty()) {
      // An empty word at the very end comes from an empty line or one trailing blank: the loop
      // stops, so "QUERY " is accepted, while "" fails for lack of a verb.
      if (end == line.size()) break;
      return false;  // two blanks in a row, or a leading blank
    }
    if (m->verb.empty()) {
      if (word.find('=') != std::string::npos) return false;
      m->verb = word;
      continue;
    }
    const size_t eq = word.find('=');
    // A field needs a non-empty key before the first '='; a repeated key keeps its last value.
    if (eq == std::string::npos || eq == 0) return false;
    std::string value;
    if (!percent_decode(word.substr(eq + 1), &value)) return false;
    m->fields[word.substr(0, eq)] = value;
  }
  return !m->verb.empty();
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += '/';
    out += n;
  }
  return out;
}

std::vector<std::string> split_names(const std::string& text) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    // Empty segments are dropped, so "" gives no names and "A//B" gives A and B.
    if (end > pos) names.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return names;
}

std::string format_actions(const std::vector<FailureAction>& actions) {
  std::string out;
  for (const auto& a : actions) {
    if (!out.empty()) out += '/';
    out += a.kind == FailureAction::kRestart ? "restart/" : "none/";
    out += std::to_string(a.delay_ms);
  }
  return out;
}

bool parse_actions(const std::string& text, std::vector<FailureAction>* actions) {
  actions->clear();
  if (text.empty()) return true;
  std::vector<std::string> parts;
  size_t pos = 0;
  while (true) {
    const size_t end = text.find('/', pos);
    // Unlike split_names, empty parts are kept, so "/0" yields "" and "0", and a trailing '/'
    // leaves an odd count.
    parts.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  if (parts.size() % 2 != 0) return false;
  for (size_t i = 0; i < parts.size(); i += 2) {
    FailureAction a;
    std::string kind;
    // Kinds compare case-insensitively over ASCII letters; an empty kind reads as none.
    for (char c : parts[i]) kind += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (kind == "restart") {
      a.kind = FailureAction::kRestart;
    } else if (kind == "none" || kind.empty()) {
      a.kind = FailureAction::kNone;
    } else {
      return false;
    }
    if (!parse_u32(parts[i + 1], &a.delay_ms)) return false;
    actions->push_back(a);
  }
  return true;
}

void put_config(const ServiceConfig& c, Message* m) {
  m->set("name", c.name);
  m->set("display", c.display_name);
  m->set("path", c.binary_path);
  m->set_u32("start", c.start_type);
  m->set_u32("error", c.error_control);
  m->set("deps", join_names(c.dependencies));
  m->set_u32("reset", c.failure_actions.reset_period_s);
  m->set("actions", format_actions(c.failure_actions.actions));
  // Only a non-empty account is sent; take_config reads an absent one back as empty, so both cases
  // round-trip.
  if (!c.account.empty()) m->set("account", c.account);
}

bool take_config(const Message& m, ServiceConfig* c) {
  c->name = m.get("name");
  c->display_name = m.get("display");
  c->binary_path = m.get("path");
  c->dependencies = split_names(m.get("deps"));
  c->account = m.get("account");
  // The text fields are copied even when absent. Only the three numbers and the action list can
  // fail; the && chain stops at the first failure, leaving later fields unchanged.
  return m.get_u32("start", &c->start_type) && m.get_u32("error", &c->error_control) &&
         m.get_u32("reset", &c->failure_actions.reset_period_s) &&
         parse_actions(m.get("actions"), &c->failure_actions.actions);
}

void put_status(const ServiceStatus& s, Message* m) {
  m->set_u32("type", s.service_type);
  m->set_u32("state", s.state);
  m->set_u32("accepts", s.controls_accepted);
  m->set_u32("win32", s.win32_exit_code);
  m->set_u32("specific", s.service_exit_code);
  m->set_u32("checkpoint", s.check_point);
  m->set_u32("hint", s.wait_hint_ms);
  m->set_u32("pid", s.process_id);
}

bool take_status(const Message& m, ServiceStatus* s) {
  return m.get_u32("type", &s->service_type) && m.get_u32("state", &s->state) &&
         m.get_u32("accepts", &s->controls_accepted) && m.get_u32("win32", &s->win32_exit_code) &&
         m.get_u32("specific", &s->service_exit_code) && m.get_u32("checkpoint", &s->check_point) &&
         m.get_u32("hint", &s->wait_hint_ms) && m.get_u32("pid", &s->process_id);
}

}  // namespace platform::svc
