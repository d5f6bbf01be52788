/*
 * Tests the text helpers against fixed cases. These cover the EBCDIC/ASCII tables and the
 * functions that translate with them, the tolerant number reader atoi_ebcdic, date layout
 * conversion, string splitting, file-name extraction, null-aware equality, environment lookup with
 * a default, bounded line reading and the errno text. The date-time stamps are checked twice: once
 * against a platform clock shifted to a known moment by ScopedClockOffset, and once against the
 * real clock, where only ranges and shape can be checked.
 */
#include "libqol-1.0/text_utils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "platform/clock.h"
#include "tests/text_pattern.h"

namespace {

// Both tables are checked over every byte. Each round trip must return the starting byte in both
// directions, and the outputs of ebcdic_to_ascii_table must be 256 distinct values, so no two
// bytes share one translation.
TEST(TextoTablas, AreMutualInversesOverAllBytes) {
  std::set<int> seen;
  for (int b = 0; b < 256; ++b) {
    seen.insert(ebcdic_to_ascii_table[b]);
    EXPECT_EQ(ebcdic_to_ascii_table[ascii_to_ebcdic_table[b]], b) << "ascii byte " << b;
    EXPECT_EQ(ascii_to_ebcdic_table[ebcdic_to_ascii_table[b]], b) << "ebcdic byte " << b;
  }
  EXPECT_EQ(seen.size(), 256u);  // a permutation
}

TEST(TextoTablas, TranslatesKnownBytesBothWays) {
  struct Case {
    std::string ebcdic;
    std::string ascii;
  };
  // Each case is checked forward and then back, so it also shows that ascii_a_ebcdic undoes
  // ebcdic_a_ascii for those bytes. The last case is built with an explicit length because it
  // starts with a NUL, where a plain literal would end.
  const Case cases[] = {
      {"\xC1\xC2\xC3\xF1", "ABC1"},
      {"\x4B", "."},
      {"\x6A", "|"},
      {"\xBB", "\xE3"},
      {"\x81\xA9\x40\x4F\x5A\xE0", "az !]\\"},
      {std::string("\x00\x25", 2), std::string("\x00\x0A", 2)},
  };
  for (const Case& c : cases) {
    // The output starts filled with '?', so any byte the function leaves unwritten shows up as a
    // mismatch.
    std::string out(c.ebcdic.size(), '?');
    // For a positive length the function returns that same length.
    EXPECT_EQ(ebcdic_a_ascii(c.ebcdic.data(), &out[0], static_cast<int>(out.size())), static_cast<int>(out.size()));
    EXPECT_EQ(out, c.ascii);
    std::string back(out.size(), '?');
    ascii_a_ebcdic(out.data(), &back[0], static_cast<int>(back.size()));
    EXPECT_EQ(back, c.ebcdic);
  }
}

TEST(TextoTablas, TranslatesInPlaceAndIgnoresNonPositiveLengths) {
  // The array holds the two bytes plus the literal's NUL, so after an in-place translation of two
  // bytes EXPECT_STREQ sees a two-character string.
  char text[] = "\xC8\x89";
  EXPECT_EQ(ebcdic_a_ascii(text, text, 2), 2);
  EXPECT_STREQ(text, "Hi");
  // A zero or negative length comes back unchanged and no byte is touched, as the unchanged "Hi"
  // after the -3 call shows.
  EXPECT_EQ(ebcdic_a_ascii(text, text, 0), 0);
  EXPECT_EQ(ascii_a_ebcdic(text, text, -3), -3);
  EXPECT_STREQ(text, "Hi");
}

// atoi_ebcdic reads at most largo bytes and accepts digits, blanks and a minus in either code,
// stopping at the first other byte. Results beyond the int range saturate: eleven ASCII nines
// exceed INT_MAX (2147483647) and give INT_MAX, and the negative twelve-byte case gives INT_MIN.
TEST(TextoAtoiEbcdic, ReadsEitherCodeLikeAtoi) {
  struct Case {
    std::string bytes;
    int largo;
    int expected;
  };
  const Case cases[] = {
      {"\xF1\xF2\xF3", 3, 123},      // EBCDIC digits
      {"123", 3, 123},               // ASCII digits
      {"\xF0\xF0\xF4\xF2", 4, 42},   // EBCDIC length field with leading zeros
      {"\x40\x60\xF4\xF2", 4, -42},  // EBCDIC blank and minus
      {"\xF1\xF2\xC1\xF3", 4, 12},   // stops at a letter
      {"12345", 3, 123},             // never reads past largo
      {"9x", 2, 9},
      {"\xF7", 0, 0},
      {"\xC1\xF1", 2, 0},            // no number at all
      {"99999999999", 11, INT_MAX},  // clamped, not undefined
      {"\x60\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9", 12, INT_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(atoi_ebcdic(c.bytes.data(), c.largo), c.expected) << c.bytes;
  }
  // A null pointer gives 0 whatever largo says.
  EXPECT_EQ(atoi_ebcdic(nullptr, 4), 0);
}

// convertir_fecha reads the fields of the text by the input layout and returns them packed as a
// number in the output layout. For example, "15/03/2024" read as DD/MM/AAAA gives year 2024, month
// 3 and day 15, which pack as AAAAMMDD into 20240315. Leading zeros vanish in the int, so MMDD
// gives 315, and the two-digit year 24 of "150324" comes back as 2024.
TEST(TextoConvertirFecha, ConvertsBetweenLayouts) {
  struct Case {
    const char* output;
    const char* input;
    const char* text_in;
    int expected;
  };
  const Case cases[] = {
      {"AAAAMMDD", "DD/MM/AAAA", "15/03/2024", 20240315},
      {"DDMMAA", "AAAAMMDD", "20240315", 150324},
      {"AAAAMM", "AAMM", "2403", 202403},
      {"MMDD", "AAAA/MM/DD", "2024/03/15", 315},
      {"AAMM", "MMAA", "0324", 2403},
      {"MMAA", "AAAAMM", "202403", 324},
      {"AAAAMMDD", "DDMMAA", "150324", 20240315},
      {"AAAAMMDD", "MMAA", "0324", 20240300},      // layouts without a day give day 0
      {"DD/MM/AAAA", "AAAAMMDD", "20240315", 0},   // not an output layout
      {"AAAAMMDD", "MMDD", "0315", 0},             // not an input layout
      {"AAAAMMDD", "aaaammdd", "20240315", 0},     // names match exactly
      {"AAAAMMDD", "AAAAMMDD", "2024", 20240000},  // a short text reads zeros past its end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convertir_fecha(c.output, c.input, c.text_in), c.expected)
        << c.input << " -> " << c.output << " of " << c.text_in;
  }
  // A null in any of the three arguments gives 0.
  EXPECT_EQ(convertir_fecha(nullptr, "AAAAMMDD", "20240315"), 0);
  EXPECT_EQ(convertir_fecha("AAAAMMDD", nullptr, "20240315"), 0);
  EXPECT_EQ(convertir_fecha("AAAAMMDD", "AAAAMMDD", nullptr), 0);
}

// Empty pieces are kept, so n separators give n+1 pieces: a trailing separator adds a final "" and
// an empty text gives one "".
TEST(TextoSeparar, KeepsEveryPiece) {
  struct Case {
    std::string text_in;
    char separator;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a,,b,", ',', {"a", "", "b", ""}},
      {"solo", ',', {"solo"}},
      {"", ',', {""}},
      {";x", ';', {"", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(separar(c.text_in, c.separator), c.expected) << c.text_in;
}

// '/' and '\\' both count, whichever comes last. A path ending in a separator gives an empty name.
TEST(TextoNombreArchivo, TakesThePartAfterTheLastSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:/dir/sub\\file.log", "file.log"},
      {"C:\\dir\\sub/file.log", "file.log"},
      {"file.log", "file.log"},
      {"/var/log/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nombre_archivo(c.first), c.second) << c.first;
}

// Two nulls are equal, but a null differs even from the empty string; otherwise the comparison is
// exact, trailing space included.
TEST(TextoIguales, TreatsNullsAsValues) {
  EXPECT_TRUE(iguales(nullptr, nullptr));
  EXPECT_FALSE(iguales(nullptr, ""));
  EXPECT_FALSE(iguales("", nullptr));
  EXPECT_TRUE(iguales("MCAS", "MCAS"));
  EXPECT_FALSE(iguales("MCAS", "MCAS "));
}

// The names are unset first, so nothing left in the environment can change the outcome. A null
// default gives an empty string, and a 201-character value comes back whole.
TEST(TextoVariableEntorno, GivesTheValueOrTheDefaultUncut) {
  ::unsetenv("ZUR_TEXTO_TEST_UNSET");
  EXPECT_EQ(variable_entorno("ZUR_TEXTO_TEST_UNSET", "/tmp"), "/tmp");
  EXPECT_EQ(variable_entorno("ZUR_TEXTO_TEST_UNSET", nullptr), "");
  const std::string long_root = "/" + std::string(200, 'r');
  ::setenv("ZUR_TEXTO_TEST_SET", long_root.c_str(), 1);
  EXPECT_EQ(variable_entorno("ZUR_TEXTO_TEST_SET", "/tmp"), long_root);
  ::unsetenv("ZUR_TEXTO_TEST_SET");
}

// leer_linea returns the count of characters stored, keeps the newline and stops at size - 1 to
// leave room for the NUL. So "una linea larga\n" (16 characters) comes back as 7 ("una lin"), 7
// ("ea larg") and 2 ("a\n"), then -1 at the end. A size of 1 leaves room for no character, so it
// also gives -1.
TEST(TextoLeerLinea, ReadsBoundedLinesUntilTheEnd) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs("corta\nuna linea larga\n", file);
  std::rewind(file);
  char buffer[8];
  EXPECT_EQ(leer_linea(file, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "corta\n");
  EXPECT_EQ(leer_linea(file, buffer, sizeof buffer), 7);  // cut at size - 1
  EXPECT_STREQ(buffer, "una lin");
  EXPECT_EQ(leer_linea(file, buffer, sizeof buffer), 7);
  EXPECT_EQ(leer_linea(file, buffer, sizeof buffer), 2);
  EXPECT_EQ(leer_linea(file, buffer, sizeof buffer), -1);
  EXPECT_EQ(leer_linea(file, buffer, 1), -1);  // could never make progress
  EXPECT_EQ(leer_linea(nullptr, buffer, sizeof buffer), -1);
  std::fclose(file);
}

TEST(TextoErrorSistema, NamesTheErrnoAndItsText) {
  // The expected text assumes ENOENT is 2 with the C library's usual message for it, formatted as
  // ERRNO=<number> [<message>].
  errno = ENOENT;
  EXPECT_EQ(texto_error_sistema(), "ERRNO=2 [No such file or directory]");
}

TEST(TextoFechaHora, FollowsThePlatformClock) {
  // ScopedClockOffset with a LocalTime shifts the clock so that it reads this moment right now.
  // 12:34:56 is 45296 seconds after midnight.
  platform::LocalTime target;
  target.year = 2024;
  target.month = 3;
  target.day = 15;
  target.hour = 12;
  target.minute = 34;
  target.second = 56;
  target.millisecond = 100;  // leaves most of a second before the text could change
  // The previous offset comes back when `at` is destroyed at the end of the test, so later tests
  // see the clock as before.
  platform::ScopedClockOffset at(target);
  EXPECT_EQ(fecha_hora(), "15/03/2024-12:34:56");
  EXPECT_EQ(segundos_desde_medianoche(), 12 * 3600 + 34 * 60 + 56);
}

TEST(TextoFechaHora, SecondsSinceMidnightStayWithinTheDay) {
  // The real clock is read here, so only the range of the value and the shape of the stamp can be
  // checked.
  int seconds = segundos_desde_medianoche();
  EXPECT_GE(seconds, 0);
  EXPECT_LT(seconds, 86400 + 3600);  // a day that ends summer time has 25 hours
  EXPECT_TRUE(text_pattern::matches(fecha_hora(), "{n:2}/{n:2}/{n:4}-{n:2}:{n:2}:{n:2}"));
}

}  // namespace
