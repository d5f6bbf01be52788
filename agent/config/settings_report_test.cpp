// The "PARAMETROS" report: its exact lines, the per-connection blocks, what it
// leaves out, and how it is cut when it does not fit its buffer.
#include "agent/config/settings_report.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/config/settings_defaults.h"

namespace {

const char kSection[] = "ZURBEX";

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Puts the lines under a [ZURBEX] header and applies the defaults, so the expected values mix the
// file's lines with the default ones.
void load_with_defaults(Configuracion& cfg, const std::string& lines) {
  ASSERT_EQ(cfg.load_text("[ZURBEX]\n" + lines), 0);
  ASSERT_EQ(config::apply_defaults(cfg, kSection), 0);
}

// Fixes every line and its order for one connection. DEBUG, PORTSOURCE_1, IP_ZUR_1 and TIME_OUT
// come from the file and the rest from the defaults. The block ends with TIMEOUT_ESC_TARGET_1,
// right before the closing keys.
TEST(SettingsReport, ExactTextOfOneConnection) {
  Configuracion cfg;
  load_with_defaults(cfg,
                     "CONEXIONES=1\nPORTSOURCE_1=5800\nROL_1=MCAS\nIP_ZUR_1=10.1.1.1\nDEBUG=100\n"
                     "TIME_OUT=7\n");
  const std::string expected =
      "PARAMETROS [ZURBEX] \n"
      "  VERSION=[Enlace 1.0.0.1] \n"
      "  TEST=[1] \n"
      "  DEBUG=[100] \n"
      "  VLOG=[10] \n"
      "  LOGBUF=[2] \n"
      "  STARTTIME=[08:00:00] \n"
      "  ENDTIME=[20:00:00] \n"
      "  HOST_QUEUE_BUFFER_HIGH=[40960000] \n"
      "  HOST_QUEUE_BUFFER_LOW=[40480000] \n"
      "  CONEXIONES=[1] \n"
      "  CONEXION_1=[1] \n"
      "  CONEXION_MULT_1=[0] \n"
      "  COMTYPESOURCE_1=[0] \n"
      "  IPSOURCE_1=[127.0.0.1] \n"
      "  PORTSOURCE_1=[5800] \n"
      "  ROL=[MCAS] \n"
      "  ROLINTERNO_1=[G] \n"
      "  ENCODESOURCE_1=[EBCDIC] \n"
      "  TYPESOURCE_1=[0] \n"
      "  MSEG_DELAY_SOURCE_1=[1] \n"
      "  MAX_MSG_SOURCE_1=[10000] \n"
      "  TRECONEXION_SOURCE_1=[5] \n"
      "  TIME_QUEUE_SOURCE_1=[10] \n"
      "  TIMEOUT_LEC_SOURCE_1=[30] \n"
      "  TIMEOUT_ESC_SOURCE_1=[30] \n"
      "  COMTYPETARGET_1=[0] \n"
      "  IP_ZUR_1=[10.1.1.1] \n"
      "  PORTTARGET_1=[5700] \n"
      "  ENCODETARGET_1=[EBCDIC] \n"
      "  TYPETARGET_1=[0] \n"
      "  MSEG_DELAY_TARGET_1=[1] \n"
      "  MAX_MSG_TARGET_1=[10000] \n"
      "  TRECONEXION_TARGET_1=[5] \n"
      "  TIME_QUEUE_TARGET_1=[10] \n"
      "  HOST_QUEUE_BUFFER_TARGET_1=[0] \n"
      "  TIMEOUT_LEC_TARGET_1=[30] \n"
      "  TIMEOUT_ESC_TARGET_1=[30] \n"
      "  TIME_OUT=[7] \n"
      "  MAXT_ESPERA_CONEXION=[10] \n"
      "  TRECONEXION=[3] \n"
      "  TIME_QUEUE=[30] \n"
      "  HOST_QUEUE_BUFFER=[0] \n"
      "  TMAX=[100] \n"
      "  MMAX=[50000] \n"
      "  ENCRYPTBLK=[0] \n"
      "  TCP_KEEPALIVE=[1] \n"
      "  TCP_NODELAY=[1] \n"
      "  TCP_KEEPIDLE=[1] \n"
      "  TCP_KEEPINTVL=[1] \n"
      "  TCP_KEEPCNT=[5] \n";
  EXPECT_EQ(config::build_settings_report(cfg, kSection, "Enlace 1.0.0.1"), expected);
}

// With CONEXIONES=5 the defaults cover slots 1 to 3 only (CONEXION_3=[3] but CONEXION_4=[0]).
// Slots 4 and 5 therefore print 0 for every key the file leaves out, while the unnumbered
// IPSOURCE_1 and ROL still show their values inside block 4.
TEST(SettingsReport, ConnectionsWithoutDefaultsShowZeros) {
  Configuracion cfg;
  load_with_defaults(cfg, "CONEXIONES=5\nPORTSOURCE_4=5804\n");
  const std::string report = config::build_settings_report(cfg, kSection, "v");
  const char* const present[] = {
      "  CONEXION_3=[3] \n  CONEXION_MULT_3=[0] \n",
      "  TIMEOUT_ESC_TARGET_3=[30] \n  CONEXION_4=[0] \n  CONEXION_MULT_4=[0] \n"
      "  COMTYPESOURCE_4=[0] \n  IPSOURCE_1=[127.0.0.1] \n  PORTSOURCE_4=[5804] \n  ROL=[MCAS] \n"
      "  ROLINTERNO_4=[0] \n",
      "  IP_ZUR_4=[0] \n  PORTTARGET_4=[0] \n",
      "  MAX_MSG_TARGET_5=[0] \n",
      "  TIMEOUT_ESC_TARGET_5=[0] \n  TIME_OUT=[0] \n",
  };
  for (const char* lines : present) EXPECT_NE(report.find(lines), std::string::npos) << lines;
  // No block is written past the count.
  EXPECT_EQ(report.find("CONEXION_6"), std::string::npos);
  // Nothing was cut, so the report ends with the last closing key.
  EXPECT_TRUE(ends_with(report, "\n  TCP_KEEPCNT=[5] \n"));
}

TEST(SettingsReport, NoConnectionBlockWhenThereAreNone) {
  Configuracion cfg;
  // A negative count yields no blocks: CONEXIONES is followed directly by the first closing key.
  load_with_defaults(cfg, "CONEXIONES=-2\n");
  const std::string report = config::build_settings_report(cfg, kSection, "v");
  EXPECT_EQ(report.find("CONEXION_"), std::string::npos);
  EXPECT_NE(report.find("  CONEXIONES=[-2] \n  TIME_OUT=[0] \n"), std::string::npos);
}

TEST(SettingsReport, KeysOutsideTheListAreNeverShown) {
  Configuracion cfg;
  // Only keys in the report's tables are printed, so these names and values must appear nowhere in
  // it.
  load_with_defaults(cfg, "SEMILLA=secreto99\nIV=00112233445566778899AABBCCDDEEFF\nCFGVER=3.1\n");
  const std::string report = config::build_settings_report(cfg, kSection, "v");
  for (const char* text : {"SEMILLA", "secreto99", "IV=", "00112233", "CFGVER"}) {
    EXPECT_EQ(report.find(text), std::string::npos) << text;
  }
}

TEST(SettingsReport, TooManyConnectionsAreCutAtALineBoundary) {
  Configuracion cfg;
  // With two billion connections the loop stops at the cut, so the test ends quickly, and the
  // closing keys after it are never added.
  load_with_defaults(cfg, "CONEXIONES=2000000000\n");
  const std::string report = config::build_settings_report(cfg, kSection, "v");
  // Strictly below the capacity, so the text and its terminator fit the buffer.
  ASSERT_LT(report.size(), config::kSettingsReportCapacity);
  const std::string cut_line = config::kSettingsReportCutLine;
  ASSERT_GT(report.size(), cut_line.size());
  EXPECT_TRUE(ends_with(report, cut_line));
  const std::string body = report.substr(0, report.size() - cut_line.size());
  // The line before the cut line is a whole setting line.
  EXPECT_TRUE(ends_with(body, "] \n"));
  EXPECT_EQ(report.find("TCP_KEEPCNT"), std::string::npos);
}

// A version text sized so that the report is exactly `size` characters long.
std::string report_of_size(Configuracion& cfg, std::size_t size) {
  // The VERSION line grows by one character for each character of the version, so padding with
  // size minus the base length gives exactly `size`. The size must be at least the base length.
  const std::size_t base = config::build_settings_report(cfg, kSection, "").size();
  return config::build_settings_report(cfg, kSection, std::string(size - base, 'x'));
}

TEST(SettingsReport, CutOnlyWhenTheTextDoesNotFit) {
  Configuracion cfg;
  load_with_defaults(cfg, "CONEXIONES=2\n");
  const std::string cut_line = config::kSettingsReportCutLine;

  // 7999 characters is exactly the limit, which still fits because add compares with <=.
  const std::string fitting = report_of_size(cfg, config::kSettingsReportCapacity - 1);
  EXPECT_EQ(fitting.size(), config::kSettingsReportCapacity - 1);
  EXPECT_EQ(fitting.find(cut_line), std::string::npos);

  // One character more makes the last closing line overflow. Lines are dropped back to a boundary,
  // and the cut line ends a report shorter than 8000 whose header still leads.
  const std::string too_long = report_of_size(cfg, config::kSettingsReportCapacity);
  EXPECT_LT(too_long.size(), config::kSettingsReportCapacity);
  EXPECT_TRUE(ends_with(too_long, cut_line));
  // rfind from position 0 tests that the report starts with the header.
  EXPECT_EQ(too_long.rfind("PARAMETROS [ZURBEX] \n", 0), 0u);
}

}  // namespace
