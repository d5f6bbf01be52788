/*
 * Checks the line format and the config and status packing by round trips: values holding every
 * escaped character, malformed lines that decode_line must refuse, a table of failure-action
 * texts, and a full configuration plus status carried in one message.
 */
#include "platform/svcmgr/wire.h"

#include <gtest/gtest.h>

namespace platform::svc {

TEST(Wire, ValuesWithBlanksEqualsPercentsAndLineBreaksSurviveARoundTrip) {
  Message m;
  m.verb = "CREATE";
  m.set("path", "\"/opt/my dir/bin/Enlace\"");
  m.set("display", "a=b %41 100%\nnext\tline");
  m.set("empty", "");
  const std::string line = encode_line(m);
  // The only newline is the final one, so the escaping left no raw line break inside the display
  // value.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  Message back;
  ASSERT_TRUE(decode_line(line.substr(0, line.size() - 1), &back));
  EXPECT_EQ(back.verb, "CREATE");
  EXPECT_EQ(back.fields, m.fields);
}

TEST(Wire, MalformedLinesAreRefused) {
  // The cases cover an empty line, a leading blank, a double blank, a field without '=', an empty
  // key, a '%' with one digit, non-hex digits, and a verb containing '='.
  const char* cases[] = {"",         " QUERY",        "QUERY  name=x",  "QUERY name",
                         "QUERY =x", "QUERY name=%4", "QUERY name=%zz", "a=b name=x"};
  for (const char* text : cases) {
    Message m;
    EXPECT_FALSE(decode_line(text, &m)) << "'" << text << "'";
  }
  Message m;
  // One byte over kMaxLineBytes is refused.
  EXPECT_FALSE(decode_line(std::string(kMaxLineBytes + 1, 'A'), &m));
}

TEST(Wire, FailureActionsTable) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<FailureAction> want;
  } cases[] = {
      {"restart/1000/restart/1000/restart/1000",
       true,
       {{FailureAction::kRestart, 1000}, {FailureAction::kRestart, 1000}, {FailureAction::kRestart, 1000}}},
      {"RESTART/5/none/0", true, {{FailureAction::kRestart, 5}, {FailureAction::kNone, 0}}},
      {"/0", true, {{FailureAction::kNone, 0}}},
      {"", true, {}},
      {"restart", false, {}},
      {"restart/x", false, {}},
      {"reboot/1000", false, {}},
      {"restart/99999999999", false, {}},
      {"restart/-1", false, {}},
  };
  // Each accepted text must also survive format_actions and a second parse. "/0" shows an empty
  // kind read as none; "99999999999" has eleven digits, one past parse_u32's limit; "-1" fails its
  // digit check.
  for (const auto& c : cases) {
    std::vector<FailureAction> got;
    EXPECT_EQ(parse_actions(c.text, &got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
      std::vector<FailureAction> again;
      EXPECT_TRUE(parse_actions(format_actions(got), &again));
      EXPECT_EQ(again, got) << c.text;
    }
  }
}

TEST(Wire, ConfigAndStatusRoundTrip) {
  ServiceConfig c;
  c.name = "srvcZURBEX_3";
  c.display_name = "ZUR BEX 3";
  c.binary_path = "\"/opt/zur/bin/Enlace\"";
  c.start_type = kStartAuto;
  c.error_control = kErrorControlIgnore;
  c.dependencies = {"A", "B"};
  c.failure_actions = {86400, {{FailureAction::kRestart, 1000}}};
  ServiceStatus s;
  s.state = kStateRunning;
  s.controls_accepted = kAcceptStop;
  s.check_point = 7;
  s.wait_hint_ms = 5000;
  s.process_id = 1234;
  s.win32_exit_code = 1067;
  Message m;
  m.verb = "ITEM";
  put_config(c, &m);
  put_status(s, &m);
  Message back;
  // decode_line takes the line without its '\n', so the last character is cut off; encode_line is
  // deterministic, so both calls give the same text.
  ASSERT_TRUE(decode_line(encode_line(m).substr(0, encode_line(m).size() - 1), &back));
  ServiceConfig c2;
  ServiceStatus s2;
  ASSERT_TRUE(take_config(back, &c2));
  ASSERT_TRUE(take_status(back, &s2));
  EXPECT_EQ(c2.name, c.name);
  EXPECT_EQ(c2.display_name, c.display_name);
  EXPECT_EQ(c2.binary_path, c.binary_path);
  EXPECT_EQ(c2.start_type, c.start_type);
  EXPECT_EQ(c2.error_control, c.error_control);
  EXPECT_EQ(c2.dependencies, c.dependencies);
  EXPECT_EQ(c2.failure_actions, c.failure_actions);
  EXPECT_EQ(s2.state, s.state);
  EXPECT_EQ(s2.check_point, 7u);
  EXPECT_EQ(s2.process_id, 1234u);
  EXPECT_EQ(s2.win32_exit_code, 1067u);
}

}  // namespace platform::svc
