// Lookups, changes and trace lines of the configuration store.
#include "agent/config/Configuracion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "agent/config/test_log_file.h"

namespace {

// One section holding A=5, B=6 and an empty E, so a present, an empty and a missing key can all be
// looked up, and get_names("ZURBEX") counts 3 keys.
const char kSmallConfig[] = "[ZURBEX]\nA=5\nB=6\nE=\n";

TEST(ConfigStore, LookupsOfPresentMissingAndEmptyValues) {
  struct Case {
    const char* section;
    const char* key;
    const char* text;        // get(..., false)
    const char* empty_flag;  // get(..., true)
    int number;
  };
  // Each row pins the three defaults of a miss: get gives "0", get with the empty flag gives "",
  // and get_int gives 0. E is stored but empty, so it reads "" both ways. "a" misses because names
  // match case exactly, and null section and key answer like a missing section.
  const Case cases[] = {
      {"ZURBEX", "A", "5", "5", 5}, {"ZURBEX", "E", "", "", 0},  {"ZURBEX", "NOPE", "0", "", 0},
      {"GENERAL", "A", "0", "", 0}, {"ZURBEX", "a", "0", "", 0}, {nullptr, nullptr, "0", "", 0},
  };
  Configuracion cfg;
  ASSERT_EQ(cfg.load_text(kSmallConfig), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "/" + (c.key ? c.key : "(null)"));
    EXPECT_EQ(cfg.get(c.section, c.key), c.text);
    EXPECT_EQ(cfg.get(c.section, c.key, true), c.empty_flag);
    EXPECT_EQ(cfg.get_int(c.section, c.key), c.number);
  }
}

// get_int skips leading spaces and takes one sign, then stops at the first non-digit. So "12 34"
// reads 12 and "0x10" reads 0, because the 'x' stops it. "08" reads 8 because the reading is
// decimal. Values past the int range clamp to INT_MAX or INT_MIN.
TEST(ConfigStore, GetIntReadsLeadingDecimalDigits) {
  const std::pair<const char*, int> cases[] = {
      {"42", 42},
      {"42abc", 42},
      {"  -7", -7},
      {"+5", 5},
      {"abc", 0},
      {"12 34", 12},
      {"08", 8},
      {"", 0},
      {"-", 0},
      {"2147483647", INT_MAX},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
      {"0x10", 0},
  };
  Configuracion cfg;
  // crea_seccion opens the unopened store itself, so set can write into ZURBEX here without any
  // load.
  ASSERT_EQ(cfg.crea_seccion("ZURBEX"), 0);
  for (const auto& [value, expected] : cases) {
    // The same key is overwritten each round, so every get_int sees only the value just stored.
    ASSERT_EQ(cfg.set("ZURBEX", "N", value), 0);
    EXPECT_EQ(cfg.get_int("ZURBEX", "N"), expected) << "value \"" << value << "\"";
  }
}

// A set into a missing section returns -1 and leaves no trace: no value and no section for
// get_names. crea_seccion on an existing section still returns 0, and a second set of the same key
// replaces the first.
TEST(ConfigStore, SetNeverCreatesASection) {
  Configuracion cfg;
  ASSERT_EQ(cfg.load_text(kSmallConfig), 0);
  EXPECT_EQ(cfg.set("GENERAL", "ID", "7"), -1);
  EXPECT_EQ(cfg.get("GENERAL", "ID"), "0");
  EXPECT_TRUE(cfg.get_names("GENERAL").empty());

  ASSERT_EQ(cfg.crea_seccion("GENERAL"), 0);
  ASSERT_EQ(cfg.crea_seccion("GENERAL"), 0);
  EXPECT_EQ(cfg.set("GENERAL", "ID", "7"), 0);
  EXPECT_EQ(cfg.set("GENERAL", "ID", "8"), 0);
  EXPECT_EQ(cfg.get("GENERAL", "ID"), "8");
  EXPECT_EQ(cfg.get("ZURBEX", "A"), "5");
}

// Names that fail the syntax's name rule (brackets, backslash, empty) and a null value are
// refused. The refusals leave the stored A untouched.
TEST(ConfigStore, SetRejectsWhatCannotBeStored) {
  Configuracion cfg;
  ASSERT_EQ(cfg.load_text(kSmallConfig), 0);
  EXPECT_EQ(cfg.set("ZURBEX", "K[1]", "x"), -1);
  EXPECT_EQ(cfg.set("ZURBEX", "", "x"), -1);
  EXPECT_EQ(cfg.set("ZURBEX", "A", nullptr), -1);
  EXPECT_EQ(cfg.crea_seccion(""), -1);
  EXPECT_EQ(cfg.crea_seccion("A\\B"), -1);
  EXPECT_EQ(cfg.get("ZURBEX", "A"), "5");
}

// Before any open, lookups answer with the missing-key defaults and set fails. open succeeds again
// when repeated, and the opened store is still empty.
TEST(ConfigStore, UnopenedStoreAnswersAsEmpty) {
  Configuracion cfg;
  EXPECT_EQ(cfg.get("ZURBEX", "A"), "0");
  EXPECT_EQ(cfg.get_int("ZURBEX", "A"), 0);
  EXPECT_EQ(cfg.set("ZURBEX", "A", "1"), -1);
  EXPECT_TRUE(cfg.get_names("ZURBEX").empty());
  EXPECT_EQ(cfg.open(), 0);
  EXPECT_EQ(cfg.open(), 0);
  EXPECT_EQ(cfg.get("ZURBEX", "A"), "0");
}

// get_names returns keys in the store's own order, so the list is sorted before comparing. Keys of
// the other section are not included.
TEST(ConfigStore, GetNamesListsTheKeysOfOneSection) {
  Configuracion cfg;
  ASSERT_EQ(cfg.load_text("[ZURBEX]\nB=1\ndebug=2\nA=3\n[OTRA]\nX=1\n"), 0);
  std::vector<std::string> names = cfg.get_names("ZURBEX");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "debug"}));
  EXPECT_TRUE(cfg.get_names("NADA").empty());
}

// The second text merges into the first: A stays 1, B becomes 3 and C is added. A load that fails
// to open its file keeps everything already stored.
TEST(ConfigStore, LoadingTwiceMergesAndMissingFileFails) {
  Configuracion cfg;
  ASSERT_EQ(cfg.load_text("[ZURBEX]\nA=1\nB=2\n"), 0);
  ASSERT_EQ(cfg.load_text("[ZURBEX]\nB=3\nC=4\n"), 0);
  EXPECT_EQ(cfg.get("ZURBEX", "A"), "1");
  EXPECT_EQ(cfg.get("ZURBEX", "B"), "3");
  EXPECT_EQ(cfg.get("ZURBEX", "C"), "4");
  EXPECT_NE(cfg.load("ZURBEX.cfg", "/nonexistent-config-dir"), 0);
  EXPECT_EQ(cfg.get("ZURBEX", "A"), "1");
}

// level is the trace level of the test log. present and absent are exact lines that must or must
// not appear after action runs.
struct LogCase {
  const char* name;
  int level;
  std::function<void(Configuracion&)> action;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// Trace lines of get show at level 25 but not at 9, get_names traces already show at 10, and error
// lines show even at level 0. The error texts are pinned as written: get_int reports under
// "Configuracion::get", without the brackets that get itself prints.
TEST(ConfigStore, TraceAndErrorLinesAtTheirLevels) {
  const std::vector<LogCase> cases = {
      {"found value traced",
       25,
       [](Configuracion& c) { c.get("ZURBEX", "A"); },
       {"Configuracion::get section=[ZURBEX] key=[A]", "Configuracion::get [5]", "Configuracion::get Result=[5]"},
       {}},
      {"found value below trace level",
       9,
       [](Configuracion& c) { c.get("ZURBEX", "A"); },
       {},
       {"Configuracion::get [5]", "Configuracion::get section=[ZURBEX] key=[A]"}},
      {"missing section of get",
       0,
       [](Configuracion& c) { c.get("GENERAL", "ID"); },
       {"Configuracion::get section=[GENERAL] ERROR OPEN SECTION"},
       {"Configuracion::get section=[GENERAL] key=[ID]"}},
      {"missing key of get",
       0,
       [](Configuracion& c) { c.get("ZURBEX", "NOPE"); },
       {"Configuracion::get ERROR BUSCANDO => section=ZURBEX key=NOPE "},
       {}},
      {"get_int traced",
       25,
       [](Configuracion& c) { c.get_int("ZURBEX", "A"); },
       {"Configuracion::get_int section=ZURBEX key=A"},
       {}},
      {"missing section of get_int",
       0,
       [](Configuracion& c) { c.get_int("GENERAL", "ID"); },
       {"Configuracion::get section=GENERAL ERROR OPEN SECTION"},
       {}},
      {"missing key of get_int",
       0,
       [](Configuracion& c) { c.get_int("ZURBEX", "NOPE"); },
       {"Configuracion::get section=ZURBEX key=NOPE ERROR GET"},
       {}},
      {"set traced",
       25,
       [](Configuracion& c) { c.set("ZURBEX", "A", "9"); },
       {"Configuracion::set section=ZURBEX key=A value=9"},
       {}},
      {"set into missing section",
       0,
       [](Configuracion& c) { c.set("GENERAL", "ID", "1"); },
       {"Configuracion::set section=GENERAL ERROR OPEN SECTION"},
       {"Configuracion::set section=GENERAL key=ID value=1"}},
      {"set of a bad key",
       0,
       [](Configuracion& c) { c.set("ZURBEX", "K[1]", "1"); },
       {"Configuracion::set Key=K[1] ERROR"},
       {}},
      {"open traced", 25, [](Configuracion& c) { c.open(); }, {"Configuracion::open"}, {}},
      {"load of a missing file",
       25,
       [](Configuracion& c) { c.load("ZURBEX.cfg", "/nonexistent-config-dir"); },
       {"Configuracion::load ", "Configuracion::load /nonexistent-config-dir/ZURBEX.cfg ...",
        "Configuracion::load importando archivo ...", "Configuracion::load ERROR EN importando archivo"},
       {"Configuracion::load importacion OK"}},
      {"load of a bad text",
       0,
       [](Configuracion& c) { c.load_text("[ZURBEX]\nA=1\nsin igual\n"); },
       {"Configuracion::load ERROR EN importando archivo"},
       {"Configuracion::load importacion OK"}},
      {"load of a good text",
       25,
       [](Configuracion& c) { c.load_text("[ZURBEX]\nA=1\n"); },
       {"Configuracion::load importacion OK"},
       {"Configuracion::load ERROR EN importando archivo"}},
      {"names of a section",
       10,
       [](Configuracion& c) { c.get_names("ZURBEX"); },
       {"Configuracion::get_names=>seccion=[ZURBEX]", "Configuracion::get_names=>clave=[A] type=0",
        "Configuracion::get_names=>elementos=3"},
       {"Configuracion::get_names=>ERROR"}},
      {"names of a missing section",
       0,
       [](Configuracion& c) { c.get_names("NADA"); },
       {"Configuracion::get_names=>seccion=[NADA]", "Configuracion::get_names=>ERROR"},
       {}},
  };
  // Each case gets a fresh store and log. The log is attached only after load_text, so the
  // start-up load's lines never reach it except through the load cases' own actions.
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    Configuracion cfg;
    ASSERT_EQ(cfg.load_text(kSmallConfig), 0);
    TestLogFile log(c.level);
    ASSERT_NE(log.log(), nullptr);
    cfg.set_log(log.log());
    c.action(cfg);
    cfg.set_log(nullptr);
    for (const std::string& line : c.present) EXPECT_TRUE(log.has_line(line)) << line << "\n" << log.text();
    for (const std::string& line : c.absent) EXPECT_FALSE(log.has_line(line)) << line << "\n" << log.text();
  }
}

// After detaching, a failing lookup writes nothing more into the former log.
TEST(ConfigStore, AttachingAndDetachingTheLogIsAnnounced) {
  Configuracion cfg;
  TestLogFile log(99);
  ASSERT_NE(log.log(), nullptr);
  cfg.set_log(log.log());
  EXPECT_TRUE(log.has_line("LOGGING ON..."));
  EXPECT_FALSE(log.has_line("LOGGING OFF..."));
  cfg.set_log(nullptr);
  EXPECT_TRUE(log.has_line("LOGGING OFF..."));
  cfg.get("ZURBEX", "A");
  EXPECT_FALSE(log.has_line("Configuracion::get section=[ZURBEX] ERROR OPEN SECTION"));
}

}  // namespace
