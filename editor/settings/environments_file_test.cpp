/*
 * Tests CargaAmbientes and CreAmbiente on real files in a temporary directory per test, comparing
 * exact bytes and the lines a RecordingReport collects. The cases cover a missing file, the list
 * read in order, a long list, each warning path, the fatal case and partial loading. They also
 * cover extending existing files in place and refusing bad names and unreadable files.
 */
#include "editor/settings/environments_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "editor/settings/recording_report.h"

namespace {

namespace fs = std::filesystem;
using editor_settings::CargaAmbientes;
using editor_settings::CreAmbiente;
using editor_settings::RecordingReport;

// The exact header, with CRLF endings, that a newly created file starts with; the tests compare it
// byte for byte with what the creator writes.
const std::string kHeader =
    "#\r\n"
    "#  Archivo con las IPs y puertos centrales\r\n"
    "#\r\n"
    "# Instrucciones:\r\n"
    "#  Ingrese en la LISTA un nemot\xc3\xa9"
    "cnico de cada ambiente configurable\r\n"
    "#  separados por coma, la interfaz gr\xc3\xa1"
    "fica autom\xc3\xa1ticamente agregar\xc3\xa1\r\n"
    "#  \"Otro\", que si se selecciona, permitir\xc3\xa1 modificar los valores.\r\n"
    "#  Luego por cada uno de esos ambientes, ingrese las 2 posibles IPs\r\n"
    "#  y los 3 puertos en el siguiente orden: directa, recupero, refresh\r\n";

// report_ collects what each call logs and reports, with errors() giving only the error texts.
class EnvironmentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zur_ambientes_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "Ambientes.cfg").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string read() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path dir_;
  std::string path_;
  RecordingReport report_;
};

// Reading a missing file creates it and logs CreAmbiente with an empty name. The empty list then
// warns, so loaded stays false.
TEST_F(EnvironmentsTest, AMissingFileIsCreatedWithItsHeaderAndOffersNothing) {
  const auto table = CargaAmbientes(path_, report_);
  EXPECT_EQ(read(), kHeader + "[AMBIENTES]\r\nLISTA=\r\n");
  EXPECT_TRUE(table.environments.empty());
  EXPECT_FALSE(table.loaded);
  EXPECT_FALSE(table.fatal);
  EXPECT_EQ(report_.said,
            (std::vector<std::string>{"log: CargaAmbientes => " + path_, "log: CreAmbiente [;;]",
                                      "error: Advertencia: " + path_ + " la lista de AMBIENTES está vacía"}));
}

// Blanks around names and values are trimmed, and the trailing comma adds no entry; the Reg lines
// number the entries from 0.
TEST_F(EnvironmentsTest, TheListIsReadInOrderWithItsValues) {
  write(
      "[AMBIENTES]\nLISTA= PROD, HOMO ,\n[PROD]\nIPS=10.1.1.1,10.1.1.2\nPORTS=5700,5701,5702\n"
      "[HOMO]\nIPS=10.2.1.1, 10.2.1.2\nPORTS=6700, 6701,6702\n");
  const auto table = CargaAmbientes(path_, report_);
  ASSERT_EQ(table.environments.size(), 2u);
  EXPECT_TRUE(table.loaded);
  EXPECT_EQ(table.environments[0].name, "PROD");
  EXPECT_EQ(table.environments[0].first_address, "10.1.1.1");
  EXPECT_EQ(table.environments[0].second_address, "10.1.1.2");
  EXPECT_EQ(table.environments[0].ports[0], 5700);
  EXPECT_EQ(table.environments[0].ports[2], 5702);
  EXPECT_EQ(table.environments[1].name, "HOMO");
  EXPECT_EQ(table.environments[1].second_address, "10.2.1.2");
  EXPECT_EQ(table.environments[1].ports[1], 6701);
  EXPECT_TRUE(report_.errors().empty());
  EXPECT_TRUE(report_.said_starting("log: Reg: 0, PROD, 10.1.1.1, 10.1.1.2\n, 5700, 5701, 5702"));
  EXPECT_TRUE(report_.said_starting("log: Reg: 1, HOMO, 10.2.1.1, 10.2.1.2\n, 6700, 6701, 6702"));
}

// A list of 120 entries: i % 250 + 1 keeps each last address part between 1 and 250, and the first
// port 2000 + i tells the entries apart, so entry 119 has 2119.
TEST_F(EnvironmentsTest, MoreThanFiftyOneEnvironments) {
  std::string list, sections;
  for (int i = 0; i < 120; ++i) {
    list += (i ? "," : "") + std::string("A") + std::to_string(i);
    sections += "[A" + std::to_string(i) + "]\nIPS=10.0.0." + std::to_string(i % 250 + 1) +
                ",10.0.1.1\nPORTS=" + std::to_string(2000 + i) + ",3000,4000\n";
  }
  write("[AMBIENTES]\nLISTA=" + list + "\n" + sections);
  const auto table = CargaAmbientes(path_, report_);
  ASSERT_EQ(table.environments.size(), 120u);
  EXPECT_EQ(table.environments[119].name, "A119");
  EXPECT_EQ(table.environments[119].ports[0], 2119);
}

// Each case ends with no environments and no fatal flag. A %s in an expected message is replaced
// with the file path before comparing, and the last case shows the parser's line number inside the
// warning.
TEST_F(EnvironmentsTest, WarningsLeaveOnlyOtro) {
  struct Case {
    const char* text;
    std::vector<std::string> errors;
  } cases[] = {
      {"[OTRA]\nX=1\n",
       {"Advertencia: %s no existe la secciòn AMBIENTES",
        "Advertencia: se usarán los valores de ambientes por defecto"}},
      {"[AMBIENTES]\nLISTA=  \n", {"Advertencia: %s la lista de AMBIENTES está vacía"}},
      {"[AMBIENTES]\n", {"Advertencia: %s la lista de AMBIENTES está vacía"}},
      {"[AMBIENTES]\nLISTA=PROD\nsin igual\n",
       {"Advertencia: %s línea 3: linea sin '='", "Advertencia: se usarán los valores de ambientes por defecto"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    RecordingReport report;
    const auto table = CargaAmbientes(path_, report);
    EXPECT_TRUE(table.environments.empty());
    EXPECT_FALSE(table.fatal);
    std::vector<std::string> expected;
    for (std::string e : c.errors) {
      const auto at = e.find("%s");
      if (at != std::string::npos) e.replace(at, 2, path_);
      expected.push_back(e);
    }
    EXPECT_EQ(report.errors(), expected);
    EXPECT_EQ(read(), c.text);  // a file that exists is never rewritten by reading it
  }
}

// HOMO lacks its values in three ways: no PORTS, an empty IPS, and no section at all. Each one
// sets fatal with a single error naming HOMO.
TEST_F(EnvironmentsTest, AnEnvironmentWithoutItsValuesEndsTheEditor) {
  for (const char* text :
       {"[AMBIENTES]\nLISTA=PROD,HOMO\n[PROD]\nIPS=1.1.1.1,1.1.1.2\nPORTS=1,2,3\n[HOMO]\nIPS=1.1.1.1,2.2.2.2\n",
        "[AMBIENTES]\nLISTA=PROD,HOMO\n[PROD]\nIPS=1.1.1.1,1.1.1.2\nPORTS=1,2,3\n[HOMO]\nIPS=\nPORTS=1,2,3\n",
        "[AMBIENTES]\nLISTA=PROD,HOMO\n[PROD]\nIPS=1.1.1.1,1.1.1.2\nPORTS=1,2,3\n"}) {
    write(text);
    RecordingReport report;
    const auto table = CargaAmbientes(path_, report);
    EXPECT_TRUE(table.fatal) << text;
    EXPECT_EQ(report.errors(),
              std::vector<std::string>{"ERROR: HOMO se requiere la lista de IPs y PORTS, el programa terminará"});
  }
}

// A has two ports and is skipped, and B loads. C has one address, which stops the loading, so D is
// never read although its values are good.
TEST_F(EnvironmentsTest, BadAddressesStopTheLoadingAndBadPortsSkipTheEnvironment) {
  write(
      "[AMBIENTES]\nLISTA=A,B,C,D\n[A]\nIPS=1.1.1.1,1.1.1.2\nPORTS=5700,5701\n[B]\nIPS=2.2.2.1,2.2.2.2\n"
      "PORTS=6700,6701,6702\n[C]\nIPS=3.3.3.3\nPORTS=1,2,3\n[D]\nIPS=4.4.4.1,4.4.4.2\nPORTS=1,2,3\n");
  const auto table = CargaAmbientes(path_, report_);
  ASSERT_EQ(table.environments.size(), 1u);
  EXPECT_EQ(table.environments[0].name, "B");
  EXPECT_FALSE(table.fatal);
  ASSERT_EQ(report_.errors().size(), 2u);
  EXPECT_EQ(report_.errors()[0],
            "Advertencia: A PORTS=5700,5701 no son 3 puertos separados por coma, el ambiente no se carga");
  EXPECT_EQ(report_.errors()[1], "Advertencia: C requiere 2 IPs separadas por coma en IPS, no se cargan más ambientes");
}

// The name joins the trimmed LISTA value after a bare comma, and the new section goes at the end
// with the file's LF endings. Reading the file again finds it third.
TEST_F(EnvironmentsTest, ANewEnvironmentExtendsTheListInPlace) {
  const std::string before =
      "; mis ambientes\n[AMBIENTES]\nLISTA=PROD, HOMO\n\n[PROD]\nIPS=1.1.1.1,1.1.1.2\nPORTS=1,2,3\n"
      "[HOMO]\nIPS=2.2.2.1,2.2.2.2\nPORTS=4,5,6\n";
  write(before);
  ASSERT_TRUE(CreAmbiente(path_, report_, "TEST2", std::string("10.0.0.1,10.0.0.2"), std::string("5700,5701,5702")));
  EXPECT_EQ(read(),
            "; mis ambientes\n[AMBIENTES]\nLISTA=PROD, HOMO,TEST2\n\n[PROD]\nIPS=1.1.1.1,1.1.1.2\nPORTS=1,2,3\n"
            "[HOMO]\nIPS=2.2.2.1,2.2.2.2\nPORTS=4,5,6\n[TEST2]\nIPS=10.0.0.1,10.0.0.2\nPORTS=5700,5701,5702\n");
  EXPECT_EQ(report_.said[0], "log: CreAmbiente [TEST2;10.0.0.1,10.0.0.2;5700,5701,5702]");

  RecordingReport again;
  const auto table = CargaAmbientes(path_, again);
  ASSERT_EQ(table.environments.size(), 3u);
  EXPECT_EQ(table.environments[2].name, "TEST2");
  EXPECT_EQ(table.environments[2].ports[2], 5702);
}

// After CargaAmbientes created the file, the empty LISTA becomes the name alone, with no leading
// comma, and the added lines use CRLF like the created file.
TEST_F(EnvironmentsTest, TheFirstEnvironmentOfAnEmptyList) {
  CargaAmbientes(path_, report_);
  ASSERT_TRUE(CreAmbiente(path_, report_, "PROD", std::string("1.1.1.1,1.1.1.2"), std::string("5700,5701,5702")));
  EXPECT_EQ(read(), kHeader + "[AMBIENTES]\r\nLISTA=PROD\r\n[PROD]\r\nIPS=1.1.1.1,1.1.1.2\r\nPORTS=5700,5701,5702\r\n");
}

// A name given for a missing file goes into the new file's LISTA and section; no PORTS line is
// written because none was given.
TEST_F(EnvironmentsTest, ANamedEnvironmentInANewFile) {
  ASSERT_TRUE(CreAmbiente(path_, report_, "PROD", std::string("1.1.1.1,1.1.1.2"), std::nullopt));
  EXPECT_EQ(read(), kHeader + "[AMBIENTES]\r\nLISTA=PROD\r\n[PROD]\r\nIPS=1.1.1.1,1.1.1.2\r\n");
}

// A file without the list section gets one appended, along with the environment's own section.
TEST_F(EnvironmentsTest, AnExistingFileWithoutTheListKeepsWhatItHolds) {
  write("; notas del operador\n[OTRA]\nX=1\n");
  ASSERT_TRUE(CreAmbiente(path_, report_, "PROD", std::string("1.1.1.1,1.1.1.2"), std::string("1,2,3")));
  EXPECT_EQ(read(),
            "; notas del operador\n[OTRA]\nX=1\n[AMBIENTES]\nLISTA=PROD\n[PROD]\nIPS=1.1.1.1,1.1.1.2\nPORTS=1,2,3\n");
  // A section without LISTA does not get one.
  write("[AMBIENTES]\nOTRA_CLAVE=1\n");
  ASSERT_TRUE(CreAmbiente(path_, report_, "PROD", std::string("1.1.1.1,1.1.1.2"), std::string("1,2,3")));
  EXPECT_EQ(read(), "[AMBIENTES]\nOTRA_CLAVE=1\n[PROD]\nIPS=1.1.1.1,1.1.1.2\nPORTS=1,2,3\n");
}

// Each bad name is refused with exactly one error and no write. A file that fails to parse is
// refused too and stays as it was.
TEST_F(EnvironmentsTest, BadNamesAndUnreadableFilesAreRefused) {
  const std::string before = "[AMBIENTES]\nLISTA=PROD\n";
  write(before);
  for (const char* name : {"A,B", "[X]", "X]", "A\\B", "Otro", "AMBIENTES", " PROD", "A=B", "A\nB"}) {
    RecordingReport report;
    EXPECT_FALSE(CreAmbiente(path_, report, name, std::string("1.1.1.1,1.1.1.2"), std::string("1,2,3"))) << name;
    EXPECT_EQ(report.errors().size(), 1u) << name;
  }
  EXPECT_EQ(read(), before);
  write("[AMBIENTES]\nroto\n");
  EXPECT_FALSE(CreAmbiente(path_, report_, "PROD", std::string("1.1.1.1,1.1.1.2"), std::string("1,2,3")));
  EXPECT_EQ(read(), "[AMBIENTES]\nroto\n");
}

}  // namespace
