/*
 * Tests check_field with a table of cases, one per field kind and boundary, and compares either
 * the normalised value or the refusal message. The cases pin down the edges of each range: 1024
 * and 65535 for ports, 200 and 999 for the debug level, and 0 to 9 for inactivity. They also show
 * that blanks are removed before checking, that leading zeros are dropped, and that malformed
 * addresses get the generic message. Two smaller tests check the displayed error text and the two
 * text filters.
 */
#include "editor/settings/field_rules.h"

#include <gtest/gtest.h>

namespace {

using editor_settings::check_field;
using editor_settings::FieldKind;

// One row of the table: which rule to use, the input, and the expected outcome.
struct RuleCase {
  FieldKind kind;
  const char* text;
  bool ok;
  // Compared with value when ok is true, and with message otherwise.
  const char* value_or_message;  // the normalised value, or the message after the text
};

// These copies must match the strings in field_rules.cpp byte for byte, accents included.
const char* const kNotAnAddress = " no es una IP válida";
const char* const kFirstGroup = " el primer grupo debe ser de 1 to 223";
const char* const kPortLow = " el puerto debe ser mayor a 1023";
const char* const kPortHigh = " el puerto debe ser menor a 65536";
const char* const kDebug = " el nivel debe ser mayor o igual que 200 y menor que 1.000";
const char* const kInactivity = " la inactividad debe ser mayor o igual que 0 y menor que 10";
const char* const kNotANumber = " no es un número válido";

TEST(FieldRules, EachFieldTakesItsTextsAndNormalisesThem) {
  const RuleCase cases[] = {
      {FieldKind::address, "010.001.000.001", true, "10.1.0.1"},
      {FieldKind::address, "10 .1  .0  .1  ", true, "10.1.0.1"},
      {FieldKind::address, "1.2.3.4", true, "1.2.3.4"},
      {FieldKind::address, "223.255.255.255", true, "223.255.255.255"},
      {FieldKind::address, "0.1.2.3", false, kFirstGroup},
      {FieldKind::address, "224.0.0.1", false, kFirstGroup},
      {FieldKind::address, "000.1.2.3", false, kFirstGroup},
      {FieldKind::address, "1.2.3", false, kNotAnAddress},
      {FieldKind::address, "1.2.3.4.5", false, kNotAnAddress},
      {FieldKind::address, "1.2.3.256", false, kNotAnAddress},
      {FieldKind::address, "1..3.4", false, kNotAnAddress},
      {FieldKind::address, "1.2.3.", false, kNotAnAddress},
      {FieldKind::address, "...", false, kNotAnAddress},
      {FieldKind::address, "", false, kNotAnAddress},
      {FieldKind::address, "a.b.c.d", false, kNotAnAddress},
      {FieldKind::address, "1.2.3.99999999999999999999", false, kNotAnAddress},
      {FieldKind::port, "1024", true, "1024"},
      {FieldKind::port, "001024", true, "1024"},
      {FieldKind::port, " 57 00", true, "5700"},
      {FieldKind::port, "65535", true, "65535"},
      {FieldKind::port, "1023", false, kPortLow},
      {FieldKind::port, "0", false, kPortLow},
      {FieldKind::port, "65536", false, kPortHigh},
      {FieldKind::port, "999999", false, kPortHigh},
      {FieldKind::port, "", false, kNotANumber},
      {FieldKind::port, "57a0", false, kNotANumber},
      {FieldKind::port, "-5000", false, kNotANumber},
      {FieldKind::debug_level, "200", true, "200"},
      {FieldKind::debug_level, "999", true, "999"},
      {FieldKind::debug_level, "0300", true, "300"},
      {FieldKind::debug_level, "199", false, kDebug},
      {FieldKind::debug_level, "1000", false, kDebug},
      {FieldKind::debug_level, "", false, kNotANumber},
      {FieldKind::inactivity, "0", true, "0"},
      {FieldKind::inactivity, "9", true, "9"},
      {FieldKind::inactivity, "10", false, kInactivity},
      {FieldKind::inactivity, " ", false, kNotANumber},
  };
  for (const auto& c : cases) {
    // Labels any failure with the input text, because every case runs in the same loop.
    SCOPED_TRACE(c.text);
    const auto check = check_field(c.kind, c.text);
    // The ok flag is checked first; the second comparison then depends on it.
    EXPECT_EQ(check.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(check.value, c.value_or_message);
    } else {
      EXPECT_EQ(check.message, c.value_or_message);
    }
  }
}

TEST(FieldRules, TheErrorShowsTheTextWithoutItsBlanks) {
  // The blanks in "10 23  " are removed before the range check, which reads 1023 and refuses it as
  // below 1024.
  const auto check = check_field(FieldKind::port, "10 23  ");
  EXPECT_FALSE(check.ok);
  // The window shows text and message joined with nothing between them; each message starts with a
  // space.
  EXPECT_EQ(check.text + check.message, "1023 el puerto debe ser mayor a 1023");
}

TEST(FieldRules, AddressesCompareByDigitsAndDots) {
  // Blanks are dropped here by the same filter that drops letters: only digits and dots survive.
  EXPECT_EQ(editor_settings::digits_and_dots(" 10 .1 .0 .1 "), "10.1.0.1");
  EXPECT_EQ(editor_settings::digits_and_dots("a1b.2"), "1.2");
  EXPECT_EQ(editor_settings::without_blanks(" 1 2\t3 "), "123");
}

}  // namespace
