#include "agent/config/time_of_day.h"

#include <gtest/gtest.h>

TEST(TimeOfDay, ParsesThreePartTimesAndFallsBackOtherwise) {
  struct Case {
    const char* text;
    int fallback;
    int want;
  } cases[] = {
      {"08:00:00", 1, 28800},
      {"20:00:00", 1, 72000},
      {"23:59:59", 1, 86399},
      {"09:30", 28800, 28800},
      {"", 72000, 72000},
      {"1:2:3:4", 5, 5},
      {nullptr, 7, 7},
      {"7:5:9", 1, 25509},      // parts need no leading zeros
      {" 8:00:00x", 1, 28800},  // each part is its leading number
      {"aa:bb:cc", 1, 0},       // three parts without digits
      {"-1:00:00", 1, -3600},
      {"::", 1, 0},
      // Absurd hours stay bounded instead of overflowing.
      {"99999999999999:00:00", 1, 1000000000},
      {"-99999999999999:00:00", 1, -1000000000},
  };
  for (const auto& c : cases) EXPECT_EQ(time_of_day::seconds(c.text, c.fallback), c.want) << (c.text ? c.text : "null");
}
