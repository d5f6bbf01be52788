/*
 * Checks ConfigDocument against fixed bytes. Edits must leave every other byte untouched, values
 * must read as the agent reads them, refused files must report the right line, and refused changes
 * must leave the document as it was. Each edit case applies one set and compares the whole output.
 */
#include "editor/settings/config_document.h"

#include <gtest/gtest.h>

namespace {

using editor_settings::ConfigDocument;

// ASSERT_TRUE cannot return from a function that returns a value, so this is an EXPECT; a failed
// parse hands back an empty document, with problem() in the message.
ConfigDocument parsed(const std::string& bytes) {
  ConfigDocument document;
  EXPECT_TRUE(document.parse(bytes)) << document.problem();
  return document;
}

// One change to a file, and the exact bytes that must come out.
struct EditCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

TEST(ConfigDocument, ChangesOnlyTheValueOfTheKeyItChanges) {
  // CRLF throughout, so every inserted line gets CRLF; the spaces after 200 and the ; and # inside
  // DESCONOCIDA's value must survive.
  const std::string sample =
      "; instancia de prueba\r\n"
      "[ZURBEX]\r\n"
      "DEBUG = 200   \r\n"
      "# puertos\r\n"
      "PORTSOURCE_1=9000\r\n"
      "DESCONOCIDA=algo;con#cosas\r\n"
      "\r\n"
      "[OTRA]\r\n"
      "DEBUG=1\r\n";
  // A new key lands after DESCONOCIDA and before the blank line; with two ZURBEX blocks it lands
  // after C=3 and before #fin. A file without a final line end stays without one, and an empty
  // file, having no newline to copy, gets LF.
  const EditCase cases[] = {
      {"spacing and line end kept", sample, "ZURBEX", "DEBUG", "300",
       "; instancia de prueba\r\n[ZURBEX]\r\nDEBUG = 300   \r\n# puertos\r\nPORTSOURCE_1=9000\r\n"
       "DESCONOCIDA=algo;con#cosas\r\n\r\n[OTRA]\r\nDEBUG=1\r\n"},
      {"a missing key goes after the section's last key", sample, "ZURBEX", "IP_ZUR_1", "10.1.0.1",
       "; instancia de prueba\r\n[ZURBEX]\r\nDEBUG = 200   \r\n# puertos\r\nPORTSOURCE_1=9000\r\n"
       "DESCONOCIDA=algo;con#cosas\r\nIP_ZUR_1=10.1.0.1\r\n\r\n[OTRA]\r\nDEBUG=1\r\n"},
      {"another section's key of the same name", sample, "OTRA", "DEBUG", "7",
       "; instancia de prueba\r\n[ZURBEX]\r\nDEBUG = 200   \r\n# puertos\r\nPORTSOURCE_1=9000\r\n"
       "DESCONOCIDA=algo;con#cosas\r\n\r\n[OTRA]\r\nDEBUG=7\r\n"},
      {"a missing section is added at the end", sample, "NUEVA", "X", "1", sample + "[NUEVA]\r\nX=1\r\n"},
      {"quotes stay around the new value", "[ZURBEX]\nROL=\"MCAS\"\n", "ZURBEX", "ROL", "MCDIR",
       "[ZURBEX]\nROL=\"MCDIR\"\n"},
      {"an empty value is filled", "[ZURBEX]\nIP_ZUR_1=\nIP_AS_1=1.2.3.4\n", "ZURBEX", "IP_ZUR_1", "1.2.3.4",
       "[ZURBEX]\nIP_ZUR_1=1.2.3.4\nIP_AS_1=1.2.3.4\n"},
      {"the last of two lines is the one the reader takes", "[ZURBEX]\nDEBUG=1\nDEBUG=2\n", "ZURBEX", "DEBUG", "300",
       "[ZURBEX]\nDEBUG=1\nDEBUG=300\n"},
      {"two blocks of one section: the new key goes to the last", "[ZURBEX]\nA=1\n[X]\nB=2\n[ZURBEX]\nC=3\n#fin\n",
       "ZURBEX", "D", "4", "[ZURBEX]\nA=1\n[X]\nB=2\n[ZURBEX]\nC=3\nD=4\n#fin\n"},
      {"a section without keys gets its first under the header", "[ZURBEX]\n\n; nada\n", "ZURBEX", "DEBUG", "300",
       "[ZURBEX]\nDEBUG=300\n\n; nada\n"},
      {"no line end at the end of the file", "[ZURBEX]\nDEBUG=200", "ZURBEX", "TEST", "1",
       "[ZURBEX]\nDEBUG=200\nTEST=1"},
      {"no line end after a changed value", "[ZURBEX]\nDEBUG=200", "ZURBEX", "DEBUG", "999", "[ZURBEX]\nDEBUG=999"},
      {"an empty file", "", "ZURBEX", "DEBUG", "300", "[ZURBEX]\nDEBUG=300\n"},
      {"tabs and other bytes around", "[ZURBEX]\n\tPORTTARGET_1\t=\t5700\t\n\xf1\xe1=1\n", "ZURBEX", "PORTTARGET_1",
       "5800", "[ZURBEX]\n\tPORTTARGET_1\t=\t5800\t\n\xf1\xe1=1\n"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the case name to each failure; ASSERT_TRUE stops at the first refused set
    // and shows its problem.
    SCOPED_TRACE(c.name);
    ConfigDocument document = parsed(c.before);
    std::string problem;
    ASSERT_TRUE(document.set(c.section, c.key, c.value, &problem)) << problem;
    EXPECT_EQ(document.bytes(), c.after);
    // The read-back confirms that the written bytes parse to exactly the value asked for.
    EXPECT_EQ(document.get(c.section, c.key), std::optional<std::string>(c.value));
  }
}

TEST(ConfigDocument, ReadsValuesAsTheAgentDoes) {
  // Covers trimming at both ends while inner spaces stay, a matched quote pair removed and a lone
  // quote kept, and DEBUG in two ZURBEX blocks where the later 2 wins. It also covers EMPTY= as a
  // present empty string, a key of another section, and section names compared case by case.
  const ConfigDocument document = parsed(
      "[ZURBEX]\n KEY = value with spaces \nQ=\"abc\"\nHALF=\"abc\nDEBUG=1\n[OTRA]\nX=1\n[ZURBEX]\nDEBUG=2\nEMPTY=\n");
  EXPECT_EQ(document.get("ZURBEX", "KEY"), std::optional<std::string>("value with spaces"));
  EXPECT_EQ(document.get("ZURBEX", "Q"), std::optional<std::string>("abc"));
  EXPECT_EQ(document.get("ZURBEX", "HALF"), std::optional<std::string>("\"abc"));
  EXPECT_EQ(document.get("ZURBEX", "DEBUG"), std::optional<std::string>("2"));
  EXPECT_EQ(document.get("ZURBEX", "EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(document.get("ZURBEX", "X"), std::nullopt);
  EXPECT_EQ(document.get("zurbex", "DEBUG"), std::nullopt);
  EXPECT_TRUE(document.has_section("OTRA"));
  EXPECT_FALSE(document.has_section("NADA"));
}

TEST(ConfigDocument, RefusesWhatTheAgentWouldRefuse) {
  struct Case {
    std::string bytes;
    unsigned line;
  } cases[] = {{"[ZURBEX]\nsolo texto\n", 2},
               {"DEBUG=1\n[ZURBEX]\n", 1},
               {"[ZURBEX\n", 1},
               {"; a\n[ZURBEX]\nA=1\n[B\\C]\n", 4},
               {std::string("[ZURBEX]\nA=1\0\n", 14), 2},
               // A line longer than the reader's chunk goes on as a line of its own.
               {"[ZURBEX]\n#" + std::string(4094, 'x') + "continua\n", 3}};
  for (const auto& c : cases) {
    ConfigDocument document;
    EXPECT_FALSE(document.parse(c.bytes)) << c.bytes;
    EXPECT_EQ(document.problem_line(), c.line) << c.bytes;
    EXPECT_FALSE(document.problem().empty());
  }
}

TEST(ConfigDocument, RefusesValuesAndNamesThatWouldNotReadBack) {
  // Every case starts from this document and must leave it byte for byte as it was, with DEBUG
  // still 200.
  const std::string original = "[ZURBEX]\nDEBUG=200\n";
  // The leading-space and quoted values pass the byte checks but read back as 300 and q, so only
  // the read-back refuses them; 2000 nines fail the length check before anything is edited.
  struct Case {
    const char* key;
    std::string value;
  } cases[] = {{"DEBUG", "1\n[OTRA]"},
               {"DEBUG", "300\r"},
               {"DEBUG", "[x"},
               {"DEBUG", "x]"},
               {"DEBUG", std::string("3\0", 2)},
               {"DEBUG", " 300"},
               {"DEBUG", "\"q\""},
               {"DEBUG", std::string(2000, '9')},
               {"MAL=KEY", "1"},
               {"", "1"},
               {"A B", "1"},
               {"[A]", "1"}};
  for (const auto& c : cases) {
    ConfigDocument document = parsed(original);
    std::string problem;
    EXPECT_FALSE(document.set("ZURBEX", c.key, c.value, &problem)) << c.key << "=" << c.value;
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(document.bytes(), original);
    EXPECT_EQ(document.get("ZURBEX", "DEBUG"), std::optional<std::string>("200"));
  }
}

}  // namespace
