#pragma once
// The manager's wire and file format: one message per line,
// "VERB key=value key=value\n", values percent-encoded so that a line never
// holds a blank, '=', '%' or a control character inside a value.
// Plain values and pure functions: any thread.
#include <cstdint>
#include <map>
#include <string>

#include "platform/svcmgr/service_types.h"

namespace platform::svc {

// Longest line accepted by every reader of this format (the final '\n' excluded).
constexpr size_t kMaxLineBytes = 64 * 1024;

struct Message {
  std::string verb;
  std::map<std::string, std::string> fields;

  const std::string& get(const std::string& key) const;  // "" when absent
  bool has(const std::string& key) const { return fields.count(key) != 0; }
  // Decimal field; false when absent or not a number in range.
  bool get_u32(const std::string& key, uint32_t* value) const;
  void set(const std::string& key, const std::string& value) { fields[key] = value; }
  void set_u32(const std::string& key, uint32_t value) { fields[key] = std::to_string(value); }
};

// The line for `m`, ending in '\n'.
std::string encode_line(const Message& m);
// Parses one line (without its '\n'); false on malformed text.
bool decode_line(const std::string& line, Message* m);

// Dependencies travel as one value, names joined by '/'.
std::string join_names(const std::vector<std::string>& names);
std::vector<std::string> split_names(const std::string& text);

// Failure actions travel as "restart/1000/none/0/..." (the sc form).
std::string format_actions(const std::vector<FailureAction>& actions);
bool parse_actions(const std::string& text, std::vector<FailureAction>* actions);

// Configuration and status fields of a message, both ways.
void put_config(const ServiceConfig& c, Message* m);
bool take_config(const Message& m, ServiceConfig* c);
void put_status(const ServiceStatus& s, Message* m);
bool take_status(const Message& m, ServiceStatus* s);

}  // namespace platform::svc
