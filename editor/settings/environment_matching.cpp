/*
 * Finds which predefined environment the editor's central addresses and ports belong to and logs
 * one comparison per environment. Addresses are compared through digits_and_dots on both sides and
 * ports through port_number, so blanks or leading zeros do not break a match.
 */
#include "editor/settings/environment_matching.h"

#include <string>

#include "editor/settings/field_rules.h"

namespace editor_settings {
namespace {

// A port field as a number; -1 (never a listed port) when it is not one.
long port_number(const std::string& text) {
  const std::string digits = without_blanks(text);
  // At most nine digits keeps std::stol within the range of any long; -1 never equals a port read
  // from the environments file, which is always 1 to 65535.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stol(digits);
}

}  // namespace

int find_matching_environment(const EditorValues& values, const std::vector<Environment>& environments,
                              EditorReport& report) {
  int match = -1;
  for (std::size_t i = 0; i < environments.size(); ++i) {
    const Environment& environment = environments[i];
    std::string text = "Comparando: ";
    text += values.first_address + "=" + environment.first_address + "\n";
    text += values.second_address + "=" + environment.second_address;
    for (int p = 0; p < 3; ++p) text += "\n" + values.central_ports[p] + "=" + std::to_string(environment.ports[p]);
    report.log(text);
    bool equal = digits_and_dots(values.first_address) == digits_and_dots(environment.first_address) &&
                 digits_and_dots(values.second_address) == digits_and_dots(environment.second_address);
    for (int p = 0; p < 3; ++p) equal = equal && port_number(values.central_ports[p]) == environment.ports[p];
    // No early exit: every environment is compared and logged, and a later match overwrites an
    // earlier one.
    if (equal) match = static_cast<int>(i);
  }
  return match;
}

}  // namespace editor_settings
