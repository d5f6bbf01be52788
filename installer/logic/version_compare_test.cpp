/*
 * Checks compare_versions on a table of version pairs, comparing only signs. Each pair also runs
 * with its arguments swapped.
 */
#include "installer/logic/version_compare.h"

#include <gtest/gtest.h>

namespace installer {
namespace {

struct VersionCase {
  const char* label;
  const char* a;
  const char* b;
  int expected;  // sign of compare_versions(a, b)
};

class VersionOrder : public testing::TestWithParam<VersionCase> {};

// Reduces a result to -1, 0 or 1 before comparing with the row's expected sign.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST_P(VersionOrder, ComparesNumberByNumber) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(sign(compare_versions(c.a, c.b)), c.expected);
  // Swapping the arguments must negate the sign; for equal pairs 0 stays 0.
  EXPECT_EQ(sign(compare_versions(c.b, c.a)), -c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionOrder,
                         testing::Values(VersionCase{"Equal", "1.0.0.1", "1.0.0.1", 0},
                                         VersionCase{"RevisionTenAfterNine", "1.0.0.10", "1.0.0.9", 1},
                                         VersionCase{"MinorBeatsBuild", "1.2.0.0", "1.1.99.99", 1},
                                         VersionCase{"MissingPartsAreZero", "2", "2.0.0.0", 0},
                                         VersionCase{"EmptyIsOldest", "", "0.0.0.1", -1},
                                         VersionCase{"EmptyEqualsZeros", "", "0.0.0.0", 0},
                                         VersionCase{"MajorDecides", "10.0.0.0", "9.9.9.9", 1}),
                         [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace installer
