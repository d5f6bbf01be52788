// The configuration file syntax, checked through both ways of loading: from a
// text in memory and from a file on disk (which reads through its own buffer).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "agent/config/Configuracion.h"
#include "platform/process.h"

namespace {

// expected is what get returns, so a missing key is written as "0".
struct Lookup {
  std::string section;
  std::string key;
  std::string expected;
};

// loads is whether loading returns 0. The lookups are checked even when loading fails, to show
// which keys before the bad line stayed stored.
struct SyntaxCase {
  const char* name;
  std::string text;
  bool loads;
  std::vector<Lookup> lookups;
};

// Test listings and failure messages name the case instead of dumping its bytes.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

std::string repeated(char c, std::size_t count) { return std::string(count, c); }

// A physical line of 4095 + 3 characters: the first 4095 are one line, "B=2" another.
const std::string kLongValue = repeated('v', 4093);
// "A=" plus 4093 'v's fills exactly 4095 characters, so the first chunk ends right there and
// "B=2\n" becomes a line of its own.
const std::string kLongLine = "A=" + kLongValue + "B=2";

const std::vector<SyntaxCase>& syntax_cases() {
  // ';' and '#' start a comment only at the line's start, so "A=1 ; kept" keeps its tail. A line
  // of exactly 4095 characters then LF is one line, but 4095 followed by "tail" leaves "tail" as a
  // line without '=', which fails the load. The NUL case builds its std::string with an explicit
  // length of 18 so that the embedded zero byte is kept.
  static const std::vector<SyntaxCase> cases = {
      {"SpacesAroundEquals",
       "[S]\n  KEY  =  value  \n\tTAB\t=\tx y\t\n",
       true,
       {{"S", "KEY", "value"}, {"S", "TAB", "x y"}}},
      {"QuotesRemovedOnlyWhenAtBothEnds",
       "[S]\nBOTH=\"abc\"\nOPEN=\"abc\nCLOSE=abc\"\nEMPTY=\"\"\nONE=\"\nSPACED= \" a \" \n",
       true,
       {{"S", "BOTH", "abc"},
        {"S", "OPEN", "\"abc"},
        {"S", "CLOSE", "abc\""},
        {"S", "EMPTY", ""},
        {"S", "ONE", "\""},
        {"S", "SPACED", " a "}}},
      {"LastValueWins", "[S]\nDEBUG=1\nOTHER=x\nDEBUG=2\n", true, {{"S", "DEBUG", "2"}}},
      {"ValueSplitAtFirstEquals", "[S]\nA=b=c\n", true, {{"S", "A", "b=c"}}},
      {"EmptyValueIsEmptyText", "[S]\nA=\nB=   \n", true, {{"S", "A", ""}, {"S", "B", ""}}},
      {"CommentsAndBlankLinesAnywhere",
       "; head\n# head\n\n[S]\n   ; indented\nA=1 ; kept\n\n#B=2\n;C=3\nD=x#y\n",
       true,
       {{"S", "A", "1 ; kept"}, {"S", "B", "0"}, {"S", "C", "0"}, {"S", "D", "x#y"}}},
      {"CrLfLineEnds", "[S]\r\nA=1\r\nB = two \r\n", true, {{"S", "A", "1"}, {"S", "B", "two"}}},
      {"NoFinalNewline", "[S]\nA=1", true, {{"S", "A", "1"}}},
      {"SectionsMerge",
       "[S]\nA=1\n[T]\nX=9\n[S]\nB=2\nA=3\n",
       true,
       {{"S", "A", "3"}, {"S", "B", "2"}, {"T", "X", "9"}, {"T", "A", "0"}}},
      {"SectionNameUpToLastBracketUntrimmed",
       "[ S ]\nA=1\n[T] ; note\nB=2\n",
       true,
       {{" S ", "A", "1"}, {"S", "A", "0"}, {"T", "B", "2"}}},
      {"NamesKeepTheirCase",
       "[S]\ndebug=1\nDEBUG=2\n[s]\nDEBUG=3\n",
       true,
       {{"S", "debug", "1"}, {"S", "DEBUG", "2"}, {"s", "DEBUG", "3"}, {"S", "Debug", "0"}}},
      {"KeyOf255CharactersIsAccepted",
       "[S]\n" + repeated('K', 255) + "=1\n",
       true,
       {{"S", repeated('K', 255), "1"}, {"S", repeated('K', 254), "0"}}},
      {"LongLineIsCutAt4095",
       "[S]\n" + kLongLine + "\nC=3\n",
       true,
       {{"S", "A", kLongValue}, {"S", "B", "2"}, {"S", "C", "3"}}},
      {"LineOfExactly4095FollowedByNewline",
       "[S]\nA=" + kLongValue + "\nC=3\n",
       true,
       {{"S", "A", kLongValue}, {"S", "C", "3"}}},
      {"RestOfLongLineWithoutEqualsFails",
       "[S]\nA=" + kLongValue + "tail\nC=3\n",
       false,
       {{"S", "A", kLongValue}, {"S", "C", "0"}}},
      {"LineWithoutEqualsFailsKeepingEarlierKeys", "[S]\nA=1\njunk\nB=2\n", false, {{"S", "A", "1"}, {"S", "B", "0"}}},
      {"KeyBeforeFirstSectionFails", "A=1\n[S]\nB=2\n", false, {{"S", "B", "0"}}},
      {"SectionWithoutClosingBracketFails",
       "[S]\nA=1\n[T\nB=2\n",
       false,
       {{"S", "A", "1"}, {"S", "B", "0"}, {"T", "B", "0"}}},
      {"EmptySectionNameFails", "[]\nA=1\n", false, {}},
      {"KeyWithOpeningBracketFails", "[S]\nA=1\nK[1]=2\nB=2\n", false, {{"S", "A", "1"}, {"S", "B", "0"}}},
      {"KeyWithClosingBracketFails", "[S]\nK]=2\nB=2\n", false, {{"S", "B", "0"}}},
      {"KeyWithBackslashFails", "[S]\nK\\X=2\nB=2\n", false, {{"S", "B", "0"}}},
      {"KeyLongerThan255Fails",
       "[S]\nA=1\n" + repeated('K', 256) + "=1\nB=2\n",
       false,
       {{"S", "A", "1"}, {"S", "B", "0"}}},
      {"EmptyKeyFails", "[S]\n=5\nB=2\n", false, {{"S", "B", "0"}}},
      {"NulByteFails",
       std::string("[S]\nA=1\nB=x\0y\nC=3\n", 18),
       false,
       {{"S", "A", "1"}, {"S", "B", "0"}, {"S", "C", "0"}}},
  };
  return cases;
}

class ConfigSyntax : public ::testing::TestWithParam<SyntaxCase> {
 protected:
  // EXPECT rather than ASSERT, so every wrong lookup of a case is reported.
  static void check_lookups(Configuracion& cfg, const SyntaxCase& c) {
    for (const Lookup& lookup : c.lookups) {
      EXPECT_EQ(cfg.get(lookup.section.c_str(), lookup.key.c_str()), lookup.expected)
          << "[" << lookup.section << "] " << lookup.key;
    }
  }
};

TEST_P(ConfigSyntax, FromText) {
  const SyntaxCase& c = GetParam();
  Configuracion cfg;
  // Success is compared as a bool, because a failed load only promises a non-zero result.
  EXPECT_EQ(cfg.load_text(c.text) == 0, c.loads);
  check_lookups(cfg, c);
}

TEST_P(ConfigSyntax, FromFile) {
  const SyntaxCase& c = GetParam();
  // The process id in the directory name keeps test processes running at the same time from
  // writing each other's file.
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("config_syntax_" + std::to_string(platform::current_process_id()));
  std::filesystem::create_directories(directory);
  {
    // Binary mode writes CR, LF and NUL bytes exactly as the case holds them. trunc replaces the
    // file left by the previous case.
    std::ofstream file(directory / "ZURBEX.cfg", std::ios::binary | std::ios::trunc);
    file << c.text;
  }
  // The ofstream's scope has ended, so the file is flushed and closed before load reads it.
  Configuracion cfg;
  EXPECT_EQ(cfg.load("ZURBEX.cfg", directory.string().c_str()) == 0, c.loads);
  check_lookups(cfg, c);
  std::filesystem::remove_all(directory);
}

// Each test takes its case's name, which must therefore be a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigSyntax, ::testing::ValuesIn(syntax_cases()),
                         [](const ::testing::TestParamInfo<SyntaxCase>& info) { return info.param.name; });

}  // namespace
