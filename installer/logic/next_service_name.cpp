/*
 * Builds the service name for a new instance from the names already listed. It takes the second
 * '_' piece of the last listed name, reads its leading digits, adds one and appends the result to
 * kServiceNamePrefix; an empty list gives 0. The number then rises until no trimmed, lowercased
 * listed name matches.
 */
#include "installer/logic/next_service_name.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace installer {
namespace {

std::string lower(std::string text) {
  // Passing the byte as unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The number a name piece stands for: its leading decimal digits; 0 when it
// has none.
long piece_number(const std::string& piece) {
  const std::string text = trim(piece);
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    // Stops before value * 10 + 9 could pass LONG_MAX, so a very long digit run gives the number
    // read so far.
    if (value > (LONG_MAX - 9) / 10) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    // Text without the separator still gives one piece, so pieces[0] below always exists.
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return pieces;
}

}  // namespace

NextServiceName next_service_name(const std::vector<std::string>& listed) {
  NextServiceName next;
  long number = 0;
  if (!listed.empty()) {
    const std::vector<std::string> pieces = split(listed.back(), '_');
    next.parts = static_cast<int>(pieces.size());
    // For "srvcZURBEX_5_viejo": parts 3, first_two "srvcZURBEX|5", number 6. The first piece is
    // never checked against the prefix, so "otroBEX" gives 0 + 1.
    next.first_two = pieces[0] + "|" + (pieces.size() > 1 ? pieces[1] : std::string());
    number = (pieces.size() > 1 ? piece_number(pieces[1]) : 0) + 1;
  }
  next.computed = kServiceNamePrefix + std::to_string(number);

  std::vector<std::string> taken;
  taken.reserve(listed.size());
  // Lowercased once, so "SRVCZURBEX_1" takes number 1.
  for (const auto& name : listed) taken.push_back(lower(trim(name)));
  auto is_taken = [&](long n) {
    return std::find(taken.begin(), taken.end(), lower(kServiceNamePrefix + std::to_string(n))) != taken.end();
  };
  // At most listed.size() numbers can be taken, so this ends.
  while (is_taken(number)) {
    next.was_taken = true;
    ++number;
  }
  next.name = kServiceNamePrefix + std::to_string(number);
  return next;
}

}  // namespace installer
