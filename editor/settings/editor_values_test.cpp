/*
 * Tests how the editor reads its values from a parsed config document and how it saves them back.
 * values_of sends key lines through a ConfigDocument into read_editor_values, so the first three
 * tests pin the defaults, bounds and key fallbacks. The SaveTest fixture works on a real file in
 * its own temporary directory and calls guardar_configuracion or text_to_save. It then checks the
 * exact bytes, the dated copy, the file mode and what the agent's Configuracion reader finds. The
 * last test pins the two time texts.
 */
#include "editor/settings/editor_values.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/config/Configuracion.h"

namespace {

namespace fs = std::filesystem;
using editor_settings::ConfigDocument;
using editor_settings::EditorValues;
using editor_settings::read_editor_values;

// Prepends the section header so each case lists only its key lines; a parse failure fails the
// test and shows the document's problem text.
EditorValues values_of(const std::string& section_body) {
  ConfigDocument document;
  EXPECT_TRUE(document.parse("[ZURBEX]\n" + section_body)) << document.problem();
  return read_editor_values(document);
}

// The shown level never drops below 200. A level below it, a negative, empty, missing or
// non-numeric value, or one with trailing text ("300x") all give 200. A leading zero is dropped
// ("0300" gives "300"), and a level past the top is shown as 999, as 2500 is.
TEST(EditorValues, DebugShowsOnlyALevelAboveTheDefault) {
  struct Case {
    const char* line;
    const char* shown;
  } cases[] = {{"DEBUG=150\n", "200"},  {"DEBUG=300\n", "300"},  {"DEBUG=abc\n", "200"}, {"DEBUG=200\n", "200"},
               {"DEBUG=201\n", "201"},  {"DEBUG=0300\n", "300"}, {"DEBUG=\n", "200"},    {"", "200"},
               {"DEBUG=-500\n", "200"}, {"DEBUG=2500\n", "999"}, {"DEBUG=300x\n", "200"}};
  for (const auto& c : cases) EXPECT_EQ(values_of(c.line).debug_level, c.shown) << c.line;
}

// Address n comes from IP_ZUR_n, else IP_AS_n, else IPTARGET_n, with an empty value counting as
// absent. The fourth case shows IP_AS_2 winning over IPTARGET_2, and an empty section gives two
// empty strings.
TEST(EditorValues, CentralAddressesFallBackThroughTheOlderKeys) {
  struct Case {
    const char* body;
    const char* first;
    const char* second;
  } cases[] = {
      {"IP_ZUR_1=1.1.1.1\nIP_AS_1=2.2.2.2\nIP_ZUR_2=3.3.3.3\n", "1.1.1.1", "3.3.3.3"},
      {"IP_ZUR_1=\nIP_AS_1=2.2.2.2\n", "2.2.2.2", ""},
      {"IP_AS_1=\nIPTARGET_1=4.4.4.4\nIPTARGET_2=5.5.5.5\n", "4.4.4.4", "5.5.5.5"},
      {"IP_AS_2=6.6.6.6\nIPTARGET_2=5.5.5.5\n", "", "6.6.6.6"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const EditorValues values = values_of(c.body);
    EXPECT_EQ(values.first_address, c.first) << c.body;
    EXPECT_EQ(values.second_address, c.second) << c.body;
  }
}

// The inactivity value is read from TEST, and only ROL=MCDIR sets direct; another role read back,
// such as MCNG, is shown as MCAS.
TEST(EditorValues, TheOtherValuesAndTheirDefaults) {
  const EditorValues defaults = values_of("");
  EXPECT_EQ(defaults.local_address, "127.0.0.1");
  EXPECT_EQ(defaults.inactivity, "1");
  EXPECT_EQ(defaults.role, "MCAS");
  EXPECT_FALSE(defaults.direct);

  const EditorValues values = values_of(
      "PORTTARGET_1=5700\nPORTTARGET_2=5701\nPORTTARGET_3=5702\nIPSOURCE_1=10.0.0.5\nPORTSOURCE_1=9000\n"
      "PORTSOURCE_2=9001\nPORTSOURCE_3=9002\nTEST=0\nROL=MCDIR\n");
  EXPECT_EQ(values.central_ports[0], "5700");
  EXPECT_EQ(values.central_ports[2], "5702");
  EXPECT_EQ(values.local_ports[1], "9001");
  EXPECT_EQ(values.local_address, "10.0.0.5");
  EXPECT_EQ(values.inactivity, "0");
  EXPECT_EQ(values.role, "MCDIR");
  EXPECT_TRUE(values.direct);
  EXPECT_FALSE(values_of("ROL=MCNG\n").direct);
  EXPECT_EQ(values_of("ROL=MCNG\n").role, "MCAS");
}

// Each test's directory is named by process id and test name, so parallel runs and leftovers from
// an interrupted run cannot mix.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zur_editor_save_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "ZURBEX.cfg").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode, so the CRLF endings the tests write reach the file unchanged.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The values a user would have typed; the save also writes IP_ZUR_3 from the first address, as
  // the expected text below shows.
  static EditorValues typed() {
    EditorValues values;
    values.first_address = "10.1.0.1";
    values.second_address = "10.1.0.2";
    values.central_ports[0] = "5700";
    values.central_ports[1] = "5701";
    values.central_ports[2] = "5702";
    values.local_address = "127.0.0.1";
    values.local_ports[0] = "9000";
    values.local_ports[1] = "9001";
    values.local_ports[2] = "9002";
    values.debug_level = "300";
    values.inactivity = "0";
    return values;
  }
  // A fixed local time built through mktime with tm_isdst at -1, so the library settles daylight
  // saving and the expected backup suffix holds in any time zone; tm_mon counts from zero.
  static std::chrono::system_clock::time_point noon() {
    std::tm when{};
    when.tm_year = 2025 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 1;
    when.tm_hour = 9;
    when.tm_min = 30;
    when.tm_sec = 5;
    when.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&when));
  }
  fs::path dir_;
  std::string path_;
};

// Existing keys keep their place and spacing ("PORTTARGET_1 = 5600" becomes "PORTTARGET_1 =
// 5700"), and comments and other keys stay byte for byte. Missing keys are added at the section's
// end, before its blank line, in a fixed order with the file's CRLF. ROL=MCNG stays because direct
// is false, and IP_AS_1 stays although IP_ZUR_1 now holds the first address.
TEST_F(SaveTest, WritesTheEditorsKeysInPlaceAndKeepsEveryOtherByte) {
  const std::string before =
      "# ZURBEX de prueba\r\n"
      "[ZURBEX]\r\n"
      "DEBUG=200\r\n"
      "; el rol\r\n"
      "ROL=MCNG\r\n"
      "IP_ZUR_1=\r\n"
      "IP_AS_1=10.9.9.9\r\n"
      "PORTTARGET_1 = 5600\r\n"
      "STARTTIME=08:00:00\r\n"
      "CLAVE_RARA=\"con comillas\"\r\n"
      "\r\n"
      "[GENERAL]\r\n"
      "IP_ZUR_1=no se toca\r\n";
  write(before);
  // A mode other than the usual default, so keeping it after the save is visible.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  // An empty string means success; the third argument is what gets written as CFGVER.
  ASSERT_EQ(editor_settings::guardar_configuracion(path_, typed(), "1.0.0.1", noon()), "");

  const std::string after = read(path_);
  EXPECT_EQ(after,
            "# ZURBEX de prueba\r\n"
            "[ZURBEX]\r\n"
            "DEBUG=300\r\n"
            "; el rol\r\n"
            "ROL=MCNG\r\n"
            "IP_ZUR_1=10.1.0.1\r\n"
            "IP_AS_1=10.9.9.9\r\n"
            "PORTTARGET_1 = 5700\r\n"
            "STARTTIME=08:00:00\r\n"
            "CLAVE_RARA=\"con comillas\"\r\n"
            "CFGVER=1.0.0.1\r\n"
            "TEST=0\r\n"
            "IP_ZUR_2=10.1.0.2\r\n"
            "IP_ZUR_3=10.1.0.1\r\n"
            "PORTTARGET_2=5701\r\n"
            "PORTTARGET_3=5702\r\n"
            "IPSOURCE_1=127.0.0.1\r\n"
            "PORTSOURCE_1=9000\r\n"
            "PORTSOURCE_2=9001\r\n"
            "PORTSOURCE_3=9002\r\n"
            "\r\n"
            "[GENERAL]\r\n"
            "IP_ZUR_1=no se toca\r\n");
  // The dated copy holds the file as it was; the file keeps its mode.
  EXPECT_EQ(read(path_ + "_20250301_093005"), before);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // Masks off the file-type bits so only the permissions are compared.
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // The agent's own reader takes the result and finds the new values.
  Configuracion agent_reader;
  // Configuracion takes a file name and a directory. It strips the quotes around CLAVE_RARA, while
  // the editor wrote that line back unchanged.
  ASSERT_EQ(agent_reader.load("ZURBEX.cfg", dir_.c_str()), 0);
  EXPECT_EQ(agent_reader.get("ZURBEX", "IP_ZUR_3"), "10.1.0.1");
  EXPECT_EQ(agent_reader.get("ZURBEX", "PORTTARGET_1"), "5700");
  EXPECT_EQ(agent_reader.get("ZURBEX", "CLAVE_RARA"), "con comillas");
  EXPECT_EQ(agent_reader.get("GENERAL", "IP_ZUR_1"), "no se toca");
}

// The box switches ROL only between MCAS and MCDIR. Ticked, it turns MCAS into MCDIR and adds
// ROL=MCDIR when there is no ROL line. Unticked, it turns MCDIR into MCAS and leaves MCNG or a
// missing ROL line as they are.
TEST_F(SaveTest, TheDirectBoxDecidesTheRole) {
  struct Case {
    const char* role_line;
    bool direct;
    const char* role_after;  // nullptr: no ROL line at all
  } cases[] = {{"ROL=MCAS\n", true, "MCDIR"}, {"ROL=MCDIR\n", false, "MCAS"},
               {"ROL=MCNG\n", false, "MCNG"}, {"", false, nullptr},
               {"", true, "MCDIR"},           {"ROL=MCDIR\n", true, "MCDIR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role_line);
    write(std::string("[ZURBEX]\n") + c.role_line);
    EditorValues values = typed();
    values.direct = c.direct;
    ASSERT_EQ(editor_settings::guardar_configuracion(path_, values, "1.0.0.1", noon()), "");
    ConfigDocument document;
    ASSERT_TRUE(document.parse(read(path_)));
    EXPECT_EQ(document.get("ZURBEX", "ROL"), c.role_after ? std::optional<std::string>(c.role_after) : std::nullopt);
  }
}

// The save refuses, leaving the file as it was, in three cases. One is an unparsable line, and the
// error names its line. Another is a value whose line break would put a new section header into
// the file. The third is a file that does not exist.
TEST_F(SaveTest, NothingChangesWhenTheFileCannotBeRead) {
  const std::string broken = "[ZURBEX]\nDEBUG=200\nlinea rota\n";
  write(broken);
  const std::string error = editor_settings::guardar_configuracion(path_, typed(), "1.0.0.1", noon());
  EXPECT_NE(error.find("línea 3"), std::string::npos) << error;
  EXPECT_EQ(read(path_), broken);

  EditorValues bad = typed();
  bad.first_address = "1.2.3.4\n[OTRA]";
  write("[ZURBEX]\n");
  EXPECT_NE(editor_settings::guardar_configuracion(path_, bad, "1.0.0.1", noon()), "");
  EXPECT_EQ(read(path_), "[ZURBEX]\n");

  EXPECT_NE(editor_settings::guardar_configuracion((dir_ / "nada.cfg").string(), typed(), "1", noon()), "");
}

// What the check sees before saving is exactly what the save then writes,
// and producing it touches nothing; a file the save would refuse gives the
// same error.
TEST_F(SaveTest, TheTextToSaveIsWhatTheSaveWrites) {
  EditorValues direct = typed();
  direct.direct = true;
  EditorValues broken_value = typed();
  broken_value.second_address = "10.1.0.2\n[OTRA]";
  struct Case {
    const char* name;
    std::string before;
    EditorValues values;
    bool saves;
  } cases[] = {
      {"keys in place, CRLF", "# x\r\n[ZURBEX]\r\nDEBUG=200\r\nPORTTARGET_1 = 5600\r\nX=\"y\"\r\n\r\n[B]\r\nA=1\r\n",
       typed(), true},
      {"no section yet", "; vacio\n", typed(), true},
      {"direct role replaces MCAS", "[ZURBEX]\nROL=MCAS\n", direct, true},
      {"unreadable line", "[ZURBEX]\nDEBUG=200\nlinea rota\n", typed(), false},
      {"value the file cannot hold", "[ZURBEX]\n", broken_value, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the dated copy the previous case's save left, so the count below sees only the config
    // file.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write(c.before);
    // A marker value: a refused dry run must leave the output text as it is.
    std::string text = "left alone";
    const std::string problem = editor_settings::text_to_save(path_, c.values, "1.0.0.1", &text);
    EXPECT_EQ(problem.empty(), c.saves) << problem;
    EXPECT_EQ(read(path_), c.before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no dated copy
    // The real save must fail with exactly the dry run's message, or succeed with its empty one.
    EXPECT_EQ(editor_settings::guardar_configuracion(path_, c.values, "1.0.0.1", noon()), problem);
    if (c.saves) {
      EXPECT_EQ(read(path_), text);
      EXPECT_NE(text, c.before);
    } else {
      EXPECT_EQ(text, "left alone");
      EXPECT_EQ(read(path_), c.before);
    }
  }
  std::string text;
  const std::string missing = (dir_ / "nada.cfg").string();
  // rfind at position 0 checks that the error starts with the message and the path.
  EXPECT_EQ(editor_settings::text_to_save(missing, typed(), "1", &text).rfind("ERROR: no se pudo leer " + missing, 0),
            0u);
}

// Both texts use local time. The log text has the date digits, a space and the time with colons;
// the backup text joins date and time with an underscore and has no separators in the time.
TEST(EditorTimes, LogAndBackupTimesInLocalTime) {
  std::tm when{};
  when.tm_year = 2025 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 31;
  when.tm_hour = 23;
  when.tm_min = 5;
  when.tm_sec = 9;
  when.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&when));
  EXPECT_EQ(editor_settings::log_time_text(at), "20251231 23:05:09");
  EXPECT_EQ(editor_settings::backup_time_text(at), "20251231_230509");
}

}  // namespace
