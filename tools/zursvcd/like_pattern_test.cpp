/*
 * Checks like_match against a table of patterns and texts, covering case folding, '_' and '%',
 * empty strings, and a pattern with many '%' that must fail without exponential back-tracking.
 */
#include "tools/zursvcd/like_pattern.h"

#include <gtest/gtest.h>

namespace zursvcd {

TEST(LikePattern, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"%BEX%", "srvcZURBEX_3", true},
      {"%bex%", "srvcZURBEX_3", true},
      {"%BEX%", "BEX", true},
      {"%BEX%", "srvcZURBE", false},
      {"BEX", "bex", true},
      {"BEX", "BEX1", false},
      {"srvc_URBEX_3", "srvcZURBEX_3", true},
      {"_", "", false},
      {"%", "", true},
      {"", "", true},
      {"", "a", false},
      {"a%b%c", "aXbYc", true},
      {"a%b%c", "aXcYb", false},
      {"%%%a", "bbba", true},
      {"%a%a%a%a%a%b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  // Printing the pattern and the text names the failing row, since all the rows share one test.
  for (const auto& c : cases) EXPECT_EQ(like_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace zursvcd
