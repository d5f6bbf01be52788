// Reading the typed settings: what each field holds for a given file, with
// and without the defaults, for "0", malformed numbers and times, texts that
// may be missing or empty, and the keys of connection slots.
#include "agent/config/settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "agent/config/Configuracion.h"
#include "agent/config/settings_defaults.h"

namespace {

// The default central address, which IP_ZUR_1 to 3 all take when the file names none.
const std::string kCentral = ZUR_DEFAULT_CENTRAL_ADDRESS;

// Brackets a present value and says "missing" for an absent one, so an empty value ([]) and a
// missing key read differently.
std::string shown(const std::optional<std::string>& text) { return text ? "[" + *text + "]" : "missing"; }

// The field named `field` of `s` as text ("connection.N.key" for slot N).
std::string field_text(const Settings& s, const std::string& field) {
  // Name-to-value pairs for the integer fields, copied from `s` at each call and compared by name
  // below. An unknown name falls through to the text fields.
  const std::pair<const char*, int> numbers[] = {
      {"debug", s.debug},
      {"vlog", s.vlog},
      {"logbuf", s.logbuf},
      {"heartbeat_seconds", s.heartbeat_seconds},
      {"starttime", s.starttime},
      {"endtime", s.endtime},
      {"timeout", s.timeout},
      {"time_queue", s.time_queue},
      {"treconexion", s.treconexion},
      {"host_queue_buffer_high", s.host_queue_buffer_high},
      {"host_queue_buffer_low", s.host_queue_buffer_low},
      {"tcp.keepidle_seconds", s.tcp.keepidle_seconds},
      {"tcp.keepintvl_seconds", s.tcp.keepintvl_seconds},
      {"tcp.keepcnt_probes", s.tcp.keepcnt_probes},
      {"conexiones", s.connection_count},
      {"debug_comm", s.debug_comm},
      {"tmax", s.tmax},
      {"mmax", s.mmax},
  };
  for (const auto& [name, value] : numbers) {
    if (field == name) return std::to_string(value);
  }
  // Pointers to the optional TCP texts, so shown sees each one as set or absent.
  const std::pair<const char*, const std::optional<std::string>*> tcp[] = {
      {"tcp.sndbuf", &s.tcp.sndbuf},   {"tcp.rcvbuf", &s.tcp.rcvbuf},     {"tcp.keepalive", &s.tcp.keepalive},
      {"tcp.nodelay", &s.tcp.nodelay}, {"tcp.keepidle", &s.tcp.keepidle}, {"tcp.keepintvl", &s.tcp.keepintvl},
      {"tcp.keepcnt", &s.tcp.keepcnt},
  };
  for (const auto& [name, value] : tcp) {
    if (field == name) return shown(*value);
  }
  if (field == "section") return s.section;
  if (field == "rol") return s.rol;
  if (field == "ipsource_1") return s.ipsource_1;
  if (field == "ip_zur_1") return s.ip_zur[0];
  if (field == "ip_zur_2") return s.ip_zur[1];
  if (field == "ip_zur_3") return s.ip_zur[2];
  if (field == "dependencias") return s.dependencies;
  // The slot numbers, comma separated, in the order connections holds them; empty when there are
  // none.
  if (field == "slots") {
    std::string list;
    for (const ConnectionSettings& c : s.connections) list += (list.empty() ? "" : ",") + std::to_string(c.n);
    return list;
  }
  // "connection.N.key": 11 is the length of "connection.", so for "connection.12.portsource" the
  // next dot is at 13 and N is "12". s.connection(N) answers for any N, including slots not in
  // connections, such as 4 in the defaults case.
  if (field.rfind("connection.", 0) == 0) {
    const std::size_t dot = field.find('.', 11);
    const ConnectionSettings c = s.connection(std::stoi(field.substr(11, dot - 11)));
    const std::string key = field.substr(dot + 1);
    if (key == "n") return std::to_string(c.n);
    if (key == "rol") return c.rol;
    if (key == "mcas") return c.mcas() ? "true" : "false";
    if (key == "rolinterno") return c.rolinterno;
    if (key == "typesource_text") return c.typesource_text;
    if (key == "typesource") return std::to_string(c.typesource);
    if (key == "portsource") return c.portsource;
    if (key == "porttarget") return std::to_string(c.porttarget);
  }
  // An unknown field or key fails the test, and the empty result fails the comparison too.
  ADD_FAILURE() << "no field " << field;
  return "";
}

// One file body, whether the defaults are applied, and the expected text of each named field.
struct Case {
  const char* name;
  std::string lines;  // the [ZURBEX] section's body
  bool defaults;      // config::apply_defaults before reading
  std::vector<std::pair<std::string, std::string>> fields;
};

// Times are h*3600+m*60+s, so 07:15:30 gives 25200+900+30=26130, and the defaults 08:00:00 and
// 20:00:00 give 28800 and 72000. A two-part time like 09:30 takes the fallback, and a night window
// keeps a start after its end. TEST is in minutes: TEST=2 gives 120 seconds, a negative TEST gives
// 0, and 99999999 gives INT_MAX. An MMAX past an int also reads INT_MAX.
TEST(Settings, FieldsReadFromTheFile) {
  // With the defaults, slots 1 to 3 exist. Otherwise only a positive number suffix without leading
  // zeros makes a slot, so PORTSOURCE_012, PORTTARGET_0 and ROL_X add none and the list is
  // 2,3,5,7. mcas is true for ROL_2=MCAS but false for lower-case mcas, and missing texts read "0"
  // without the defaults. A 0 in the file takes the default only when the defaults run (DEBUG_COMM
  // stays 0). A missing IP_ZUR_2 takes IP_ZUR_1's value.
  const Case cases[] = {
      {"empty section with the defaults",
       "",
       true,
       {{"section", "ZURBEX"},
        {"debug", "200"},
        {"vlog", "10"},
        {"logbuf", "2"},
        {"heartbeat_seconds", "60"},
        {"starttime", "28800"},
        {"endtime", "72000"},
        {"timeout", "30"},
        {"time_queue", "30"},
        {"treconexion", "3"},
        {"host_queue_buffer_high", "40960000"},
        {"host_queue_buffer_low", "40480000"},
        {"tcp.nodelay", "[1]"},
        {"tcp.keepalive", "[1]"},
        {"tcp.keepidle", "[1]"},
        {"tcp.keepintvl", "[1]"},
        {"tcp.keepcnt", "[5]"},
        {"tcp.sndbuf", "[655350]"},
        {"tcp.rcvbuf", "[655350]"},
        {"tcp.keepidle_seconds", "1"},
        {"tcp.keepintvl_seconds", "1"},
        {"tcp.keepcnt_probes", "5"},
        {"conexiones", "3"},
        {"rol", "MCAS"},
        {"ipsource_1", "127.0.0.1"},
        {"ip_zur_1", kCentral},
        {"ip_zur_2", kCentral},
        {"ip_zur_3", kCentral},
        {"debug_comm", "0"},
        {"tmax", "100"},
        {"mmax", "50000"},
        {"dependencias", "0"},
        {"slots", "1,2,3"},
        {"connection.1.rolinterno", "G"},
        {"connection.1.typesource_text", "0"},
        {"connection.1.typesource", "0"},
        {"connection.1.porttarget", "5700"},
        {"connection.1.portsource", "0"},
        {"connection.1.rol", "0"},
        {"connection.1.mcas", "false"},
        {"connection.3.porttarget", "5700"},
        {"connection.4.n", "4"},
        {"connection.4.rolinterno", "0"},
        {"connection.4.porttarget", "0"}}},
      {"empty section as the file has it",
       "",
       false,
       {{"debug", "0"},
        {"vlog", "0"},
        {"heartbeat_seconds", "0"},
        {"starttime", "28800"},
        {"endtime", "72000"},
        {"timeout", "0"},
        {"tcp.sndbuf", "missing"},
        {"tcp.nodelay", "missing"},
        {"tcp.keepidle_seconds", "0"},
        {"conexiones", "0"},
        {"rol", "0"},
        {"ipsource_1", "0"},
        {"ip_zur_1", "0"},
        {"slots", ""}}},
      {"0 takes the default; without the defaults it stays 0",
       "TEST=0\nTIMEOUT=0\nTCP_SNDBUF=0\nCONEXIONES=0\nDEBUG_COMM=0\n",
       true,
       {{"heartbeat_seconds", "60"},
        {"timeout", "30"},
        {"tcp.sndbuf", "[655350]"},
        {"conexiones", "3"},
        {"debug_comm", "0"}}},
      {"0 as the file has it",
       "TEST=0\nTIMEOUT=0\nTCP_SNDBUF=0\n",
       false,
       {{"heartbeat_seconds", "0"}, {"timeout", "0"}, {"tcp.sndbuf", "[0]"}}},
      {"numbers are their leading digits",
       "TIMEOUT=12s\nTIME_QUEUE=abc\nTRECONEXION=-4\nMMAX=99999999999\nTMAX=7ms\nTCP_KEEPIDLE=3x\n",
       true,
       {{"timeout", "12"},
        {"time_queue", "0"},
        {"treconexion", "-4"},
        {"mmax", std::to_string(INT_MAX)},
        {"tmax", "7"},
        {"tcp.keepidle", "[3x]"},
        {"tcp.keepidle_seconds", "3"}}},
      {"TEST minutes become heartbeat seconds", "TEST=2\n", true, {{"heartbeat_seconds", "120"}}},
      {"negative TEST: no heartbeat", "TEST=-1\n", true, {{"heartbeat_seconds", "0"}}},
      {"a huge TEST stays within an int", "TEST=99999999\n", true, {{"heartbeat_seconds", std::to_string(INT_MAX)}}},
      {"times of three parts; anything else falls back",
       "STARTTIME=07:15:30\nENDTIME=09:30\n",
       true,
       {{"starttime", "26130"}, {"endtime", "72000"}}},
      {"night window", "STARTTIME=22:00:00\nENDTIME=05:30:00\n", true, {{"starttime", "79200"}, {"endtime", "19800"}}},
      {"empty TCP values are there, unlike missing ones",
       "TCP_SNDBUF=\nTCP_NODELAY=\n",
       false,
       {{"tcp.sndbuf", "[]"}, {"tcp.nodelay", "[]"}, {"tcp.rcvbuf", "missing"}}},
      {"the central addresses chain",
       "IP_ZUR_1=10.0.0.1\nIP_ZUR_3=10.0.0.3\n",
       true,
       {{"ip_zur_1", "10.0.0.1"}, {"ip_zur_2", "10.0.0.1"}, {"ip_zur_3", "10.0.0.3"}}},
      {"texts as written",
       "ROL=MCNG\nIPSOURCE_1=0.0.0.0\nDEPENDENCIAS=a,b\n",
       true,
       {{"rol", "MCNG"}, {"ipsource_1", "0.0.0.0"}, {"dependencias", "a,b"}}},
      {"keys of connection slots",
       "ROL_2=MCAS\nROLINTERNO_2=Gx\nTYPESOURCE_2=1\nPORTSOURCE_2=6000\nPORTTARGET_2=5800\n"
       "ROL_3=mcas\nTYPESOURCE_5=2x\nPORTSOURCE_7=http\nPORTSOURCE_012=9\nPORTTARGET_0=1\nROL_X=MCAS\n",
       false,
       {{"slots", "2,3,5,7"},
        {"connection.2.mcas", "true"},
        {"connection.2.rol", "MCAS"},
        {"connection.2.rolinterno", "Gx"},
        {"connection.2.typesource", "1"},
        {"connection.2.portsource", "6000"},
        {"connection.2.porttarget", "5800"},
        {"connection.3.mcas", "false"},
        {"connection.3.rolinterno", "0"},
        {"connection.5.typesource_text", "2x"},
        {"connection.5.typesource", "2"},
        {"connection.7.portsource", "http"},
        {"connection.12.portsource", "0"},
        {"connection.0.porttarget", "0"}}},
      {"slot keys beside the defaults of slots 1 to 3",
       "CONEXIONES=5\nPORTSOURCE_1=5800\nPORTTARGET_5=5705\n",
       true,
       {{"slots", "1,2,3,5"},
        {"connection.1.portsource", "5800"},
        {"connection.1.porttarget", "5700"},
        {"connection.5.porttarget", "5705"},
        {"connection.5.rolinterno", "0"},
        {"connection.4.porttarget", "0"}}},
      {"lower-case keys are other keys", "timeout=5\nrol_1=MCAS\n", false, {{"timeout", "0"}, {"slots", ""}}},
  };
  // Each case starts from a fresh store, so no case sees another's keys. SCOPED_TRACE names the
  // case in every failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configuracion cfg;
    ASSERT_EQ(cfg.load_text("[ZURBEX]\n" + c.lines), 0);
    if (c.defaults) {
      // The defaults go into the store before reading, which is how the defaults cases see
      // filled-in values.
      ASSERT_EQ(config::apply_defaults(cfg, "ZURBEX"), 0);
    }
    // The same section name is read back; a different name would read as an empty file, as a later
    // test shows.
    const Settings s = read_settings(cfg, "ZURBEX");
    for (const auto& [field, expected] : c.fields) EXPECT_EQ(field_text(s, field), expected) << field;
  }
}

// read_settings must not write into the store: after reading, the section still holds only TIMEOUT
// and none of the defaults.
TEST(Settings, ReadingLeavesTheStoreAsItWas) {
  Configuracion cfg;
  ASSERT_EQ(cfg.load_text("[ZURBEX]\nTIMEOUT=5\n"), 0);
  read_settings(cfg, "ZURBEX");
  EXPECT_EQ(cfg.get_names("ZURBEX"), std::vector<std::string>{"TIMEOUT"});
}

// A file without the [ZURBEX] section reads like an empty one. Keys under another section are
// ignored, there are no slots, and connection(1) still answers, with "0" for its texts.
TEST(Settings, AMissingSectionReadsAsAnEmptyFile) {
  Configuracion cfg;
  ASSERT_EQ(cfg.load_text("[OTRA]\nTIMEOUT=5\nPORTSOURCE_1=5800\n"), 0);
  const Settings s = read_settings(cfg, "ZURBEX");
  EXPECT_EQ(s.timeout, 0);
  EXPECT_TRUE(s.connections.empty());
  EXPECT_EQ(s.connection(1).portsource, "0");
}

}  // namespace
