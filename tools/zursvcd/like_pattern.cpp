#include "tools/zursvcd/like_pattern.h"

#include <cctype>

namespace zursvcd {

bool like_match(const std::string& pattern, const std::string& text) {
  // Iterative match with one back-tracking point per '%': linear in practice,
  // never exponential on patterns such as "%a%a%a%b".
  size_t p = 0, t = 0;
  size_t star_p = std::string::npos, star_t = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      star_p = p++;
      star_t = t;
    } else if (p < pattern.size() && (pattern[p] == '_' || same(pattern[p], text[t]))) {
      ++p;
      ++t;
    } else if (star_p != std::string::npos) {
      p = star_p + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

}  // namespace zursvcd
