/*
 * Checks next_service_name through a table of listings that one parameterized test runs, checking
 * both the chosen name and was_taken. Two plain tests check the reported pieces and the computed
 * name.
 */
#include "installer/logic/next_service_name.h"

#include <gtest/gtest.h>

namespace installer {
namespace {

// One row: the names in list order, the expected name, and whether the first computed name was
// already listed.
struct NameCase {
  const char* label;
  std::vector<std::string> listed;
  const char* expected;
  bool was_taken;
};

class NextServiceNameCases : public testing::TestWithParam<NameCase> {};

TEST_P(NextServiceNameCases, GivesTheNameToRegister) {
  const NameCase& c = GetParam();
  const NextServiceName next = next_service_name(c.listed);
  EXPECT_EQ(next.name, c.expected);
  EXPECT_EQ(next.was_taken, c.was_taken);
}

// Each label becomes the test's name, so labels must be unique. Traces: in
// SortedListingWithTenInstances the last row _9 computes _10, which is listed, so _11 is chosen.
// In TakenComparesWithoutCase, _0 gives _1, which matches "SRVCZURBEX_1" once lowercased. In
// NonNumericPartCountsAsZero only the last row, _1, counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextServiceNameCases,
    testing::Values(NameCase{"NoneListed", {}, "srvcZURBEX_0", false},
                    NameCase{"ZeroAndOneListed", {"srvcZURBEX_0", "srvcZURBEX_1"}, "srvcZURBEX_2", false},
                    NameCase{"LastRowDecidesNotTheLargest", {"srvcZURBEX_7", "srvcZURBEX_3"}, "srvcZURBEX_4", false},
                    NameCase{"ComputedNameTakenPicksNextFree", {"srvcZURBEX_2", "srvcZURBEX_1"}, "srvcZURBEX_3", true},
                    // The manager lists by name, so _10 comes before _9.
                    NameCase{"SortedListingWithTenInstances",
                             {"srvcZURBEX_0", "srvcZURBEX_1", "srvcZURBEX_10", "srvcZURBEX_2", "srvcZURBEX_3",
                              "srvcZURBEX_4", "srvcZURBEX_5", "srvcZURBEX_6", "srvcZURBEX_7", "srvcZURBEX_8",
                              "srvcZURBEX_9"},
                             "srvcZURBEX_11",
                             true},
                    NameCase{"TakenComparesWithoutCase", {"SRVCZURBEX_1", "srvcZURBEX_0"}, "srvcZURBEX_2", true},
                    NameCase{"BlanksAroundTheNumber", {"srvcZURBEX_ 4 "}, "srvcZURBEX_5", false},
                    NameCase{"NameWithoutUnderscoreCountsAsZero", {"otroBEX"}, "srvcZURBEX_1", false},
                    NameCase{"NonNumericPartCountsAsZero", {"srvcZURBEX_x", "srvcZURBEX_1"}, "srvcZURBEX_2", false},
                    NameCase{"MorePartsUseTheSecond", {"srvcZURBEX_5_viejo"}, "srvcZURBEX_6", false}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(NextServiceName, ReportsThePiecesOfTheLastName) {
  // The last name splits into two pieces, and its 1 plus one gives _2, which is free.
  const NextServiceName next = next_service_name({"srvcZURBEX_0", "srvcZURBEX_1"});
  EXPECT_EQ(next.parts, 2);
  EXPECT_EQ(next.first_two, "srvcZURBEX|1");
  EXPECT_EQ(next.computed, "srvcZURBEX_2");
}

TEST(NextServiceName, TakenNameReportsWhatWasComputed) {
  // The last row _3 computes _4, which is listed, so name moves on while computed still reports
  // _4.
  const NextServiceName next = next_service_name({"srvcZURBEX_3", "srvcZURBEX_4", "srvcZURBEX_3"});
  EXPECT_EQ(next.computed, "srvcZURBEX_4");
  EXPECT_EQ(next.name, "srvcZURBEX_5");
}

}  // namespace
}  // namespace installer
