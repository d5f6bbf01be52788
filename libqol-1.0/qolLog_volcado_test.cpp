/*
 * Tests volcar's dump layout: the whole dump against the cut one, folding of identical lines, the
 * character line under the EBCDIC and hex-only flags, and empty input. dump() opens a fresh log at
 * the given modo and threshold, dumps at level 0, closes, and returns the dump lines with their
 * prefixes removed. Expected hex is built with the same two-digit uppercase format the writer
 * uses.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "qolLog.h"
#include "qolLog_test_support.h"

namespace {

using log_test::LogRoot;
using log_test::read_file;
using log_test::split_lines;

std::string hex_of(const std::vector<unsigned char>& bytes, std::size_t from, std::size_t count) {
  std::string hex;
  char digits[3];
  for (std::size_t i = from; i < from + count; ++i) {
    std::snprintf(digits, sizeof digits, "%.2X", bytes[i]);
    hex += digits;
  }
  return hex;
}

// Byte i holds i modulo 256, so each offset can be recognised in the hex; past 255 the values wrap
// back to 0.
std::vector<unsigned char> counting(int length) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  return bytes;
}

// The dump's lines with their prefixes taken off.
std::vector<std::string> dump_lines(const LogRoot& root, const std::string& arrow) {
  std::vector<std::string> lines;
  for (const std::string& line : split_lines(read_file(root.log_path()))) {
    const std::size_t at = line.find(arrow);
    // Skips the log's "***" marks and keeps only what follows the arrow, which leaves the dump
    // text itself.
    if (line.rfind("***", 0) != 0 && at != std::string::npos) lines.push_back(line.substr(at + arrow.size()));
  }
  return lines;
}

// volcar is called at level 0, so any non-negative threshold lets it through.
std::vector<std::string> dump(int modo, int nivel, const std::vector<unsigned char>& bytes, int ebcdic = 0,
                              int solo_hex = 0) {
  LogRoot root;
  auto log = root.open(3, modo, nivel);
  EXPECT_NE(log, nullptr);
  if (!log) return {};
  log->volcar(0, ebcdic, bytes.data(), static_cast<int>(bytes.size()), solo_hex);
  log->cierralog();
  // In modo 4 and above the writer thread marks its lines with ")th=>"; the other modes use
  // ")==>".
  return dump_lines(root, modo >= 4 ? ")th=>" : ")==>");
}

// 301 bytes at threshold 90 give two hex+character pairs for bytes 0 to 79, the truncation mark,
// then two pairs starting at 301 - 80 = 221, for 9 lines in all.
TEST(QolLogVolcado, LongBufferBelowLevel91ShowsOnlyItsEnds) {
  const auto bytes = counting(301);
  const auto lines = dump(1, 90, bytes);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], hex_of(bytes, 0, 40));
  EXPECT_EQ(lines[2], hex_of(bytes, 40, 40));
  EXPECT_EQ(lines[4], "             ***     Truncados (141)     ***");
  EXPECT_EQ(lines[5], hex_of(bytes, 221, 40));
  EXPECT_EQ(lines[7], hex_of(bytes, 261, 40));
}

// 301 = 7 × 40 + 21, so eight hex lines, each followed by its character line.
TEST(QolLogVolcado, LongBufferAtLevel91IsWhole) {
  const auto bytes = counting(301);
  const auto lines = dump(1, 91, bytes);
  ASSERT_EQ(lines.size(), 16u);  // seven lines of 40 and one of 21, each with its characters
  for (std::size_t line = 0; line < 8; ++line) {
    const std::size_t count = line < 7 ? 40 : 21;
    EXPECT_EQ(lines[2 * line], hex_of(bytes, 40 * line, count)) << line;
    EXPECT_EQ(lines[2 * line + 1].size(), 2 * count) << line;
  }
  // The character line shows printable bytes and points for the rest.
  EXPECT_EQ(lines[3].substr(0, 6), " ( ) *");
  EXPECT_EQ(lines[1].substr(0, 6), " . . .");
}

// 120 'A's form one printed line plus two folded ones (count 3). The 'B' line breaks the run. The
// final 5 'A's are a short line and never fold.
TEST(QolLogVolcado, IdenticalLinesAreFolded) {
  struct Case {
    std::string name;
    std::vector<unsigned char> bytes;
    std::vector<std::string> expected;
  };
  std::vector<unsigned char> mixed(120, 'A');
  mixed.insert(mixed.end(), 40, 'B');
  mixed.insert(mixed.end(), 5, 'A');
  const std::string a40 = std::string(40, 'A');
  const std::string b40 = std::string(40, 'B');
  auto hex = [](char c, int n) {
    return hex_of(std::vector<unsigned char>(static_cast<std::size_t>(n), c), 0, static_cast<std::size_t>(n));
  };
  auto chars = [](char c, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(" ") + c;
    return s;
  };
  const Case cases[] = {
      {"zeros",
       std::vector<unsigned char>(400, 0),
       {hex('\0', 40), chars('.', 40), "                    *** ultima linea se repite 10 veces ***"}},
      {"runs",
       mixed,
       {hex('A', 40), chars('A', 40), "                    *** ultima linea se repite 3 veces ***", hex('B', 40),
        chars('B', 40), hex('A', 5), chars('A', 5)}},
      {"two equal lines",
       std::vector<unsigned char>(80, 'A'),
       {hex('A', 40), chars('A', 40), "                    *** ultima linea se repite 2 veces ***"}},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(1, 91, c.bytes), c.expected) << c.name;
}

// With the EBCDIC flag the characters are read through the translation table; without it the same
// bytes mostly show as points, and 0x41 as 'A'.
TEST(QolLogVolcado, CharacterLinesFollowTheFlags) {
  const std::vector<unsigned char> bytes = {0xC1, 0xC2, 0xC3, 0xF1, 0x41};
  struct Case {
    int modo;
    int ebcdic;
    int solo_hex;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {1, 1, 0, {"C1C2C3F141", " A B C 1 ."}},
      {1, 0, 0, {"C1C2C3F141", " . . . . A"}},
      {1, 0, 1, {"C1C2C3F141"}},
      {4, 1, 1, {"C1C2C3F141", " A B C 1 ."}},  // the writer thread always adds the characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dump(c.modo, 99, bytes, c.ebcdic, c.solo_hex), c.expected) << c.modo << c.ebcdic << c.solo_hex;
  }
}

// A null buffer or a zero length returns 0 and writes no dump line.
TEST(QolLogVolcado, DumpsNothingForEmptyInput) {
  LogRoot root;
  auto log = root.open(3, 1);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->volcar(0, 0, nullptr, 10, 0), 0);
  const char byte = 'x';
  EXPECT_EQ(log->volcar(0, 0, &byte, 0, 0), 0);
  log->cierralog();
  EXPECT_TRUE(dump_lines(root, ")==>").empty());
}

}  // namespace
