// The sample configuration shipped for the demo instance loads cleanly and
// describes a plain MCAS connection on 127.0.0.1:5800 towards 127.0.0.1:5700
// and a FIX-type one on 127.0.0.1:5801 towards 127.0.0.1:5701.
#include <gtest/gtest.h>

#include <string>

#include "agent/config/Configuracion.h"
#include "agent/config/settings_defaults.h"

namespace {

TEST(SampleConfig, DemoInstanceSettings) {
  Configuracion cfg;
  ASSERT_EQ(cfg.load("ZURBEX.cfg", ZUR_SOURCE_DIR "/sample"), 0);
  ASSERT_EQ(config::apply_defaults(cfg, "ZURBEX"), 0);
  const std::pair<const char*, const char*> expected[] = {
      {"IP_ZUR_1", "127.0.0.1"},
      {"IP_ZUR_2", "127.0.0.1"},
      {"IP_ZUR_3", "127.0.0.1"},
      {"PORTTARGET_1", "5700"},
      {"IPSOURCE_1", "127.0.0.1"},
      {"PORTSOURCE_1", "5800"},
      {"ROL_1", "MCAS"},
      {"TYPESOURCE_1", "0"},
      {"ROLINTERNO_1", "G"},
      {"PORTTARGET_2", "5701"},
      {"PORTSOURCE_2", "5801"},
      {"TYPESOURCE_2", "1"},
      {"ROLINTERNO_2", "G"},
      {"CONEXIONES", "2"},
      {"STARTTIME", "00:00:00"},
      {"ENDTIME", "23:59:59"},
      {"DEBUG", "100"},
      {"VLOG", "10"},
      {"LOGBUF", "2"},
      {"TEST", "1"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(cfg.get("ZURBEX", key), value) << key;
}

}  // namespace
