/*
 * Runs the settings check over a table of ZURBEX.cfg and ZURBEX.key pairs, each written into a
 * fresh temporary directory. For each case it checks the error count, that every expected finding
 * text appears in the formatted output, and that no other finding is produced. Each case that has
 * a cfg file is also run through check_text, and its output must format exactly as
 * check_instance's does. No output may contain the seed or part of the IV. A separate test checks
 * that the report carries the agent's defaults and that format only appends the closing count to
 * it.
 */
#include "agent/service/settings_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/child_process.h"

namespace {

using service::settings_check::Severity;

// A sound instance: two slots, the first in the MCAS role.
const char kSound[] =
    "[ZURBEX]\n"            // 1
    "DEBUG=100\n"           // 2
    "STARTTIME=07:00:00\n"  // 3
    "ENDTIME=19:00:00\n"    // 4
    "CONEXIONES=2\n"        // 5
    "PORTSOURCE_1=5800\n"   // 6
    "ROL_1=MCAS\n"          // 7
    "PORTSOURCE_2=5801\n"   // 8
    "TYPESOURCE_2=1\n";     // 9
const char kNoFile[] = "(no file)";
// SECRET123 and the IV are the values the test later searches the output for; the seed has 9
// characters and the IV 32 hex digits, the lengths that the ShortSeed and BadIv cases break.
const char kKey[] = "[ZURBEX]\nSEMILLA=SECRET123\nIV=000102030405060708090A0B0C0D0E0F\n";

struct Case {
  const char* name;
  std::string cfg;  // kNoFile: no ZURBEX.cfg
  std::string key;  // empty: no ZURBEX.key
  // Applied with chmod only when `key` is non-empty, so the 0 given in keyless cases is never
  // used.
  mode_t key_mode;
  // Only errors are counted here; warnings are held in check by the size comparison between
  // `findings` and Result::findings.
  int errors;
  // Substrings searched in format's output; their count must also equal the number of findings, so
  // a case lists every finding it expects, one string per finding.
  std::vector<std::string> findings;  // each must appear in the output
};

std::string sound_with(const std::string& more) { return kSound + more; }

class SettingsCheck : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsCheck, FindsWhatIsWrong) {
  const Case& c = GetParam();
  TempDir dir;
  // The temporary ofstream writes and closes the file at the end of the statement, before
  // check_instance reads it.
  if (c.cfg != kNoFile) std::ofstream(dir.path() + "/ZURBEX.cfg") << c.cfg;
  if (!c.key.empty()) {
    std::ofstream(dir.path() + "/ZURBEX.key") << c.key;
    // The mode is set explicitly because a file created by ofstream takes its mode from the umask,
    // and the permission cases expect exactly 0644 or 0640 in the finding text.
    ASSERT_EQ(::chmod((dir.path() + "/ZURBEX.key").c_str(), c.key_mode), 0);
  }
  const service::settings_check::Result r = service::settings_check::check_instance(dir.path(), "1.2.3.4");
  const std::string out = service::settings_check::format(r);
  EXPECT_EQ(r.errors(), c.errors) << out;
  for (const std::string& f : c.findings) EXPECT_NE(out.find(f), std::string::npos) << f << "\n" << out;
  // Only what was asked for: no finding beyond the expected ones.
  EXPECT_EQ(r.findings.size(), c.findings.size()) << out;
  // A text not yet written gives the same findings.
  if (c.cfg != kNoFile) {
    const service::settings_check::Result t = service::settings_check::check_text(c.cfg, dir.path(), "1.2.3.4");
    // The whole formatted outputs are compared, so the report, the findings and their line numbers
    // must match between the file path and the text path.
    EXPECT_EQ(service::settings_check::format(t), out);
  }
  // Secrets never show.
  EXPECT_EQ(out.find("SECRET123"), std::string::npos);
  // "0A0B0C0D" is a run from the middle of kKey's IV and also the whole IV of the BadIv case, so
  // leaking even part of an IV fails the test.
  EXPECT_EQ(out.find("0A0B0C0D"), std::string::npos);
}

// The report is the agent's own, with the defaults filled in.
TEST(SettingsCheckReport, IsTheAgentsReportWithTheDefaults) {
  TempDir dir;
  std::ofstream(dir.path() + "/ZURBEX.cfg") << kSound;
  std::ofstream(dir.path() + "/ZURBEX.key") << kKey;
  // Mode 0600 keeps the key file free of the open-to-others finding, so the result has no findings
  // at all.
  ASSERT_EQ(::chmod((dir.path() + "/ZURBEX.key").c_str(), 0600), 0);
  const service::settings_check::Result r = service::settings_check::check_instance(dir.path(), "1.2.3.4");
  EXPECT_TRUE(r.loaded);
  // Each report line is two-space indented with a space before the newline; TEST, MAX_MSG_TARGET_2
  // and MMAX are absent from kSound, so [1], [1000] and [50000] show the filled-in defaults.
  for (const char* line : {"PARAMETROS [ZURBEX] \n", "  VERSION=[1.2.3.4] \n", "  DEBUG=[100] \n", "  TEST=[1] \n",
                           "  PORTSOURCE_2=[5801] \n", "  MAX_MSG_TARGET_2=[1000] \n", "  MMAX=[50000] \n"}) {
    EXPECT_NE(r.report.find(line), std::string::npos) << line;
  }
  // With no findings, format adds only "0 errors, 0 warnings" after the report.
  EXPECT_EQ(service::settings_check::format(r), r.report + "0 errors, 0 warnings\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsCheck,
    ::testing::Values(
        Case{"Sound", kSound, kKey, 0600, 0, {}}, Case{"MissingFile", kNoFile, "", 0, 1, {"error: cannot read "}},
        Case{"LineWithoutEquals",
             sound_with("JUST TEXT\n"),
             kKey,
             0600,
             1,
             {"error: line 10: linea sin '=': the agent would not start"}},
        Case{"KeyBeforeSection", "DEBUG=1\n" + std::string(kSound), kKey, 0600, 1, {"error: line 1: DEBUG: a key "}},
        Case{"BuiltSlotWithoutPort",
             "[ZURBEX]\nCONEXIONES=1\nROL_1=X\n",
             "",
             0,
             1,
             {"error: slot 1 is built but has no PORTSOURCE_1"}},
        Case{"PortOutOfRangeAndUsedTwice",
             sound_with("PORTSOURCE_2=5800\nPORTTARGET_1=70000\n"),
             kKey,
             0600,
             2,
             {"error: line 10: PORTSOURCE_2=5800: port already used by PORTSOURCE_1",
              "error: line 11: PORTTARGET_1=70000: a port must be 1 to 65535"}},
        Case{"McasWithoutSecrets", kSound, "", 0, 1, {"error: an MCAS slot needs usable secrets: "}},
        Case{"ShortSeed",
             kSound,
             "[ZURBEX]\nSEMILLA=SHORT\nIV=000102030405060708090A0B0C0D0E0F\n",
             0600,
             1,
             {"SEMILLA debe tener 9 caracteres"}},
        Case{"BadIv", kSound, "[ZURBEX]\nSEMILLA=SECRET123\nIV=0A0B0C0D\n", 0600, 1, {"IV debe tener 32 digitos"}},
        Case{"KeyFileOpenToOthers", kSound, kKey, 0644, 1, {"is open to group or others (mode 0644)"}},
        Case{"KeyFileOpenToOthersWithoutMcas",
             "[ZURBEX]\nCONEXIONES=1\nPORTSOURCE_1=5800\n",
             kKey,
             0640,
             1,
             {"(mode 0640)"}},
        Case{"UnknownKeyWithNearestName",
             sound_with("PORTSORCE_1=5800\nCOLOUR=blue\n"),
             kKey,
             0600,
             0,
             {"warning: line 10: PORTSORCE_1: unknown key, ignored; did you mean PORTSOURCE_1?",
              "warning: line 11: COLOUR: unknown key, ignored\n"}},
        Case{"NotANumber",
             sound_with("TMAX=10ms\nTIMEOUT=abc\n"),
             kKey,
             0600,
             0,
             {"warning: line 10: TMAX=10ms is not a number: the agent reads 10",
              "warning: line 11: TIMEOUT=abc is not a number: the agent reads 0"}},
        Case{"MalformedTimes",
             "[ZURBEX]\nSTARTTIME=7am\nENDTIME=19:00\nCONEXIONES=1\nPORTSOURCE_1=5800\n",
             "",
             0,
             0,
             {"warning: line 2: STARTTIME=7am is not hh:mm:ss: the agent reads 08:00:00 (the fallback)",
              "warning: line 3: ENDTIME=19:00 is not hh:mm:ss: the agent reads 20:00:00 (the fallback)"}},
        Case{"ZeroSelectsTheDefault",
             sound_with("TCP_NODELAY=0\nECHO_TEST=0\n"),
             kKey,
             0600,
             0,
             {"warning: line 10: TCP_NODELAY=0 selects the default 1"}},
        Case{"SlotKeysBeyondConexiones",
             sound_with("PORTSOURCE_4=5804\n"),
             kKey,
             0600,
             0,
             {"warning: line 10: PORTSOURCE_4: slot 4 is beyond CONEXIONES=2, so this key is never read"}},
        Case{"WaterMarks",
             sound_with("HOST_QUEUE_BUFFER_HIGH=1000\nHOST_QUEUE_BUFFER_LOW=1000\n"),
             kKey,
             0600,
             0,
             {"warning: line 11: HOST_QUEUE_BUFFER_LOW=1000 is not below HOST_QUEUE_BUFFER_HIGH=1000"}},
        Case{"EqualWindowEnds",
             sound_with("ENDTIME=07:00:00\n"),
             kKey,
             0600,
             0,
             {"warning: line 10: STARTTIME equals ENDTIME (07:00:00)"}},
        Case{"NightWindow",
             sound_with("STARTTIME=22:00:00\nENDTIME=06:00:00\n"),
             kKey,
             0600,
             0,
             {"warning: line 11: night window: the agent works from 22:00:00 across midnight to 06:00:00"}},
        Case{"ListenBeyondLoopback",
             sound_with("IPSOURCE_1=0.0.0.0\n"),
             kKey,
             0600,
             0,
             {"warning: line 10: IPSOURCE_1=0.0.0.0 is not a loopback address"}},
        Case{"OtherSection", sound_with("[GENERAL]\nID=3\n"), kKey, 0600, 0, {"warning: line 10: section [GENERAL]"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
