/*
 * Tests the loading of ZURBEX.key through both entry points: read_secrets_file on real files in a
 * per-process temporary directory, and parse_secrets_text on text alone. The cases cover missing
 * and malformed values, line errors with their numbers, the last value of a key winning,
 * permission modes, a symbolic link, and the process-wide copy set by set_secrets. Refused cases
 * also check that out is emptied and that the reason does not contain the secret text.
 */
#include "agent/config/secrets_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// A temporary directory named after the process id, created on construction and removed with all
// its contents on destruction. Each case makes its own, so no case sees another's file.
class SecretsDir {
 public:
  SecretsDir() {
    dir_ = std::filesystem::temp_directory_path() / ("zur_secretos_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  ~SecretsDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // The file as an operator should leave it: for the owner only.
  void write(const std::string& content, unsigned mode = 0600) const {
    // The temporary ofstream is flushed and closed at the end of this statement, before the
    // permissions are changed.
    std::ofstream(dir_ / "ZURBEX.key", std::ios::binary) << content;
    // The mode is cast straight to perms, so octal 0640 gives the owner read and write and the
    // group read.
    std::filesystem::permissions(dir_ / "ZURBEX.key", static_cast<std::filesystem::perms>(mode));
  }
  std::string path() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

TEST(LoadSecrets, ReadsValidFilesAndRefusesBadOnesWithAReason) {
  const struct {
    const char* name;
    std::string content;
    const char* reason;  // null: loads
  } cases[] = {
      {"valid", "[ZURBEX]\nSEMILLA=ABCDEFGHI\nIV=000102030405060708090a0b0c0d0E0F\n", nullptr},
      {"no SEMILLA", "[ZURBEX]\nIV=000102030405060708090a0b0c0d0e0f\n", "falta SEMILLA"},
      {"short SEMILLA", "[ZURBEX]\nSEMILLA=SECRET12\nIV=000102030405060708090a0b0c0d0e0f\n",
       "SEMILLA debe tener 9 caracteres"},
      {"long SEMILLA", "[ZURBEX]\nSEMILLA=SECRET1234\nIV=000102030405060708090a0b0c0d0e0f\n",
       "SEMILLA debe tener 9 caracteres"},
      {"no iv", "[ZURBEX]\nSEMILLA=ABCDEFGHI\n", "falta IV"},
      {"short iv", "[ZURBEX]\nSEMILLA=ABCDEFGHI\nIV=000102030405060708090a0b0c0d0e\n",
       "IV debe tener 32 digitos hexadecimales"},
      {"not hex", "[ZURBEX]\nSEMILLA=ABCDEFGHI\nIV=000102030405060708090a0b0c0d0eXY\n",
       "IV debe tener 32 digitos hexadecimales"},
      {"other section", "[OTRA]\nSEMILLA=ABCDEFGHI\nIV=000102030405060708090a0b0c0d0e0f\n", "falta SEMILLA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecretsDir dir;
    dir.write(c.content);
    Secrets out;
    // out starts out marked loaded so that the refused cases show the loader clearing it.
    out.loaded_count = true;
    std::string reason;
    const int rc = read_secrets_file(dir.path().c_str(), out, &reason);
    if (c.reason == nullptr) {
      ASSERT_EQ(rc, 0) << reason;
      EXPECT_TRUE(out.loaded_count);
      EXPECT_EQ(out.semilla, "ABCDEFGHI");
      // The valid IV 000102...0E0F mixes upper- and lower-case digits and decodes to the bytes 0
      // through 15.
      const std::array<uint8_t, 16> iv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
      EXPECT_EQ(out.iv, iv);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_FALSE(out.loaded_count);
      EXPECT_TRUE(out.semilla.empty());
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      // The short and long seeds contain SECRET, so this checks that the reason never echoes the
      // value.
      EXPECT_EQ(reason.find("SECRET"), std::string::npos) << "the reason names no value";
    }
  }
}

TEST(LoadSecrets, MalformedLinesAreRefusedWithTheirNumber) {
  const struct {
    const char* content;
    const char* reason;
  } cases[] = {
      {"SEMILLA=ABCDEFGHI\n[ZURBEX]\n", "linea 1: clave antes de la primera seccion"},
      {"[ZURBEX]\nSEMILLA=ABCDEFGHI\nsin igual\n", "linea 3: linea sin '='"},
      {"[ZURBEX\n", "linea 1: seccion sin ']'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Secrets out;
    std::string reason;
    // Only the text is given here, so no file or mode is involved.
    EXPECT_EQ(parse_secrets_text(c.content, out, &reason), -1);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

TEST(LoadSecrets, TheLastValueOfAKeyWinsAsInTheSettingsFile) {
  Secrets out;
  std::string reason;
  // Earlier bad values in [ZURBEX] and a well-formed SEMILLA in [OTRA] are overridden by the
  // second [ZURBEX] section. The test also expects the quoted IV to be accepted.
  EXPECT_EQ(parse_secrets_text("[ZURBEX]\nSEMILLA=corta\nIV=00\n[OTRA]\nSEMILLA=XXXXXXXXX\n[ZURBEX]\n"
                               "SEMILLA=ABCDEFGHI\nIV=\"000102030405060708090a0b0c0d0e0f\"\n",
                               out, &reason),
            0)
      << reason;
  EXPECT_EQ(out.semilla, "ABCDEFGHI");
  // A trailing empty SEMILLA replaces the valid one, so the text is refused as missing SEMILLA.
  EXPECT_EQ(
      parse_secrets_text("[ZURBEX]\nSEMILLA=ABCDEFGHI\nIV=000102030405060708090a0b0c0d0e0f\nSEMILLA=\n", out, &reason),
      -1);
  EXPECT_NE(reason.find("falta SEMILLA"), std::string::npos) << reason;
}

TEST(LoadSecrets, MissingFileIsRefused) {
  SecretsDir dir;
  Secrets out;
  std::string reason;
  // The directory exists but holds no ZURBEX.key.
  EXPECT_EQ(read_secrets_file(dir.path().c_str(), out, &reason), -1);
  EXPECT_FALSE(out.loaded_count);
  EXPECT_NE(reason.find("ZURBEX.key"), std::string::npos);
}

TEST(LoadSecrets, TheSampleFileLoadsOnceItIsPrivate) {
  // A checkout leaves the sample readable by all; an instance gets it 0600.
  std::ifstream sample(ZUR_SOURCE_DIR "/sample/ZURBEX.key", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  SecretsDir dir;
  dir.write(content);
  Secrets out;
  std::string reason;
  EXPECT_EQ(read_secrets_file(dir.path().c_str(), out, &reason), 0) << reason;
  // Only the length of the sample's seed is asserted, not its value.
  EXPECT_EQ(out.semilla.size(), 9u);
}

TEST(LoadSecrets, AFileOpenToGroupOrOthersIsRefusedNamingItsMode) {
  const struct {
    unsigned mode;
    bool loads;
  } cases[] = {
      {0600, true},  {0400, true},  {0700, true},  {0640, false}, {0604, false},
      {0620, false}, {0602, false}, {0610, false}, {0601, false}, {0644, false},
  };
  const std::string content = "[ZURBEX]\nSEMILLA=ABCDEFGHI\nIV=000102030405060708090a0b0c0d0e0f\n";
  // 0700 loads because only the 077 bits count, while each single group or other bit refuses the
  // file.
  for (const auto& c : cases) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", c.mode);
    SCOPED_TRACE(mode);
    SecretsDir dir;
    dir.write(content, c.mode);
    Secrets out;
    std::string reason;
    const int rc = read_secrets_file(dir.path().c_str(), out, &reason);
    if (c.loads) {
      EXPECT_EQ(rc, 0) << reason;
      EXPECT_TRUE(out.loaded_count);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_FALSE(out.loaded_count);
      // The reason must name the full path and the mode as four octal digits, formatted the same
      // way as here.
      EXPECT_NE(reason.find(dir.path() + "/ZURBEX.key tiene modo " + mode + ", abierto a grupo u otros: no se usa"),
                std::string::npos)
          << reason;
      EXPECT_EQ(reason.find("ABCDEFGHI"), std::string::npos) << "the reason names no value";
    }
  }
}

TEST(LoadSecrets, ALinkCountsByTheModeOfTheFileItNames) {
  const std::string content = "[ZURBEX]\nSEMILLA=ABCDEFGHI\nIV=000102030405060708090a0b0c0d0e0f\n";
  for (const unsigned mode : {0600u, 0644u}) {
    SecretsDir dir;
    dir.write(content, mode);
    const std::string bin = dir.path() + "/bin";
    std::filesystem::create_directories(bin);
    // bin/ZURBEX.key is a link to the file one level up; the test expects the result to follow the
    // target's mode, so 0600 loads and 0644 is refused.
    std::filesystem::create_symlink(dir.path() + "/ZURBEX.key", bin + "/ZURBEX.key");
    Secrets out;
    std::string reason;
    EXPECT_EQ(read_secrets_file(bin.c_str(), out, &reason), mode == 0600u ? 0 : -1) << reason;
  }
}

// Restores the saved value before asserting, so a failing check still leaves the process-wide
// secrets as they were.
TEST(Secrets, ProcessWideCopyIsReplacedWhole) {
  const Secrets saved = secrets_value();
  Secrets fresh;
  fresh.loaded_count = true;
  fresh.semilla = "123456789";
  fresh.iv.fill(0xab);
  set_secrets(fresh);
  const Secrets read = secrets_value();
  set_secrets(saved);
  EXPECT_TRUE(read.loaded_count);
  EXPECT_EQ(read.semilla, "123456789");
  EXPECT_EQ(read.iv, fresh.iv);
}

}  // namespace
