/*
 * Tests find_matching_environment against a list holding two identical entries, checking the index
 * it returns and that it logs exactly one line per environment.
 */
#include "editor/settings/environment_matching.h"

#include <gtest/gtest.h>

#include "editor/settings/recording_report.h"

namespace {

using editor_settings::EditorValues;
using editor_settings::Environment;
using editor_settings::find_matching_environment;
using editor_settings::RecordingReport;

Environment environment(const char* name, const char* first, const char* second, int p1, int p2, int p3) {
  Environment e;
  e.name = name;
  e.first_address = first;
  e.second_address = second;
  e.ports[0] = p1;
  e.ports[1] = p2;
  e.ports[2] = p3;
  return e;
}

EditorValues values(const char* first, const char* second, const char* p1, const char* p2, const char* p3) {
  EditorValues v;
  v.first_address = first;
  v.second_address = second;
  v.central_ports[0] = p1;
  v.central_ports[1] = p2;
  v.central_ports[2] = p3;
  return v;
}

// Addresses must match in their own order and ports as numbers, while blanks and leading zeros are
// tolerated. When HOMO and HOMO2 both match, index 2 is returned.
TEST(EnvironmentMatching, AllFiveValuesMustBeEqual) {
  const std::vector<Environment> list = {environment("PROD", "10.1.1.1", "10.1.1.2", 5700, 5701, 5702),
                                         environment("HOMO", "10.2.1.1", "10.2.1.2", 6700, 6701, 6702),
                                         environment("HOMO2", "10.2.1.1", "10.2.1.2", 6700, 6701, 6702)};
  struct Case {
    EditorValues values;
    int match;
  } cases[] = {
      {values("10.1.1.1", "10.1.1.2", "5700", "5701", "5702"), 0},
      {values(" 10.1.1.1 ", "10.1.1.2", "05700", " 5701", "5702 "), 0},  // digits and dots; numbers
      {values("10.1.1.1", "10.1.1.2", "5700", "5701", "5703"), -1},
      {values("10.1.1.1", "10.1.1.3", "5700", "5701", "5702"), -1},
      {values("10.1.1.2", "10.1.1.1", "5700", "5701", "5702"), -1},
      {values("10.2.1.1", "10.2.1.2", "6700", "6701", "6702"), 2},  // the later of two matches
      {values("", "", "", "", ""), -1},
      {values("10.1.1.1", "10.1.1.2", "5700", "x", "5702"), -1},
  };
  for (const auto& c : cases) {
    RecordingReport report;
    EXPECT_EQ(find_matching_environment(c.values, list, report), c.match) << c.values.first_address;
    // One log line per environment, whether or not it matched.
    EXPECT_EQ(report.said.size(), list.size());
  }
  RecordingReport report;
  // An empty list matches nothing and logs nothing.
  EXPECT_EQ(find_matching_environment(values("1.1.1.1", "", "", "", ""), {}, report), -1);
  EXPECT_TRUE(report.said.empty());
}

TEST(EnvironmentMatching, EachComparisonIsLogged) {
  RecordingReport report;
  find_matching_environment(values("10.1.1.1", "10.1.1.2", "5700", "5701", "5702"),
                            {environment("PROD", "10.1.1.1", "10.1.1.9", 5700, 5701, 5702)}, report);
  // RecordingReport prefixes log lines with "log: ". The pairs come in order, the two addresses
  // and then the three ports, each written as typed=listed.
  EXPECT_EQ(report.said, std::vector<std::string>{"log: Comparando: 10.1.1.1=10.1.1.1\n10.1.1.2=10.1.1.9\n"
                                                  "5700=5700\n5701=5701\n5702=5702"});
}

}  // namespace
