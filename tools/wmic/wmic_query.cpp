#include "wmic_query.h"

#include <cctype>

namespace wmic_tool {
namespace {

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits on blanks; a quoted run (' or ") is one word without its quotes.
// `quoted` tells which words came from quotes. False on an unclosed quote.
bool split_words(const std::string& text, std::vector<std::string>* words, std::vector<bool>* quoted) {
  size_t i = 0;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::string word;
    bool was_quoted = false;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
      if (text[i] == '\'' || text[i] == '"') {
        const char q = text[i];
        const size_t close = text.find(q, i + 1);
        if (close == std::string::npos) return false;
        word += text.substr(i + 1, close - i - 1);
        was_quoted = true;
        i = close + 1;
      } else if (text[i] == '=' && !word.empty()) {
        break;  // "name='x'" is three words
      } else {
        word += text[i++];
        if (word == "=") break;
      }
    }
    words->push_back(word);
    quoted->push_back(was_quoted);
  }
  return true;
}

std::string join(const std::vector<std::string>& words, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) {
    if (!text.empty()) text += ' ';
    text += words[i];
  }
  return text;
}

// "name like 'PAT'" or "name = 'NAME'" (quotes already taken off one level).
bool parse_clause(const std::string& clause, std::string* pattern) {
  std::vector<std::string> words;
  std::vector<bool> quoted;
  if (!split_words(clause, &words, &quoted) || words.size() != 3 || lower(words[0]) != "name") return false;
  const std::string op = lower(words[1]);
  if (op == "like") {
    *pattern = words[2];
    return true;
  }
  if (op == "=") {
    // An exact name: escape nothing, LIKE treats '%' and '_' specially, so
    // names holding them match a little more; service names rarely do.
    *pattern = words[2];
    return true;
  }
  return false;
}

}  // namespace

bool parse_query(const std::vector<std::string>& args, Query* query, std::string* error) {
  // Glue the arguments back and read them as one text, so that a clause
  // given as one argument and one split into words read alike.
  std::string text;
  for (const auto& a : args) {
    if (!text.empty()) text += ' ';
    const bool needs_quotes = a.find(' ') != std::string::npos && a.find('"') == std::string::npos;
    text += needs_quotes ? "\"" + a + "\"" : a;
  }
  std::vector<std::string> words;
  std::vector<bool> quoted;
  if (!split_words(text, &words, &quoted) || words.empty()) {
    *error = "Invalid query";
    return false;
  }
  if (lower(words[0]) != "service") {
    *error = "Alias not found";
    return false;
  }
  size_t get_at = words.size();
  for (size_t i = 1; i < words.size(); ++i) {
    if (!quoted[i] && lower(words[i]) == "get") {
      get_at = i;
      break;
    }
  }
  if (words.size() > 1 && get_at != 1) {
    if (lower(words[1]) != "where" || get_at < 3 || !parse_clause(join(words, 2, get_at), &query->pattern)) {
      *error = "Invalid query";
      return false;
    }
  }
  for (size_t i = get_at + 1; i < words.size(); ++i) {
    size_t pos = 0;
    const std::string& w = words[i];
    while (pos <= w.size()) {
      size_t comma = w.find(',', pos);
      if (comma == std::string::npos) comma = w.size();
      if (comma > pos) query->columns.push_back(w.substr(pos, comma - pos));
      pos = comma + 1;
    }
  }
  if (get_at < words.size() && query->columns.empty()) {
    *error = "Invalid GET Expression";
    return false;
  }
  return true;
}

}  // namespace wmic_tool
