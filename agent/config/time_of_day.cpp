#include "agent/config/time_of_day.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "libqol-1.0/text_utils.h"

namespace time_of_day {
namespace {

// Results stay within this many seconds either way, so that the window's
// arithmetic (a day added or a moment subtracted) never overflows.
constexpr long long kLimit = 1000000000;

// A part read like atoi (blanks, a sign, then digits); its digits stop
// counting once the value is past the limit, so the sum cannot overflow.
long long part_value(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= kLimit; ++i)
    value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

}  // namespace

int seconds(const char* text, int fallback) {
  const auto parts = separar(text ? text : "", ':');
  if (parts.size() != 3) return fallback;
  const long long total = part_value(parts[0]) * 3600 + part_value(parts[1]) * 60 + part_value(parts[2]);
  return static_cast<int>(std::clamp(total, -kLimit, kLimit));
}

}  // namespace time_of_day
