#include "agent/config/secrets_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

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
  void write(const std::string& content) const { std::ofstream(dir_ / "ZURBEX.key", std::ios::binary) << content; }
  std::string path() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

TEST(CargarSecretos, ReadsValidFilesAndRefusesBadOnesWithAReason) {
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
    Secretos out;
    out.cargados = true;
    std::string reason;
    const int rc = cargar_secretos(dir.path().c_str(), out, &reason);
    if (c.reason == nullptr) {
      ASSERT_EQ(rc, 0) << reason;
      EXPECT_TRUE(out.cargados);
      EXPECT_EQ(out.semilla, "ABCDEFGHI");
      const std::array<uint8_t, 16> iv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
      EXPECT_EQ(out.iv, iv);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_FALSE(out.cargados);
      EXPECT_TRUE(out.semilla.empty());
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      EXPECT_EQ(reason.find("SECRET"), std::string::npos) << "the reason names no value";
    }
  }
}

TEST(CargarSecretos, MissingFileIsRefused) {
  SecretsDir dir;
  Secretos out;
  std::string reason;
  EXPECT_EQ(cargar_secretos(dir.path().c_str(), out, &reason), -1);
  EXPECT_FALSE(out.cargados);
  EXPECT_NE(reason.find("ZURBEX.key"), std::string::npos);
}

TEST(CargarSecretos, TheSampleFileLoads) {
  Secretos out;
  std::string reason;
  EXPECT_EQ(cargar_secretos(ZUR_SOURCE_DIR "/sample", out, &reason), 0) << reason;
  EXPECT_EQ(out.semilla.size(), 9u);
}

TEST(Secretos, ProcessWideCopyIsReplacedWhole) {
  const Secretos saved = secretos();
  Secretos nuevos;
  nuevos.cargados = true;
  nuevos.semilla = "123456789";
  nuevos.iv.fill(0xab);
  fijar_secretos(nuevos);
  const Secretos read = secretos();
  fijar_secretos(saved);
  EXPECT_TRUE(read.cargados);
  EXPECT_EQ(read.semilla, "123456789");
  EXPECT_EQ(read.iv, nuevos.iv);
}

}  // namespace
