// Defaults of the agent's settings: what an unset key reads afterwards, the
// chain of central addresses, and the order in which keys are visited.
#include "agent/config/settings_defaults.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "agent/config/test_log_file.h"

namespace {

const char kSection[] = "ZURBEX";
// The default central address as the build defines it; every IP_ZUR_n falls back to it.
const std::string kCentral = ZUR_DEFAULT_CENTRAL_ADDRESS;

struct Expected {
  std::string key;
  std::string value;
};

// An ASSERT inside a helper returns only from the helper, so the calling test goes on even after a
// failed load.
void with_defaults(Configuracion& cfg, const std::string& lines) {
  ASSERT_EQ(cfg.load_text("[ZURBEX]\n" + lines), 0);
  EXPECT_EQ(config::apply_defaults(cfg, kSection), 0);
}

TEST(SettingsDefaults, EmptySectionReadsEveryDefault) {
  // Every key with a global default, plus keys the defaults never touch, which must still read
  // "0".
  const std::vector<Expected> global = {
      {"DEBUG", "200"},
      {"TEST", "1"},
      {"VLOG", "10"},
      {"LOGBUF", "2"},
      {"STARTTIME", "08:00:00"},
      {"ENDTIME", "20:00:00"},
      {"TIMEOUT", "30"},
      {"ECHO_TEST", "0"},
      {"TIME_QUEUE", "30"},
      {"TRECONEXION", "3"},
      {"HOST_QUEUE_BUFFER_HIGH", "40960000"},
      {"HOST_QUEUE_BUFFER_LOW", "40480000"},
      {"TCP_NODELAY", "1"},
      {"TCP_KEEPALIVE", "1"},
      {"TCP_KEEPIDLE", "1"},
      {"TCP_KEEPINTVL", "1"},
      {"TCP_KEEPCNT", "5"},
      {"TCP_SNDBUF", "655350"},
      {"TCP_RCVBUF", "655350"},
      {"MAXT_ESPERA_CONEXION", "10"},
      {"CONEXIONES", "3"},
      {"ROL", "MCAS"},
      {"IPSOURCE_1", "127.0.0.1"},
      {"DEBUG_COMM", "0"},
      {"TMAX", "100"},
      {"MMAX", "50000"},
      {"IP_ZUR_1", kCentral},
      {"IP_ZUR_2", kCentral},
      {"IP_ZUR_3", kCentral},
      // Keys without a default stay unset.
      {"TIME_OUT", "0"},
      {"HOST_QUEUE_BUFFER", "0"},
      {"ENCRYPTBLK", "0"},
      {"DEPENDENCIAS", "0"},
  };
  // Checked under the suffixes _1, _2 and _3. CONEXION_n and MAX_MSG_TARGET_n are checked
  // separately because their values depend on n.
  const std::vector<Expected> per_connection = {
      {"CONEXION_MULT", "0"},
      {"COMTYPESOURCE", "0"},
      {"ROLINTERNO", "G"},
      {"ENCODESOURCE", "EBCDIC"},
      {"TYPESOURCE", "0"},
      {"MSEG_DELAY_SOURCE", "1"},
      {"MAX_MSG_SOURCE", "10000"},
      {"TRECONEXION_SOURCE", "5"},
      {"TIME_QUEUE_SOURCE", "10"},
      {"TIMEOUT_LEC_SOURCE", "30"},
      {"TIMEOUT_ESC_SOURCE", "30"},
      {"COMTYPETARGET", "0"},
      {"ENCODETARGET", "EBCDIC"},
      {"TYPETARGET", "0"},
      {"MSEG_DELAY_TARGET", "1"},
      {"TRECONEXION_TARGET", "5"},
      {"TIME_QUEUE_TARGET", "10"},
      {"TIMEOUT_LEC_TARGET", "30"},
      {"TIMEOUT_ESC_TARGET", "30"},
      {"PORTTARGET", "5700"},
      // No default: these stay unset.
      {"ROL", "0"},
      {"PORTSOURCE", "0"},
      {"HOST_QUEUE_BUFFER_TARGET", "0"},
  };
  Configuracion cfg;
  with_defaults(cfg, "");
  for (const Expected& e : global) EXPECT_EQ(cfg.get(kSection, e.key.c_str()), e.value) << e.key;
  for (int n = 1; n <= 3; ++n) {
    const std::string suffix = "_" + std::to_string(n);
    for (const Expected& e : per_connection) {
      EXPECT_EQ(cfg.get(kSection, (e.key + suffix).c_str()), e.value) << e.key << suffix;
    }
    EXPECT_EQ(cfg.get(kSection, ("CONEXION" + suffix).c_str()), std::to_string(n));
    EXPECT_EQ(cfg.get(kSection, ("MAX_MSG_TARGET" + suffix).c_str()), n == 2 ? "1000" : "10000");
  }
}

TEST(SettingsDefaults, OnlyValuesThatReadZeroAreReplaced) {
  // TEST=0 and TCP_NODELAY=0 read "0" and are replaced, and ECHO_TEST=0 is replaced by its own
  // default, 0. An empty TIMEOUT and "00" do not read "0" and stay as written.
  const std::vector<Expected> cases = {
      {"TEST", "1"},                           // written as 0: a zero cannot be configured
      {"TCP_NODELAY", "1"},                    // likewise
      {"ECHO_TEST", "0"},                      // its default is 0
      {"DEBUG", "50"},       {"TIMEOUT", ""},  // empty is not "0"
      {"TRECONEXION", "00"}, {"MAX_MSG_TARGET_2", "7"}, {"ROL", "MCNG"},
  };
  Configuracion cfg;
  with_defaults(cfg,
                "TEST=0\nTCP_NODELAY=0\nECHO_TEST=0\nDEBUG=50\nTIMEOUT=\nTRECONEXION=00\n"
                "MAX_MSG_TARGET_2=7\nROL=MCNG\n");
  for (const Expected& e : cases) EXPECT_EQ(cfg.get(kSection, e.key.c_str()), e.value) << e.key;
}

// CONEXIONES=5 is kept, but only slots 1 to 3 get defaults, and the configured PORTSOURCE_4 is
// left alone.
TEST(SettingsDefaults, ConnectionsBeyondThreeGetNoDefaults) {
  Configuracion cfg;
  with_defaults(cfg, "CONEXIONES=5\nPORTSOURCE_4=5804\n");
  EXPECT_EQ(cfg.get(kSection, "CONEXIONES"), "5");
  EXPECT_EQ(cfg.get(kSection, "CONEXION_3"), "3");
  for (const char* key : {"CONEXION_4", "ROLINTERNO_4", "PORTTARGET_4", "MAX_MSG_TARGET_5", "IP_ZUR_4"}) {
    EXPECT_EQ(cfg.get(kSection, key), "0") << key;
  }
  EXPECT_EQ(cfg.get(kSection, "PORTSOURCE_4"), "5804");
}

TEST(SettingsDefaults, CentralAddressChain) {
  struct Case {
    const char* file_lines;
    const char* first;
    const char* second;
    const char* third;
  };
  const std::string d = kCentral;
  // An unset IP_ZUR_1 resets all three to the default even when later ones are set. Once IP_ZUR_1
  // is set, an unset or "0" IP_ZUR_n copies IP_ZUR_n-1, e.g. h1, 0, h3 gives h1, h1, h3.
  const Case cases[] = {
      {"", d.c_str(), d.c_str(), d.c_str()},
      {"IP_ZUR_1=10.0.0.1\n", "10.0.0.1", "10.0.0.1", "10.0.0.1"},
      {"IP_ZUR_2=10.0.0.2\n", d.c_str(), d.c_str(), d.c_str()},
      {"IP_ZUR_2=10.0.0.2\nIP_ZUR_3=10.0.0.3\n", d.c_str(), d.c_str(), d.c_str()},
      {"IP_ZUR_1=10.0.0.1\nIP_ZUR_2=10.0.0.2\n", "10.0.0.1", "10.0.0.2", "10.0.0.2"},
      {"IP_ZUR_1=10.0.0.1\nIP_ZUR_3=10.0.0.3\n", "10.0.0.1", "10.0.0.1", "10.0.0.3"},
      {"IP_ZUR_1=h1\nIP_ZUR_2=0\nIP_ZUR_3=h3\n", "h1", "h1", "h3"},
      {"IP_ZUR_1=h1\nIP_ZUR_2=h2\nIP_ZUR_3=h3\n", "h1", "h2", "h3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_lines);
    Configuracion cfg;
    with_defaults(cfg, c.file_lines);
    EXPECT_EQ(cfg.get(kSection, "IP_ZUR_1"), c.first);
    EXPECT_EQ(cfg.get(kSection, "IP_ZUR_2"), c.second);
    EXPECT_EQ(cfg.get(kSection, "IP_ZUR_3"), c.third);
  }
}

// The keys looked up, in order, as the trace of Configuracion::get shows them.
std::vector<std::string> looked_up_keys(const std::string& log_text) {
  // Each lookup is traced with this prefix, and the key runs up to the next ']'.
  const std::string marker = "Configuracion::get section=[ZURBEX] key=[";
  std::vector<std::string> keys;
  // at moves past the marker on each pass, so the next search starts after the key just taken.
  for (std::size_t at = log_text.find(marker); at != std::string::npos; at = log_text.find(marker, at)) {
    at += marker.size();
    keys.push_back(log_text.substr(at, log_text.find(']', at) - at));
  }
  return keys;
}

// Splits on whitespace so the expected order can be written as one spaced string.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

TEST(SettingsDefaults, KeysAreVisitedInTheFixedOrder) {
  // Expected order: the global keys, then each connection's rows with their _n suffix, with ROL
  // and IPSOURCE_1 only for n = 1, then the closing keys.
  std::string expected_text =
      "DEBUG TEST VLOG LOGBUF STARTTIME ENDTIME TIMEOUT ECHO_TEST TIME_QUEUE TRECONEXION "
      "HOST_QUEUE_BUFFER_HIGH HOST_QUEUE_BUFFER_LOW TCP_NODELAY TCP_KEEPALIVE TCP_KEEPIDLE "
      "TCP_KEEPINTVL TCP_KEEPCNT TCP_SNDBUF TCP_RCVBUF MAXT_ESPERA_CONEXION CONEXIONES ";
  for (int n = 1; n <= 3; ++n) {
    const std::string s = "_" + std::to_string(n) + " ";
    expected_text += "CONEXION" + s + "CONEXION_MULT" + s + "COMTYPESOURCE" + s;
    if (n == 1) expected_text += "ROL ";
    expected_text += "ROLINTERNO" + s + "ENCODESOURCE" + s + "TYPESOURCE" + s + "MSEG_DELAY_SOURCE" + s +
                     "MAX_MSG_SOURCE" + s + "TRECONEXION_SOURCE" + s + "TIME_QUEUE_SOURCE" + s + "TIMEOUT_LEC_SOURCE" +
                     s + "TIMEOUT_ESC_SOURCE" + s + "COMTYPETARGET" + s + "ENCODETARGET" + s + "TYPETARGET" + s +
                     "MSEG_DELAY_TARGET" + s + "MAX_MSG_TARGET" + s + "TRECONEXION_TARGET" + s + "TIME_QUEUE_TARGET" +
                     s + "TIMEOUT_LEC_TARGET" + s + "TIMEOUT_ESC_TARGET" + s;
    if (n == 1) expected_text += "IPSOURCE_1 ";
    // In an empty section each IP_ZUR_n is looked up only once: for n = 1 all three are stored
    // without being read, and for n = 2 and 3 the key is found set.
    expected_text += "IP_ZUR" + s + "PORTTARGET" + s;
  }
  expected_text += "DEBUG_COMM TMAX MMAX";

  Configuracion cfg;
  ASSERT_EQ(cfg.load_text("[ZURBEX]\n"), 0);
  TestLogFile log(25);
  ASSERT_NE(log.log(), nullptr);
  // The trace goes to the test log only while apply_defaults runs, so the keys collected are
  // exactly the ones it looked up.
  cfg.set_log(log.log());
  EXPECT_EQ(config::apply_defaults(cfg, kSection), 0);
  cfg.set_log(nullptr);
  EXPECT_EQ(looked_up_keys(log.text()), words(expected_text));
}

TEST(SettingsDefaults, MissingSectionIsReported) {
  Configuracion cfg;
  ASSERT_EQ(cfg.load_text("[OTRA]\nA=1\n"), 0);
  // Without a [ZURBEX] section the stores fail and -1 comes back; once crea_seccion creates the
  // section, the same call succeeds.
  EXPECT_EQ(config::apply_defaults(cfg, kSection), -1);
  ASSERT_EQ(cfg.crea_seccion(kSection), 0);
  EXPECT_EQ(config::apply_defaults(cfg, kSection), 0);
  EXPECT_EQ(cfg.get(kSection, "DEBUG"), "200");
}

}  // namespace
