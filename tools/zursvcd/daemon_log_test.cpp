/*
 * Checks escape_log_text against a table of inputs and their exact escaped output. The cases
 * include a newline that would forge a second log line, terminal escapes, NUL, DEL, a literal
 * backslash sequence, UTF-8 and the empty text.
 */
#include "tools/zursvcd/daemon_log.h"

#include <gtest/gtest.h>

namespace zursvcd {
namespace {

TEST(DaemonLog, ControlCharactersAreEscapedSoEveryEventStaysOneLine) {
  const struct {
    std::string text;
    std::string logged;
  } cases[] = {
      {"created srvcZURBEX_1", "created srvcZURBEX_1"},
      {"x\n2026-01-01 00:00:00 zursvcd info: forged", "x\\x0a2026-01-01 00:00:00 zursvcd info: forged"},
      {"carriage\rreturn", "carriage\\x0dreturn"},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"a\\x0a is not a line break", "a\\\\x0a is not a line break"},
      {"Cami\xc3\xb3n", "Cami\xc3\xb3n"},  // UTF-8 passes
      {"", ""},
  };
  // The NUL case is built with an explicit length of 8, which a plain C string would cut short at
  // the NUL.
  for (const auto& c : cases) EXPECT_EQ(escape_log_text(c.text), c.logged) << c.text;
}

}  // namespace
}  // namespace zursvcd
