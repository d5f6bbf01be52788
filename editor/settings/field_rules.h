#pragma once
// The checks the settings editor makes when the operator leaves a field:
// which texts each kind of field takes, the normalised form written back,
// and the message shown after the text when the check fails. Pure
// functions; the window calls them.
#include <string>
#include <string_view>

namespace editor_settings {

enum class FieldKind {
  address,      // MEIP1, MEIP2, MEIPS1
  port,         // the three central and the three local ports
  debug_level,  // MEDebug
  inactivity    // MEInactividad
};

struct FieldCheck {
  bool ok = false;
  std::string text;     // the field's text without its blanks
  std::string value;    // the normalised value, when ok
  std::string message;  // when not ok: what follows the text in the error box
};

// Checks a field's text (blanks are removed first).
FieldCheck check_field(FieldKind kind, std::string_view text);

// The text with every blank removed (what the masked fields hold).
std::string without_blanks(std::string_view text);
// The text with only its digits and dots kept (how addresses are compared and saved).
std::string digits_and_dots(std::string_view text);

}  // namespace editor_settings
