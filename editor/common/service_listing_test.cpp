/*
 * Tests parse_service_table on tables laid out like the tool's: line ends, blank lines, empty
 * results, missing titles and short lines. It also tests the path helpers on quoted paths and
 * linked directories, and run_service_listing against the real wmic over a private service manager
 * and when the tool cannot start or cannot reach a manager.
 */
#include "editor/common/service_listing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/svcmgr/test_daemon_harness.h"

namespace {

namespace fs = std::filesystem;
using operator_common::executable_directory;
using operator_common::is_same_directory;
using operator_common::parse_service_table;
using operator_common::ServiceRow;

// A table laid out as the tool lays it out: each column as wide as its
// longest cell or title plus two blanks.
std::string make_table(const std::vector<std::string>& titles, const std::vector<std::vector<std::string>>& rows,
                       const std::string& line_end = "\n") {
  // Each column is as wide as its title or its longest cell; a row may have fewer cells than there
  // are titles.
  std::vector<std::size_t> widths;
  for (const auto& t : titles) widths.push_back(t.size());
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], r[i].size());
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) text += cells[i] + std::string(widths[i] + 2 - cells[i].size(), ' ');
    return text + line_end;
  };
  std::string text = line(titles);
  for (const auto& r : rows) text += line(r);
  // The extra line end closes the table with a blank line, which parsing must skip.
  return text + line_end;
}

const std::vector<std::string> kTitles = {
    "AcceptPause", "Caption", "CheckPoint", "DisplayName", "ErrorControl",
    "InstallDate", "Name",    "PathName",   "ProcessId",   "ServiceSpecificExitCode",
    "State"};

std::vector<std::string> service(const std::string& name, const std::string& display, const std::string& path,
                                 const std::string& pid) {
  // Caption and DisplayName both get `display`; State follows from the process id, with "0"
  // meaning stopped.
  return {"FALSE", display, "0", display, "Normal", "", name, path, pid, "0", pid == "0" ? "Stopped" : "Running"};
}

TEST(ServiceTable, ColumnsAreCutAtTheTitlePositions) {
  const std::string table =
      make_table(kTitles, {service("srvcZURBEX_1", "ZURBEX 1", "\"/opt/zur bex/i1/bin/Enlace\"", "4711"),
                           service("srvcZURBEX_2", "ZURBEX de prueba con nombre largo", "/opt/i2/bin/Enlace", "0")});
  std::vector<ServiceRow> rows;
  ASSERT_EQ(parse_service_table(table, &rows), 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].caption, "ZURBEX 1");
  EXPECT_EQ(rows[0].display_name, "ZURBEX 1");
  EXPECT_EQ(rows[0].name, "srvcZURBEX_1");
  EXPECT_EQ(rows[0].path_name, "\"/opt/zur bex/i1/bin/Enlace\"");
  EXPECT_EQ(rows[0].process_id, "4711");
  EXPECT_EQ(rows[1].display_name, "ZURBEX de prueba con nombre largo");
  EXPECT_EQ(rows[1].name, "srvcZURBEX_2");
  EXPECT_EQ(rows[1].path_name, "/opt/i2/bin/Enlace");
  EXPECT_EQ(rows[1].process_id, "0");
}

TEST(ServiceTable, WindowsLineEndsAndBlankLinesAreSkipped) {
  // A leading CRLF before the titles, then trailing blank and whitespace-only lines.
  std::string table = "\r\n" + make_table(kTitles, {service("a_BEX", "A", "C:\\x\\Enlace.exe", "0")}, "\r\n");
  table += "\r\n   \r\n";
  std::vector<ServiceRow> rows;
  ASSERT_EQ(parse_service_table(table, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "a_BEX");
  EXPECT_EQ(rows[0].path_name, "C:\\x\\Enlace.exe");
}

TEST(ServiceTable, NothingListedIsAnEmptyTable) {
  for (const char* output : {"No Instance(s) Available.\n\n", "\r\nNo Instance(s) Available.\r\n", "", "\n\n"}) {
    // Starts with one row to show that the table is cleared.
    std::vector<ServiceRow> rows(1);
    EXPECT_EQ(parse_service_table(output, &rows), 0) << output;
    EXPECT_TRUE(rows.empty());
  }
}

TEST(ServiceTable, AMissingTitleGivesTheColumnNumber) {
  struct Case {
    std::vector<std::string> titles;
    int missing;
  } cases[] = {
      {{"AcceptPause", "CheckPoint", "DisplayName", "ErrorControl", "Name", "PathName", "ProcessId"}, 1},
      {{"Caption", "DisplayName", "ErrorControl", "Name", "PathName", "ProcessId"}, 1},  // no end for Caption
      {{"Caption", "CheckPoint", "ErrorControl", "Name", "PathName", "ProcessId"}, 2},
      {{"Caption", "CheckPoint", "DisplayName", "ErrorControl", "Nombre", "PathName", "ProcessId"}, 3},
      {{"Caption", "CheckPoint", "DisplayName", "ErrorControl", "Name", "ProcessId"}, 3},
      {{"Caption", "CheckPoint", "DisplayName", "ErrorControl", "Name", "PathName"}, 4},
      {{"ERROR:"}, 1},
  };
  // The first case lacks Caption; "Nombre" holds no " Name"; the case without PathName finds Name
  // but no end for it, so it gives 3; a lone "ERROR:" line lacks every title and gives 1.
  for (const auto& c : cases) {
    std::vector<ServiceRow> rows;
    EXPECT_EQ(parse_service_table(make_table(c.titles, {}), &rows), c.missing) << make_table(c.titles, {});
  }
}

TEST(ServiceTable, AShortLineGivesEmptyCells) {
  const std::string titles = make_table(kTitles, {});
  std::vector<ServiceRow> rows;
  // A line with only the first cell and the caption, the caption starting at the Caption title's
  // position; every later column starts beyond the line's end.
  const std::string short_line = "FALSE" + std::string(titles.find("Caption") - 5, ' ') + "corto\n";
  // Keeps only the title line of the made table, without its blank last line.
  ASSERT_EQ(parse_service_table(titles.substr(0, titles.find('\n') + 1) + short_line, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].caption, "corto");
  EXPECT_EQ(rows[0].name, "");
  EXPECT_EQ(rows[0].path_name, "");
}

TEST(ServiceTable, ExecutableDirectoryDropsEveryQuote) {
  struct Case {
    const char* path;
    const char* directory;
  } cases[] = {{"\"/opt/zur bex/i1/bin/Enlace\"", "/opt/zur bex/i1/bin/"},
               {"/opt/i2/bin/Enlace", "/opt/i2/bin/"},
               {"/opt/\"raro\"/Enlace", "/opt/raro/"},
               {"/Enlace", "/"},
               {"Enlace", ""},
               {"", ""}};
  // A quote inside the path is removed too, and a bare name has no directory.
  for (const auto& c : cases) EXPECT_EQ(executable_directory(c.path), c.directory) << c.path;
}

TEST(ServiceTable, SameDirectoryThroughAnotherSpellingOrALink) {
  // The process id keeps this directory apart from other runs.
  const fs::path dir = fs::temp_directory_path() / ("zur_same_dir_" + std::to_string(::getpid()));
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "otro");
  fs::create_symlink(dir / "bin", dir / "enlace");
  const std::string bin = (dir / "bin").string();
  EXPECT_TRUE(is_same_directory(bin + "/", bin));
  EXPECT_TRUE(is_same_directory(bin + "/", bin + "/"));
  // The doubled slash and "." differ as text but name the same directory on disk.
  EXPECT_TRUE(is_same_directory(dir.string() + "//bin/./", bin));
  EXPECT_TRUE(is_same_directory((dir / "enlace").string() + "/", bin));
  EXPECT_FALSE(is_same_directory((dir / "otro").string() + "/", bin));
  EXPECT_FALSE(is_same_directory(dir.string() + "/BIN/", bin));  // names differ in case: another directory here
  EXPECT_FALSE(is_same_directory("", bin));
  // Neither path exists, so the disk check fails and the answer is false.
  EXPECT_FALSE(is_same_directory((dir / "nada").string() + "/", (dir / "nada2").string()));
  fs::remove_all(dir);
}

TEST(ServiceTable, TheRealToolsListingReadsBack) {
  svc_test::DaemonHarness harness;
  ASSERT_TRUE(harness.start());
  platform::svc::ManagerClient client;
  ASSERT_EQ(client.open(), 0);
  // A directory with a blank, listed in quotes, checks that the quoting survives both the tool and
  // executable_directory.
  const std::string bin = harness.dir() + "/inst 1/bin";
  struct {
    const char* name;
    std::string path;
  } services[] = {{"srvcZURBEX_1", "\"" + bin + "/Enlace\""},
                  {"srvcZURBEX_2", "/opt/i2/bin/Enlace"},
                  {"otroServicio", "/opt/otro/bin/x"}};
  // otroServicio has no BEX in its name, so it must not be listed.
  for (const auto& s : services) {
    platform::svc::ServiceConfig config;
    config.name = s.name;
    config.display_name = std::string("Agente ") + s.name;
    config.binary_path = s.path;
    ASSERT_EQ(client.create_service(config), 0) << s.name;
  }
  const auto listing = operator_common::run_service_listing(ZUR_BINARY_DIR "/wmic");
  ASSERT_TRUE(listing.succeeded) << listing.status << " " << listing.output;
  std::vector<ServiceRow> rows;
  ASSERT_EQ(parse_service_table(listing.output, &rows), 0) << listing.output;
  ASSERT_EQ(rows.size(), 2u) << listing.output;
  EXPECT_EQ(rows[0].name, "srvcZURBEX_1");
  EXPECT_EQ(rows[0].caption, "Agente srvcZURBEX_1");
  EXPECT_EQ(rows[0].display_name, "Agente srvcZURBEX_1");
  EXPECT_EQ(executable_directory(rows[0].path_name), bin + "/");
  // The service was created but never started, so its process id is "0".
  EXPECT_EQ(rows[0].process_id, "0");
  EXPECT_EQ(rows[1].name, "srvcZURBEX_2");
  EXPECT_EQ(rows[1].path_name, "/opt/i2/bin/Enlace");

  for (const auto& s : services) ASSERT_EQ(client.delete_service(s.name), 0);
  const auto empty = operator_common::run_service_listing(ZUR_BINARY_DIR "/wmic");
  ASSERT_TRUE(empty.succeeded) << empty.output;
  // Prefilled rows show that the empty answer clears them.
  rows.resize(3);
  EXPECT_EQ(parse_service_table(empty.output, &rows), 0) << empty.output;
  EXPECT_TRUE(rows.empty());
}

TEST(ServiceTable, AListingThatFailsSaysWhy) {
  // A tool that cannot start gives status -1 and output that names its path.
  const auto missing = operator_common::run_service_listing("/nonexistent/wmic");
  EXPECT_FALSE(missing.succeeded);
  EXPECT_EQ(missing.status, -1);
  EXPECT_NE(missing.output.find("/nonexistent/wmic"), std::string::npos);

  // No manager answers: the tool fails with its status and its error text.
  ::setenv(platform::svc::kStateDirVariable, "/nonexistent/zursvc", 1);
  // The variable is set before the run so the tool inherits it, and unset afterwards so later
  // tests reach the manager.
  const auto unreachable = operator_common::run_service_listing(ZUR_BINARY_DIR "/wmic");
  ::unsetenv(platform::svc::kStateDirVariable);
  EXPECT_FALSE(unreachable.succeeded);
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_NE(unreachable.output.find("ERROR"), std::string::npos) << unreachable.output;
}

}  // namespace
