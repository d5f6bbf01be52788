/*
 * Matches text against brace patterns: parse turns a pattern into tokens, merged literal runs and
 * placeholders, and match_from tries them left to right, recursing for the rest of the pattern and
 * backtracking over each placeholder's possible lengths. matches appends an End token so the whole
 * text must fit, while search tries successive start positions for count and contains, which
 * differ only in their callback. Patterns are parsed again on every call.
 */
#include "tests/text_pattern.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace text_pattern {
namespace {

constexpr size_t kNoMatch = std::string::npos;
constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

// One pattern element; only the fields of its own kind are used, and min and max bound only
// Digits.
struct Token {
  enum Kind { Literal, Digits, NonBlank, NotByte, LineRest, Anything, End } kind;
  std::string literal;  // Literal
  size_t min = 1;       // Digits
  size_t max = kUnbounded;
  char excluded = 0;  // NotByte
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// body is the text between the braces: "n:5+" gives Digits from 5 to unbounded, while "n:" fails
// the size test and falls to the unknown-placeholder error.
Token placeholder(const std::string& body, const std::string& pattern) {
  Token t{Token::Literal, {}};
  if (body == "n") {
    t.kind = Token::Digits;
  } else if (body.size() > 2 && body.compare(0, 2, "n:") == 0) {
    t.kind = Token::Digits;
    std::string count = body.substr(2);
    // count has at least one byte here, since body is longer than "n:".
    const bool open_ended = count.back() == '+';
    if (open_ended) count.pop_back();
    if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) {
      throw std::invalid_argument("bad digit count in pattern: " + pattern);
    }
    t.min = std::strtoul(count.c_str(), nullptr, 10);
    if (t.min == 0) throw std::invalid_argument("digit count must be positive in pattern: " + pattern);
    t.max = open_ended ? kUnbounded : t.min;
  } else if (body == "w") {
    t.kind = Token::NonBlank;
  } else if (body.size() == 2 && body[0] == '^') {
    t.kind = Token::NotByte;
    t.excluded = body[1];
  } else if (body == "*") {
    t.kind = Token::LineRest;
  } else if (body == "**") {
    t.kind = Token::Anything;
  } else if (body == "end") {
    t.kind = Token::End;
  } else {
    throw std::invalid_argument("unknown placeholder {" + body + "} in pattern: " + pattern);
  }
  return t;
}

std::vector<Token> parse(const std::string& pattern) {
  std::vector<Token> tokens;
  // Literal text joins the previous Literal token when there is one, so a '{' from "{{" and the
  // text around it form one literal.
  auto add_literal = [&tokens](const std::string& text) {
    if (tokens.empty() || tokens.back().kind != Token::Literal) tokens.push_back(Token{Token::Literal, {}});
    tokens.back().literal += text;
  };
  size_t at = 0;
  while (at < pattern.size()) {
    const size_t brace = pattern.find('{', at);
    // With no brace left, npos - at takes the rest of the pattern; a pattern starting with '{'
    // adds an empty literal first, which matches at any position.
    add_literal(pattern.substr(at, brace - at));
    if (brace == std::string::npos) break;
    if (brace + 1 < pattern.size() && pattern[brace + 1] == '{') {
      add_literal("{");
      at = brace + 2;
      continue;
    }
    // "{^}}" excludes '}', so the excluded byte is taken before looking for the close.
    const size_t search_from = brace + 1 < pattern.size() && pattern[brace + 1] == '^' ? brace + 3 : brace + 1;
    const size_t close = pattern.find('}', search_from);
    if (close == std::string::npos) throw std::invalid_argument("unclosed '{' in pattern: " + pattern);
    tokens.push_back(placeholder(pattern.substr(brace + 1, close - brace - 1), pattern));
    at = close + 1;
  }
  // Only the empty pattern gets here with no tokens.
  if (tokens.empty()) throw std::invalid_argument("empty pattern");
  return tokens;
}

// Tries the tokens from `index` on at `pos`; the end of the match, or kNoMatch.
size_t match_from(const std::vector<Token>& tokens, size_t index, const std::string& text, size_t pos,
                  std::vector<std::string>* fields) {
  // All tokens are used: the match ends here, whatever text follows.
  if (index == tokens.size()) return pos;
  const Token& t = tokens[index];
  if (t.kind == Token::Literal) {
    // pos never passes text.size(), so at the end compare sees an empty tail and fails for any
    // non-empty literal.
    if (text.compare(pos, t.literal.size(), t.literal) != 0) return kNoMatch;
    return match_from(tokens, index + 1, text, pos + t.literal.size(), fields);
  }
  if (t.kind == Token::End) {
    return pos == text.size() ? match_from(tokens, index + 1, text, pos, fields) : kNoMatch;
  }

  // How far this placeholder could reach from `pos`.
  size_t reach = pos;
  size_t least = 1;
  size_t most = kUnbounded;
  switch (t.kind) {
    case Token::Digits:
      while (reach < text.size() && is_digit(text[reach])) ++reach;
      least = t.min;
      most = t.max;
      break;
    case Token::NonBlank:
      while (reach < text.size() && !is_blank(text[reach])) ++reach;
      break;
    case Token::NotByte:
      while (reach < text.size() && text[reach] != t.excluded) ++reach;
      break;
    case Token::LineRest:
      while (reach < text.size() && text[reach] != '\n' && text[reach] != '\r') ++reach;
      least = 0;
      break;
    default:
      reach = text.size();
      least = 0;
      break;
  }
  // Example: {n:6} on "0908070" reaches 7 digits, most caps that at 6 and least is 6, so the
  // single try has length 6 and the literal '.' then fails against '0'.
  const size_t longest = std::min(reach - pos, most);
  if (longest < least) return kNoMatch;
  // Digits, non-blank runs and excluded-byte runs try their longest length first; line rests and
  // anything try their shortest first, starting from zero.
  const bool as_few_as_possible = t.kind == Token::LineRest || t.kind == Token::Anything;
  const size_t tries = longest - least + 1;
  for (size_t i = 0; i < tries; ++i) {
    const size_t length = as_few_as_possible ? least + i : longest - i;
    // Each placeholder's text is pushed before the recursion and popped on failure, so fields ends
    // up holding only the path that matched.
    if (fields) fields->push_back(text.substr(pos, length));
    const size_t end = match_from(tokens, index + 1, text, pos + length, fields);
    if (end != kNoMatch) return end;
    if (fields) fields->pop_back();
  }
  return kNoMatch;
}

// Calls `found(end)` for each non-overlapping match from the start of `text`
// until it returns false.
template <typename Found>
void search(const std::string& text, const std::string& pattern, Found found) {
  const std::vector<Token> tokens = parse(pattern);
  // A leading literal lets find jump to candidate starts instead of trying every position.
  const std::string* lead = tokens.front().kind == Token::Literal ? &tokens.front().literal : nullptr;
  size_t start = 0;
  while (start <= text.size()) {
    if (lead) {
      start = text.find(*lead, start);
      if (start == std::string::npos) return;
    }
    const size_t end = match_from(tokens, 0, text, start, nullptr);
    if (end == kNoMatch) {
      ++start;
      continue;
    }
    if (!found(end)) return;
    // An empty match moves on by one so the loop cannot stall; otherwise the next try starts at
    // the match's end, so matches never overlap: "aa" in "aaaa" counts 2.
    start = end > start ? end : start + 1;
  }
}

}  // namespace

bool matches(const std::string& text, const std::string& pattern, std::vector<std::string>* fields) {
  std::vector<Token> tokens = parse(pattern);
  // The End token forces the match to reach the end of the text, and it records no field.
  tokens.push_back(Token{Token::End, {}});
  std::vector<std::string> found;
  if (match_from(tokens, 0, text, 0, &found) == kNoMatch) return false;
  // fields is changed only when the match succeeds.
  if (fields) *fields = std::move(found);
  return true;
}

int count(const std::string& text, const std::string& pattern) {
  int n = 0;
  search(text, pattern, [&n](size_t) {
    ++n;
    return true;
  });
  return n;
}

bool contains(const std::string& text, const std::string& pattern) {
  bool any = false;
  search(text, pattern, [&any](size_t) {
    any = true;
    // Returning false stops search at the first match.
    return false;
  });
  return any;
}

}  // namespace text_pattern
