// The output-shape matcher the log and text tests rely on: a matcher that
// accepted too much would let those tests pass on wrong output.
#include "tests/text_pattern.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Each row matches a whole text against a pattern; the trailing comments name the one difference
// that makes a row false.
TEST(TextPattern, WholeTextShapes) {
  struct Case {
    const char* text;
    const char* pattern;
    bool expected;
  } cases[] = {
      {"090807.005:(1234)==>hola 7", "{n:6}.{n:3}:({n})==>hola 7", true},
      {"90807.005:(1234)==>hola 7", "{n:6}.{n:3}:({n})==>hola 7", false},    // five digits
      {"0908070.005:(1)==>hola 7", "{n:6}.{n:3}:({n})==>hola 7", false},     // seven digits
      {"090807.005:()==>hola 7", "{n:6}.{n:3}:({n})==>hola 7", false},       // no thread id
      {"090807.005:(12a)==>hola 7", "{n:6}.{n:3}:({n})==>hola 7", false},    // not a number
      {"090807x005:(1234)==>hola 7", "{n:6}.{n:3}:({n})==>hola 7", false},   // '.' is literal
      {"090807.005:(1234)==>hola 77", "{n:6}.{n:3}:({n})==>hola 7", false},  // trailing text
      {"PID 12345 =>", "PID {n:5+} =>", true},
      {"PID 1234567 =>", "PID {n:5+} =>", true},
      {"PID 1234 =>", "PID {n:5+} =>", false},
      {"12/03/2024-10:00:59", "{n:2}/{n:2}/{n:4}-{n:2}:{n:2}:{n:2}", true},
      {"12/03/24-10:00:59", "{n:2}/{n:2}/{n:4}-{n:2}:{n:2}:{n:2}", false},
      {"=>/tmp/x/ZURTEST.log.20240103 PID=9", "=>{w}ZURTEST.log.2024010{n:1} PID={n}", true},
      {"=>/tmp/a b/ZURTEST.log.20240103 PID=9", "=>{w}ZURTEST.log.2024010{n:1} PID={n}", false},
      {"=>ZURTEST.log.20240103 PID=9", "=>{w}ZURTEST.log.2024010{n:1} PID={n}", false},  // {w} takes at least one
      {"ERRNO=2 [No such file or directory]", "ERRNO={n} [{^]}]", true},
      {"ERRNO=2 []", "ERRNO={n} [{^]}]", false},
      {"ERRNO=2 [a]b]", "ERRNO={n} [{^]}]", false},
      {"*** INICIO(/x/y.log) - 1", "*** INICIO({*}) - {n}", true},
      {"*** INICIO() - 1", "*** INICIO({*}) - {n}", true},
      {"*** INICIO(a\nb) - 1", "*** INICIO({*}) - {n}", false},  // {*} stays on one line
      {"a\nb\nc", "a{**}c", true},
      {"{x}", "{{x}", true},
      {"x}", "x}", true},
      {"a{x b", "a{^}}b", true},
      {"a}b", "a{^}}b", false},
  };
  for (const Case& c : cases) {
    // The message prints the pattern and the text, so a failing row can be told apart from the
    // others this one test checks.
    EXPECT_EQ(text_pattern::matches(c.text, c.pattern), c.expected) << c.pattern << " on [" << c.text << "]";
  }
}

TEST(TextPattern, FieldsAreThePlaceholdersText) {
  std::vector<std::string> fields;
  ASSERT_TRUE(
      text_pattern::matches("090807.005:(1234)=>hilo 3 linea 17", "{n:6}.{n:3}:({n})=>hilo {n:1} linea {n}", &fields));
  // Literals give no fields: only the five placeholders' texts come back, with {n:1} giving "3"
  // and the open {n} taking all of "17".
  EXPECT_EQ(fields, (std::vector<std::string>{"090807", "005", "1234", "3", "17"}));
}

// Example: "aa" in "aaaa" matches at 0 and then at 2, giving 2; "linea 1\n" does not match inside
// "linea 10\n" because the literal needs the line end right after the 1.
TEST(TextPattern, CountsNonOverlappingPlaces) {
  struct Case {
    const char* text;
    const char* pattern;
    int expected;
  } cases[] = {
      {"carrera 1\ncarrera 22\ncarrera x\n", "carrera {n}\n", 2},
      {"linea 1\nlinea 10\n", "linea 1\n", 1},
      {"aaaa", "aa", 2},
      {"x *** FIN ***\n", "*** FIN ***\n{end}", 1},
      {"*** FIN ***\nmore\n", "*** FIN ***\n{end}", 0},
      {"", "x", 0},
      {"(1)=>a\nzz\n(2)=>b\n", "({n})=>a\n{**}({n})=>b\n", 1},
      {"(2)=>b\n(1)=>a\n", "({n})=>a\n{**}({n})=>b\n", 0},  // order matters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_pattern::count(c.text, c.pattern), c.expected) << c.pattern;
    // contains must agree with count on every row, since both run the same search.
    EXPECT_EQ(text_pattern::contains(c.text, c.pattern), c.expected > 0) << c.pattern;
  }
}

TEST(TextPattern, MalformedPatternsFailTheTest) {
  // Each throws for its own reason: an empty pattern, an unclosed brace, "n:" too short to hold a
  // count, a zero count, a non-digit count, an unknown placeholder, and for "{^}" and "a{^" no
  // close after the excluded byte.
  for (const char* pattern : {"", "{n", "{n:}", "{n:0}", "{n:x}", "{d}", "{^}", "a{^"}) {
    EXPECT_THROW(text_pattern::matches("x", pattern), std::invalid_argument) << pattern;
  }
}

}  // namespace
