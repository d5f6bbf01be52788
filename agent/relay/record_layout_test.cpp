/*
 * Checks the record_layout length rules against tables: largo_registro over record and block
 * headers, is_heartbeat, and fix_message_length over 20-byte lead-ins. A further test checks that
 * the helper's FIX messages have the length their own lead-in gives. The inputs are built with the
 * record_testing helpers in the form they take on the wire.
 */
#include "agent/relay/record_layout.h"

#include <gtest/gtest.h>

#include "agent/relay/record_layout_testing.h"

using namespace record_testing;

// EBCDIC 0023 gives a field of 23. A kind byte outside 0x01..0x03 makes a plain record of 23 + 1 =
// 24 bytes, while a block kind keeps 23. "12AB" counts only its leading 12, giving 13.
TEST(RecordLength, LengthRuleTable) {
  // Bytes whose double translation reads "-005" and " 012": atoi would give
  // -5 and 12; a length field only takes leading digits.
  std::string negative = ebcdic(ebcdic("-005")) + "A";
  // Both reads begin with a sign or blank, so leading_digits stops at once with 0 and the plain
  // rule makes it 1.
  std::string blank = ebcdic(ebcdic(" 012")) + "A";
  struct Case {
    const char* name;
    std::string head;
    int want;
  } cases[] = {
      {"EBCDIC 0023 + letter A is a 24-byte record", ebcdic("0023") + ebcdic("A"), 24},
      {"EBCDIC 0023 + 0x01 is a 23-byte block", ebcdic("0023") + "\x01", 23},
      {"EBCDIC 0023 + 0x02 is a block", ebcdic("0023") + "\x02", 23},
      {"EBCDIC 0023 + 0x03 is a block", ebcdic("0023") + "\x03", 23},
      {"EBCDIC 0023 + 0x04 is plain", ebcdic("0023") + "\x04", 24},
      {"ASCII 0023 reads 0: a 1-byte record", "0023A", 1},
      {"largest field, plain", ebcdic("9999") + "A", 10000},
      {"largest field, block", ebcdic("9999") + "\x01", 9999},
      {"zero-length block", ebcdic("0000") + "\x01", 0},
      {"leading digits only", ebcdic("12AB") + "A", 13},
      {"no sign is taken", negative, 1},
      {"no leading blank is taken", blank, 1},
  };
  // largo_registro reads only the five header bytes, so each head needs just those.
  for (const auto& c : cases) EXPECT_EQ(largo_registro(bytes(c.head)), c.want) << c.name;
}

// Both the kind byte 0x09 and a field reading 1 are required. ASCII "0001" reads 0, but EBCDIC "1
// " reads 1 because only leading digits count.
TEST(RecordLength, HeartbeatRecognition) {
  struct Case {
    std::string bytes;
    bool heartbeat;
  } cases[] = {
      {heartbeat(), true}, {ebcdic("0001") + "\x0a", false}, {ebcdic("0002") + "\x09", false},
      {"0001\x09", false}, {ebcdic("1   ") + "\x09", true},  // reads 1 like the length rule does
  };
  for (const auto& c : cases) EXPECT_EQ(record_layout::is_heartbeat(bytes(c.bytes)), c.heartbeat) << c.bytes;
}

TEST(RecordLength, FixLeadInTable) {
  struct Case {
    const char* name;
    std::string lead;
    int want;
  } cases[] = {
      {"9=123 gives 123 + 3 + 20", lead_in(std::string("8=FIX.4.4\x01") + "9=123\x01" + "35=D"), 146},
      {"one digit", lead_in(std::string("8=FIX.4.4\x01") + "9=5\x01" + "35=0"), 26},
      {"NUL ends the value", lead_in(std::string("8=FIX.4.4\x01") + "9=42" + std::string(1, '\0')), 64},
      {"block, ASCII digits", lead_in("0020\x01"), 20},
      {"block, EBCDIC digits", lead_in(ebcdic("0150") + "\x01"), 150},
      {"block, above the limit (caller rejects)", lead_in("9994\x01"), 9994},
      {"block, no digits", lead_in("abcd\x01"), 0},
      {"non-numeric body length", lead_in(std::string("8=FIX.4.4\x01") + "9=12a4\x01"), -1},
      {"empty body length", lead_in(std::string("8=FIX.4.4\x01") + "9=\x01"), -1},
      {"five digits", lead_in(std::string("8=FIX.4.4\x01") + "9=12345\x01"), -1},
      {"no equals sign", lead_in(std::string("8=FIX.4.4\x01") + "9x123\x01"), -1},
      {"value runs past the lead-in", lead_in(std::string("8=FIX.4.4\x01") + "999999=123"), -1},
      {"sign is not a digit", lead_in(std::string("8=FIX.4.4\x01") + "9=-12\x01"), -1},
  };
  // Each -1 case is one way the body length is refused: a non-digit, an empty value, more than 4
  // digits, no '=', or no 0x01 or NUL within the lead-in.
  for (const auto& c : cases) EXPECT_EQ(fix_message_length(bytes(c.lead)), c.want) << c.name;
}

// Body 9966 gives 9966 + 4 + 20 = 9990, the lead-in's "9=9966" plus its 0x01 still ending inside
// the 20 bytes.
TEST(RecordLength, TestMessagesHaveTheLengthTheirLeadInGives) {
  for (int body : {5, 123, 9966}) {
    const std::string msg = fix_message(body);
    EXPECT_EQ(fix_message_length(bytes(msg)), static_cast<int>(msg.size())) << body;
  }
}
