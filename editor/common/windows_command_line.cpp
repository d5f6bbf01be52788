/*
 * Splits a command line into arguments in one left-to-right scan that counts each run of
 * backslashes and decides its meaning by the character after it, and joins arguments by quoting
 * only those the split would otherwise cut or alter.
 */
#include "editor/common/windows_command_line.h"

namespace operator_common {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> split_windows_command_line(std::string_view text) {
  std::vector<std::string> args;
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && is_blank(text[i])) ++i;
    // Trailing blanks end the scan without adding an empty argument.
    if (i >= text.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < text.size() && (quoted || !is_blank(text[i]))) {
      std::size_t backslashes = 0;
      while (i < text.size() && text[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < text.size() && text[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
          arg.push_back('"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        // A run of backslashes not before a quote is copied literally; the character after it is
        // left for the next pass of the loop.
        if (backslashes == 0) arg.push_back(text[i++]);
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string join_windows_command_line(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) {
    if (!text.empty()) text.push_back(' ');
    // Empty arguments and those holding a blank, tab or quote get quotes; all others are copied
    // unchanged.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      text += arg;
      continue;
    }
    text.push_back('"');
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      text.push_back(c);
    }
    // Trailing backslashes stand before the closing quote: doubled.
    text.append(backslashes * 2, '\\');
    text.push_back('"');
  }
  return text;
}

}  // namespace operator_common
