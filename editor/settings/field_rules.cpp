/*
 * Checks the text an operator typed into one settings field and produces either a normalised value
 * or the message to show after the text. check_field removes every blank first, then hands a
 * FieldCheck to the address check or to the numeric range check, chosen by the field's kind. Each
 * check fills in ok and value, or refuse clears ok and sets the message. Both checks read digits
 * through read_number, which caps how far a number grows so that long inputs cannot overflow.
 */
#include "editor/settings/field_rules.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace editor_settings {
namespace {

// Only ASCII '0' to '9' count, whatever the current locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole text of decimal digits, as a number; false for anything else or
// beyond `limit` (the digits are then only counted, never overflow).
bool read_number(std::string_view text, long limit, long* number) {
  // An empty text is refused, so both an empty field and an empty address group fail.
  if (text.empty()) return false;
  long value = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    // Once the value passes `limit` it stops growing, so the largest value kept is limit*10+9; for
    // limit 1000, "99999999" stops at 10009.
    if (value <= limit) value = value * 10 + (c - '0');
  }
  *number = value;
  return true;
}

// The text is left in place so that the caller can show text plus message.
FieldCheck refuse(FieldCheck check, const char* message) {
  check.ok = false;
  check.message = message;
  return check;
}

FieldCheck check_address(FieldCheck check) {
  std::vector<long> groups;
  std::size_t begin = 0;
  const std::string& text = check.text;
  for (;;) {
    // Each dot ends a group, and the last group runs to the end of the text, so "1.2.3." yields an
    // empty fourth group and is refused.
    const std::size_t dot = text.find('.', begin);
    const std::string_view group =
        std::string_view(text).substr(begin, dot == std::string::npos ? std::string::npos : dot - begin);
    long value = 0;
    // A limit of 1000 is enough because anything above 255 is refused anyway; leading zeros are
    // accepted, so "010" reads as 10.
    if (!read_number(group, 1000, &value) || value > 255) return refuse(check, " no es una IP válida");
    groups.push_back(value);
    if (dot == std::string::npos) break;
    begin = dot + 1;
  }
  // Groups that are each valid still fail here when there are three or five of them.
  if (groups.size() != 4) return refuse(check, " no es una IP válida");
  if (groups[0] < 1 || groups[0] > 223) return refuse(check, " el primer grupo debe ser de 1 to 223");
  char normalised[32];
  std::snprintf(normalised, sizeof normalised, "%ld.%ld.%ld.%ld", groups[0], groups[1], groups[2], groups[3]);
  check.ok = true;
  check.value = normalised;
  return check;
}

FieldCheck check_range(FieldCheck check, long low, long high, const char* range_message, const char* above_message) {
  long value = 0;
  // A sign or any other non-digit makes the text not a number; "-5000" gets the number message,
  // not the range message.
  if (!read_number(check.text, 1000000, &value)) return refuse(check, " no es un número válido");
  if (value < low) return refuse(check, range_message);
  // When no separate message is given for values above the range, the range message is used on
  // both sides.
  if (value > high) return refuse(check, above_message != nullptr ? above_message : range_message);
  check.ok = true;
  check.value = std::to_string(value);
  return check;
}

}  // namespace

std::string without_blanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(c);
  }
  return out;
}

std::string digits_and_dots(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_digit(c) || c == '.') out.push_back(c);
  }
  return out;
}

FieldCheck check_field(FieldKind kind, std::string_view text) {
  FieldCheck check;
  check.text = without_blanks(text);
  switch (kind) {
    case FieldKind::address:
      return check_address(check);
    case FieldKind::port:
      // A TCP port ends at 65535; a larger number would only fail when the
      // agent starts.
      return check_range(check, 1024, 65535, " el puerto debe ser mayor a 1023", " el puerto debe ser menor a 65536");
    case FieldKind::debug_level:
      return check_range(check, 200, 999, " el nivel debe ser mayor o igual que 200 y menor que 1.000", nullptr);
    case FieldKind::inactivity:
      return check_range(check, 0, 9, " la inactividad debe ser mayor o igual que 0 y menor que 10", nullptr);
  }
  // Reached only for a kind value outside the enumerators that the switch covers.
  return refuse(check, " no es un valor válido");
}

}  // namespace editor_settings
