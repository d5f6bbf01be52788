/*
 * Checks read_instance_listing and the grid helpers against a two-service table laid out as the
 * listing tool prints it: the fields each row takes, the order in which the version callback is
 * asked, the cell order, a listing of 250 rows, and outputs that are not a usable table, which
 * must give no rows and never ask for a version.
 */
#include "installer/logic/instance_listing.h"

#include <gtest/gtest.h>

namespace installer {
namespace {

// Two services as the wmic tool prints them: the first registered with a
// quoted path and running, the second stopped.
const std::string kTwoServices =
    "AcceptPause  AcceptStop  Caption       CheckPoint  CreationClassName  Description  DesktopInteract  "
    "DisplayName   ErrorControl  ExitCode  InstallDate  Name          PathName                 ProcessId  "
    "ServiceSpecificExitCode  ServiceType  Started  StartMode  StartName    State    Status  \n"
    "FALSE        TRUE        srvcZURBEX_0  0           Win32_Service                   FALSE            "
    "srvcZURBEX_0  Normal        0                      srvcZURBEX_0  \"/srv/zur a/bin/Enlace\"  4242       "
    "0                        Own Process  TRUE     Auto       LocalSystem  Running  OK      \n"
    "FALSE        FALSE       ZURBEX uno    0           Win32_Service                   FALSE            "
    "ZURBEX uno    Normal        0                      srvcZURBEX_1  /srv/b/bin/Enlace        0          "
    "0                        Own Process  FALSE    Manual     LocalSystem  Stopped  OK      \n"
    "\n";

TEST(InstanceListing, RowsInListOrderWithPathCutAndQuotesRemoved) {
  std::vector<std::string> asked;
  // The callback answers by path, so each row's version shows which executable it was asked for,
  // and asked records the order of the calls.
  const InstanceListing listing = read_instance_listing(kTwoServices, [&](const std::string& path) {
    asked.push_back(path);
    return path == "/srv/b/bin/Enlace" ? "1.0.0.9" : "1.0.0.10";
  });
  ASSERT_EQ(listing.outcome, InstanceListing::Outcome::kListed);
  ASSERT_EQ(listing.rows.size(), 2u);
  const InstanceRow& first = listing.rows[0];
  EXPECT_EQ(first.name, "srvcZURBEX_0");
  EXPECT_EQ(first.alias, "srvcZURBEX_0");
  // The quotes go but the space inside the path stays, and the directory keeps its trailing
  // separator.
  EXPECT_EQ(first.directory, "/srv/zur a/bin/");
  EXPECT_EQ(first.command, "Enlace");
  EXPECT_EQ(first.executable, "/srv/zur a/bin/Enlace");
  EXPECT_EQ(first.process_id, 4242);
  EXPECT_EQ(first.version, "1.0.0.10");
  const InstanceRow& second = listing.rows[1];
  EXPECT_EQ(second.name, "srvcZURBEX_1");
  EXPECT_EQ(second.alias, "ZURBEX uno");
  EXPECT_EQ(second.process_id, 0);
  EXPECT_EQ(second.version, "1.0.0.9");
  EXPECT_EQ(asked, (std::vector<std::string>{"/srv/zur a/bin/Enlace", "/srv/b/bin/Enlace"}));
}

TEST(InstanceListing, CellsInGridOrder) {
  const InstanceListing listing = read_instance_listing(kTwoServices, [](const std::string&) { return "1.0.0.1"; });
  ASSERT_EQ(listing.rows.size(), 2u);
  const std::vector<std::string> expected = {"srvcZURBEX_0", "srvcZURBEX_0", "/srv/zur a/bin/",
                                             "Enlace",       "1.0.0.1",      "4242"};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(cell_text(listing.rows[0], c), expected[c]) << c;
  EXPECT_EQ(grid_titles(), (std::vector<std::string>{"Nombre", "Alias", "Path", "Comando", "Versión", "Proceso"}));
}

TEST(InstanceListing, ManyRowsHaveNoLimit) {
  // output is the title line with its newline; line is the first service line without its newline,
  // added 250 times, so every row is the same service.
  std::string output = kTwoServices.substr(0, kTwoServices.find('\n') + 1);
  const std::string line = kTwoServices.substr(output.size(), kTwoServices.find('\n', output.size()) - output.size());
  for (int i = 0; i < 250; ++i) output += line + "\n";
  // A null callback is accepted and leaves every version empty; only the row count is checked.
  const InstanceListing listing = read_instance_listing(output, nullptr);
  EXPECT_EQ(listing.rows.size(), 250u);
}

struct NotATableCase {
  const char* label;
  std::string output;
  InstanceListing::Outcome outcome;
  int missing_column;
};

class NotATable : public testing::TestWithParam<NotATableCase> {};

TEST_P(NotATable, LeavesNoRows) {
  const NotATableCase& c = GetParam();
  int versions_asked = 0;
  const InstanceListing listing = read_instance_listing(c.output, [&](const std::string&) {
    ++versions_asked;
    return std::string();
  });
  EXPECT_EQ(listing.outcome, c.outcome);
  EXPECT_EQ(listing.missing_column, c.missing_column);
  EXPECT_TRUE(listing.rows.empty());
  // The version callback runs only once a table has been accepted.
  EXPECT_EQ(versions_asked, 0);
}

// Changes the first place title occurs in kTwoServices; a title not found there makes replace
// throw std::out_of_range.
std::string without_title(const std::string& title, const std::string& replacement) {
  std::string output = kTwoServices;
  output.replace(output.find(title), title.size(), replacement);
  return output;
}

// Name is replaced together with its surrounding spaces so that DisplayName and PathName stay
// intact; without ServiceSpecificExitCode the parser still accepts the table, so only the process
// id check fails and code 5 is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotATable,
    testing::Values(
        NotATableCase{"NothingMatched", "\nNo Instance(s) Available.\n", InstanceListing::Outcome::kNoInstances, 0},
        NotATableCase{"EmptyOutput", "", InstanceListing::Outcome::kNoInstances, 0},
        NotATableCase{"NoCaption", without_title("Caption", "Captio_"), InstanceListing::Outcome::kMissingColumn, 1},
        NotATableCase{"NoName", without_title(" Name ", " Nome "), InstanceListing::Outcome::kMissingColumn, 3},
        // The path column runs up to the process id's title.
        NotATableCase{"NoProcessId", without_title("ProcessId", "ProcessXX"), InstanceListing::Outcome::kMissingColumn,
                      4},
        NotATableCase{"NoServiceSpecificExitCode", without_title("ServiceSpecificExitCode", "ServiceSpecificExitCodX"),
                      InstanceListing::Outcome::kMissingColumn, 5}),
    [](const testing::TestParamInfo<NotATableCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace installer
