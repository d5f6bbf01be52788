/*
 * Escapes names for a store whose comparisons ignore case: to_store puts a '`' before every
 * lower-case ASCII letter and every '`', and from_store drops the mark in front of each escaped
 * character.
 */
#include "agent/config/name_spelling.h"

namespace name_spelling {
namespace {
constexpr char kMark = '`';
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
}  // namespace

std::string to_store(std::string_view name) {
  std::string stored;
  stored.reserve(name.size());
  for (char c : name) {
    if (is_lower(c) || c == kMark) stored.push_back(kMark);
    stored.push_back(c);
  }
  return stored;
}

std::string from_store(std::string_view stored) {
  std::string name;
  name.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // A lone mark at the very end has nothing after it to escape and is kept as it is.
    if (stored[i] == kMark && i + 1 < stored.size()) ++i;
    name.push_back(stored[i]);
  }
  return name;
}

}  // namespace name_spelling
