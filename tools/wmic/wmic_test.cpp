// The wmic tool run as a program; its table read the way the window programs
// read it: find the titles, cut each column from its title to the next one
// named, trim.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "platform/svcmgr/test_daemon_harness.h"

namespace {

// Strips blanks only; an empty or all-blank text gives "".
std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// One map per service line: title -> trimmed cell, for the titles callers use.
std::vector<std::map<std::string, std::string>> read_table(const std::string& out, std::string* error) {
  // " Name" keeps its leading blank so the search skips the "Name" inside "DisplayName" and finds
  // the standalone column; the blank is trimmed off in the map key.
  const std::vector<std::string> titles = {"Caption", "CheckPoint", "DisplayName", "ErrorControl",
                                           " Name",   "PathName",   "ProcessId",   "ServiceSpecificExitCode"};
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  // Blank lines, such as those ending the output, are dropped before the header is read.
  while (std::getline(in, line)) {
    if (!trim(line).empty()) lines.push_back(line);
  }
  std::vector<std::map<std::string, std::string>> rows;
  // rfind(x, 0) == 0 means the line starts with x; without this header, rows comes back empty with
  // error set.
  if (lines.empty() || lines[0].rfind("AcceptPause", 0) != 0) {
    *error = "no AcceptPause title first";
    return rows;
  }
  std::vector<size_t> at;
  for (const auto& t : titles) {
    const size_t pos = lines[0].find(t);
    // Each title must lie after the one before it, otherwise the column cuts would overlap.
    if (pos == std::string::npos || (!at.empty() && pos <= at.back())) {
      *error = "title out of place: " + t;
      return rows;
    }
    at.push_back(pos);
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    std::map<std::string, std::string> row;
    for (size_t k = 0; k < titles.size(); ++k) {
      // The last title's cell runs to the end of the line; substr clamps npos.
      const size_t end = k + 1 < titles.size() ? at[k + 1] : std::string::npos;
      // A line too short to reach a column gives an empty cell there rather than failing.
      row[trim(titles[k])] = lines[i].size() > at[k] ? trim(lines[i].substr(at[k], end - at[k])) : "";
    }
    rows.push_back(row);
  }
  return rows;
}

// Quotes are dropped on both sides so a quoted and an unquoted path compare equal.
std::string without_quotes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
  return s;
}

class WmicToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.start());
    // Two names match "%BEX%" and one does not, so a query that filters correctly returns exactly
    // two rows.
    for (const char* name : {"srvcZURBEX_1", "srvcZURBEX_22", "unrelated"}) {
      paths_[name] = h_.make_service(name, "mode=run");
      ASSERT_EQ(
          h_.run_tool("sc", {"create", name, "binPath=", paths_[name], "DisplayName=", std::string("Display ") + name})
              .status,
          0);
    }
    // Only "_22" runs, so the two rows differ in ProcessId.
    ASSERT_EQ(h_.run_tool("sc", {"start", "srvcZURBEX_22"}).status, 0);
    ASSERT_TRUE(svc_test::DaemonHarness::wait_until(
        [] { return svc_test::DaemonHarness::status_of("srvcZURBEX_22").state == platform::svc::kStateRunning; }));
  }
  svc_test::DaemonHarness h_;
  std::map<std::string, std::string> paths_;
};

TEST_F(WmicToolTest, TableReadsAsTheCallersReadIt) {
  // The same clause in three argument shapes must yield the same table; the lowercase '%bex%'
  // still matching both shows the match ignores case.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"service", "where", "name like '%BEX%'"},  // the clause as one argument
                                             {"service", "where", "name", "like", "'%bex%'"},  // split into words
                                             {"service where \"name like '%BEX%'\""}}) {  // everything in one argument
    const auto r = h_.run_tool("wmic", args);
    EXPECT_EQ(r.status, 0);
    std::string error;
    const auto rows = read_table(r.out, &error);
    ASSERT_TRUE(error.empty()) << error << "\n" << r.out;
    // The unrelated service is absent, and "_1" is expected to come before "_22".
    ASSERT_EQ(rows.size(), 2u) << r.out;
    const pid_t running = static_cast<pid_t>(svc_test::DaemonHarness::status_of("srvcZURBEX_22").process_id);
    EXPECT_EQ(rows[0].at("Name"), "srvcZURBEX_1");
    // A stopped service shows ProcessId 0.
    EXPECT_EQ(rows[0].at("ProcessId"), "0");
    EXPECT_EQ(rows[0].at("Caption"), "Display srvcZURBEX_1");
    EXPECT_EQ(rows[0].at("DisplayName"), "Display srvcZURBEX_1");
    // A cell runs to the next title the callers name, so it may hold the
    // columns between them (ErrorControl takes ExitCode and InstallDate too).
    EXPECT_EQ(rows[0].at("ErrorControl").rfind("Normal ", 0), 0u);
    EXPECT_EQ(without_quotes(rows[0].at("PathName")), without_quotes(paths_["srvcZURBEX_1"]));
    EXPECT_EQ(rows[1].at("Name"), "srvcZURBEX_22");
    EXPECT_EQ(rows[1].at("ProcessId"), std::to_string(running));
    // As the last title, this cell runs to the end of the line, so only its start is checked.
    EXPECT_EQ(rows[1].at("ServiceSpecificExitCode").rfind("0 ", 0), 0u);
  }
}

// Every line is padded to the header's width, and a column is as wide as its longest cell plus two
// blanks.
TEST_F(WmicToolTest, ColumnsAreFixedWidthWithTwoBlanksAfterTheLongestCell) {
  const auto r = h_.run_tool("wmic", {"service", "where", "name like '%BEX%'"});
  std::istringstream in(r.out);
  std::string title, first, second;
  std::getline(in, title);
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(title.size(), first.size());
  EXPECT_EQ(title.size(), second.size());
  // "PathName" is as wide as the longer path plus two blanks.
  const size_t start = title.find("PathName"), next = title.find("ProcessId");
  // With paths of 40 and 41 characters, PathName would have to start 43 columns before ProcessId.
  const size_t longest = std::max(paths_["srvcZURBEX_1"].size(), paths_["srvcZURBEX_22"].size());
  EXPECT_EQ(next - start, longest + 2);
}

TEST_F(WmicToolTest, NothingMatching) {
  // An empty match is a success with this exact text, blank line included.
  const auto r = h_.run_tool("wmic", {"service", "where", "name like '%NOPE%'"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No Instance(s) Available.\n\n");
  // "colour" is not "name", so the clause parser refuses it and the tool fails with "Invalid
  // query".
  const auto bad = h_.run_tool("wmic", {"service", "where", "colour = 'red'"}, true);
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.out.find("Invalid query"), std::string::npos);
}

}  // namespace
