/*
 * Pins the split rules with texts and their expected arguments, and checks that joined arguments
 * split back unchanged.
 */
#include "editor/common/windows_command_line.h"

#include <gtest/gtest.h>

namespace {

using operator_common::join_windows_command_line;
using operator_common::split_windows_command_line;
using Args = std::vector<std::string>;

struct SplitCase {
  const char* text;
  Args args;
};

TEST(WindowsCommandLine, SplitsByTheRuntimeRules) {
  // The cases include trailing blanks, quotes in mid-argument, odd and even backslash runs before
  // a quote, an unclosed quote running to the end, and a trailing backslash outside quotes, which
  // stays literal.
  const SplitCase cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"srvcZURBEX_1 -k  ", {"srvcZURBEX_1", "-k"}},
      {"failure srvcZURBEX_1 reset= 86400 actions= restart/1000/restart/1000/restart/1000",
       {"failure", "srvcZURBEX_1", "reset=", "86400", "actions=", "restart/1000/restart/1000/restart/1000"}},
      {"service where \"name like '%%BEX%%'\"", {"service", "where", "name like '%%BEX%%'"}},
      {"\"abc\" d e", {"abc", "d", "e"}},
      {"a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
      {"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
      {"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
      {"a\"b\"\" c d", {"ab\" c d"}},
      {"\"\" x", {"", "x"}},
      {"\"sin cierre", {"sin cierre"}},
      {"tab\tseparado", {"tab", "separado"}},
      {"C:\\ruta\\con espacio\\", {"C:\\ruta\\con", "espacio\\"}},
      {"\"C:\\ruta\\con espacio\\\\\"", {"C:\\ruta\\con espacio\\"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_windows_command_line(c.text), c.args);
  }
}

TEST(WindowsCommandLine, JoinedArgumentsSplitBackTheSame) {
  // Round trips cover an empty argument, embedded quotes, trailing backslashes inside quoting, a
  // lone tab, and shell characters that need no quoting.
  const Args cases[] = {
      {},
      {"simple", "-k"},
      {"con blanco", "", "\"comillas\"", "a\\\"b"},
      {"fin\\", "dos\\\\", "fin con blanco\\", "\t"},
      {"name like '%%BEX%%'", "x;y&z|w", "$HOME"},
  };
  for (const auto& args : cases) {
    const std::string text = join_windows_command_line(args);
    SCOPED_TRACE(text);
    EXPECT_EQ(split_windows_command_line(text), args);
  }
  // Only the argument with a blank gets quotes.
  EXPECT_EQ(join_windows_command_line({"a", "b c"}), "a \"b c\"");
}

}  // namespace
