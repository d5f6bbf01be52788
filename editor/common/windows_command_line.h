#pragma once
// The Windows command-line rules for double quotes and backslashes, as the
// Microsoft C runtime applies them when it cuts a command line into argv.
// The window programs write their parameters texts in that form and start
// programs with the arguments this gives (the launcher calls it). Pure
// functions; any thread may call them.
#include <string>
#include <string_view>
#include <vector>

namespace operator_common {

// Cuts `text` into arguments: blanks and tabs separate them outside double
// quotes; a quote toggles quoting; inside quotes "" stands for one quote;
// 2n backslashes before a quote give n backslashes (the quote then toggles),
// 2n+1 give n and a literal quote; other backslashes are literal. "" alone
// is an empty argument.
std::vector<std::string> split_windows_command_line(std::string_view text);

// Writes arguments as one text that split_windows_command_line cuts back
// into the same arguments (quoting only those that need it).
std::string join_windows_command_line(const std::vector<std::string>& args);

}  // namespace operator_common
